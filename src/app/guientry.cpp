// Registers the desktop application with the command-line front end: `canzio` alone, and
// `canzio gui FILE` for desktop launchers that pass the file to open.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/command.h"

int rungui(int argc, char** argv, const std::string& file);

namespace {

int guimain(int argc, char** argv) { return rungui(argc, argv, std::string()); }

int guicmd(const std::vector<std::string>& args) {
    std::string file;
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            std::printf("Usage: canzio gui [FILE]\n"
                        "Starts the desktop application; FILE (.mid, .midi, .kar, .wav or .avi) becomes\n"
                        "its current song, WAVE or AVI file.\n");
            return 0;
        }
        if (file.empty()) file = a;
    }
    static char name[] = "canzio";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    return rungui(argc, argv, file);
}

const bool regentry = regguientry(&guimain);
const bool regcmd = regcommand({"gui", "start the desktop application, optionally opening FILE", &guicmd});

}  // namespace
