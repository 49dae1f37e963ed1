// One throttled progress line on stderr, rewritten with '\r' (only on a terminal unless forced),
// and an optional "key=value" stream for scripts.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class Cprogress {
public:
    explicit Cprogress(bool quiet = false);
    // fraction 0..1; detail is shown after the bar (for example "00:12 / 03:05").
    void update(double fraction, const std::string& detail = "");
    // Ends the line: the final state on success, nothing more on failure.
    void finish(bool ok, const std::string& detail = "");
    void setlabel(const std::string& l) { label = l; }

private:
    bool quiet;
    bool tty;
    uint32_t last = 0;
    bool shown = false;
    std::string label;
    void draw(double fraction, const std::string& detail);
};

// Common option parsing help: returns true and sets value when args[i] == name and a value follows.
bool takeopt(const std::vector<std::string>& args, size_t& i, const char* name, std::string& value);

// Prints "canzio: <message>" to stderr and returns 1.
int clifail(const std::string& message);

// The settings as the program starts: defaults and Canzio.ini from the program folder.
struct Csettings;
Csettings& clisettings();
