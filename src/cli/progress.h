// One throttled progress line on stderr, rewritten with '\r' (only on a terminal unless forced),
// and an optional "key=value" stream for scripts.
#pragma once
#include <csignal>
#include <cstdint>
#include <functional>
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

// What the handlers of parseargs() return when they do not end the command with an exit status.
constexpr int argtaken = -1;  // the argument (and any value the handler stepped over) is taken
constexpr int argother = -2;  // not an option of the handler's
using optionfn = std::function<int(size_t& i)>;
using operandfn = std::function<int(const std::string& a)>;
// Walks a subcommand's arguments by the rules all subcommands share: --help or -h prints the usage
// (exit status 0), "--" makes every later argument an operand, and an option the handler leaves
// fails with "<cmd>: unknown option ...". option(i) sees args[i] while options are read and may
// step i over a value; operand(a) gets the rest. An exit status from either ends the walk.
// Returns argtaken when every argument was taken, else the exit status to end with.
int parseargs(const std::vector<std::string>& args, const std::string& cmd, void (*usage)(), const optionfn& option,
              const operandfn& operand);
// The same, collecting the operands.
int parseargs(const std::vector<std::string>& args, const std::string& cmd, void (*usage)(), const optionfn& option,
              std::vector<std::string>& operands);
// A whole number from lo to hi, all of s; false leaves out alone.
bool toint(const std::string& s, long lo, long hi, int& out);

// --quiet or -q sets quiet.
int quietopt(const std::string& a, bool& quiet);

// While it lives, SIGINT and SIGTERM only raise the flag stopped(), so that a long job ends cleanly;
// the previous handlers come back at restore() or at the end of its scope. One made while another
// lives leaves that one in charge.
class Cstopsignals {
public:
    Cstopsignals();
    ~Cstopsignals() { restore(); }
    Cstopsignals(const Cstopsignals&) = delete;
    Cstopsignals& operator=(const Cstopsignals&) = delete;
    void restore();
    static bool stopped();

private:
    bool owner = false;
    struct sigaction oldint = {}, oldterm = {};
};

// Prints "canzio: <message>" to stderr and returns 1.
int clifail(const std::string& message);

// The settings as the program starts: defaults and Canzio.ini from the program folder.
struct Csettings;
Csettings& clisettings();
