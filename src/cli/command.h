// Subcommands register themselves; main() dispatches on the first argument.
#pragma once
#include <string>
#include <vector>

struct Ccommand {
    const char* name;
    const char* summary;  // one line for the general help
    int (*run)(const std::vector<std::string>& args);  // args after the subcommand name
};

// Used as: static const bool reg = regcommand({"info", "...", &runinfo});
bool regcommand(const Ccommand& c);
const std::vector<Ccommand>& commands();

// The desktop application, when it is built in; returns the exit code.
using guientry = int (*)(int argc, char** argv);
bool regguientry(guientry g);
