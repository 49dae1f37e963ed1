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
    // How progress is shown: a bar line on a terminal, "key=value" lines on stdout for scripts, or
    // nothing. Set once for the process (--progress=bar|machine|none, taken by main()).
    enum class style { bar, machine, none };
    static void setstyle(style s);
    static bool parsestyle(const std::string& arg, style& s);
    static style current();

    explicit Cprogress(bool quiet = false);
    // fraction 0..1; detail is shown after the bar (for example "00:12 / 03:05").
    void update(double fraction, const std::string& detail = "");
    // Ends the line: the final state on success, nothing more on failure.
    void finish(bool ok, const std::string& detail = "");
    void setlabel(const std::string& l) { label = l; }
    // Length of the media being made (µs), for the speed as a multiple of real time.
    void setmedia(double us) { media = us; }

private:
    bool quiet;
    bool tty;
    style how;
    uint32_t start = 0;
    uint32_t last = 0;
    int lastpct = -1;
    bool shown = false;
    double media = 0;
    std::string label;
    void draw(double fraction, const std::string& detail, bool final);
    void machine(double fraction, bool final);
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

struct Csettings;
// --dynamics classic|gm into set.classicdyn; cmd names the command in the error.
// Elapsed or remaining time as m:ss, h:mm:ss from an hour on.
std::string clocktext(double secs);

int dynopt(const std::vector<std::string>& args, size_t& i, const char* cmd, Csettings& set);
extern const char* const dynhelp;  // its help line

// While it lives, SIGINT, SIGTERM, SIGHUP and SIGQUIT only raise the flag stopped(), so that a long
// job ends cleanly (its files finished or removed);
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
    struct sigaction old[4] = {};
};

// Prints "canzio: <message>" to stderr and returns 1.
int clifail(const std::string& message);
// The same for arguments that cannot be used; returns 2.
int clibad(const std::string& message);
// An output checked against the inputs before anything is written: an empty name, or one that names
// an input (also through a link), is refused with "<cmd>: ..." and 2; else argtaken.
int checkoutput(const std::string& cmd, const std::string& out, const std::vector<std::string>& inputs);
// Input files that must be regular files (a FIFO or a device would block the reader): the first
// that is missing or not one fails with "<cmd>: PATH: ..." and 1; else argtaken.
int checkinputs(const std::string& cmd, const std::vector<std::string>& inputs);
// The file name without its folder and extension, for an output named after its input ("song" for none).
std::string stem(const std::string& path);
bool isdir(const std::string& path);
// Only the second test: an input that exists but is not a regular file (a FIFO, a device) fails
// with "<cmd>: PATH: not a regular file" and 1; a missing one is left to the command's own message.
int checkregular(const std::string& cmd, const std::vector<std::string>& inputs);
// The same for a job stopped by a signal; returns 130, as a shell reports Ctrl-C.
int clistopped(const std::string& message);
// A stopped job's line, after the file of what it made was kept as kept (its writer's keptas()):
// "<cmd>: stopped; OUT holds <what>" when it took the name out, else "<cmd>: stopped; OUT is
// unchanged; KEPT holds <what>". Returns 130.
int clistoppedkept(const std::string& cmd, const std::string& out, const std::string& kept, const std::string& what);

// The line for a bank the converter could not load, after its path.
extern const char* const clibadbank;

// The settings as the program starts: defaults and Canzio.ini from the program folder.
struct Csettings;
Csettings& clisettings();
