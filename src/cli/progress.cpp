/*
 * Reports progress and holds the helpers every command shares. Cprogress copies the process-wide
 * style when it is built: a throttled one-line bar on a terminal's stderr, key=value lines on
 * stdout, or nothing. Also here are argument parsing (takeopt, parseargs, toint), exit-status
 * helpers (1 failure, 2 bad usage, 130 stopped), input and output checks, a stop flag set by
 * signals, and settings loaded once on first use.
 */
#include "cli/progress.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/settings.h"
#include "platform/fileio.h"
#include "platform/sysinfo.h"
#include "work/synthport.h"

namespace {
Cprogress::style chosen = Cprogress::style::bar;

// The width is read from standard error. When it is not a terminal or is narrower than 20 columns,
// 80 is assumed.
int termwidth() {
    struct winsize ws = {};
    if (::ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 20) return ws.ws_col;
    return 80;
}
}  // namespace

std::string clocktext(double secs) {
    // Rounds to the nearest second. Zero, negative, huge or NaN values show as 0:00. 3725.4 gives
    // "1:02:05" and 65 gives "1:05".
    unsigned s = secs > 0 && secs < 1e7 ? static_cast<unsigned>(secs + 0.5) : 0;
    char b[24];
    if (s >= 3600)
        std::snprintf(b, sizeof b, "%u:%02u:%02u", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(b, sizeof b, "%u:%02u", s / 60, s % 60);
    return b;
}

void Cprogress::setstyle(style s) { chosen = s; }
Cprogress::style Cprogress::current() { return chosen; }

bool Cprogress::parsestyle(const std::string& arg, style& s) {
    const std::string p = "--progress=";
    if (arg.compare(0, p.size(), p) != 0) return false;
    std::string v = arg.substr(p.size());
    if (v == "bar") s = style::bar;
    else if (v == "machine") s = style::machine;
    else if (v == "none") s = style::none;
    else return false;
    return true;
}

Cprogress::Cprogress(bool quiet) : quiet(quiet), tty(isatty(2) != 0), how(chosen), start(plat::msclock()) {
    // A script that asked for progress lines gets them also with --quiet, which silences the bar.
    if (how == style::none) this->quiet = true;
    if (how == style::machine) this->quiet = false;
}

void Cprogress::draw(double fraction, const std::string& detail, bool final) {
    if (fraction < 0) fraction = 0;
    if (fraction > 1) fraction = 1;
    const double secs = (plat::msclock() - start) / 1000.0;
    // Elapsed time, speed against real time and the time left, as far as they are known.
    std::string tail = " " + clocktext(secs);
    // Speed is media time done over wall time. The arithmetic treats media as microseconds, so
    // 180e6 at fraction 0.5 after 30 s gives "3.0x". The figure is held back during the first half
    // second unless the bar is final.
    if (media > 0 && secs > 0.01 && fraction > 0 && (final || secs > 0.5)) {
        char b[24];
        std::snprintf(b, sizeof b, " %.1fx", fraction * media / 1e6 / secs);
        tail += b;
    }
    // The time left assumes a steady rate. At 40 s and fraction 0.25 it is 40 × 0.75 / 0.25 = 120
    // s, shown as "2:00".
    if (!final && fraction > 0.01 && secs > 1) tail += " ETA " + clocktext(secs * (1 - fraction) / fraction);
    char pct[8];
    std::snprintf(pct, sizeof pct, " %3d%%", static_cast<int>(fraction * 100));
    std::string head = label.empty() ? "" : label + " ";
    std::string det = detail.empty() ? "" : " " + detail;
    // One line of the terminal's width: the bar shrinks first, then the detail goes.
    const int width = termwidth() - 1;
    // On 80 columns the width is 79. The room for the bar is what remains after the label, the two
    // brackets, the percentage, the detail and the tail. Below 10 the detail is dropped; the bar
    // is at most 30 wide and is left out below 5.
    int room = width - int(head.size() + 2 + std::string(pct).size() + det.size() + tail.size());
    if (room < 10) {
        det.clear();
        room = width - int(head.size() + 2 + std::string(pct).size() + tail.size());
    }
    int barw = std::min(30, room);
    std::string line = head;
    if (barw >= 5) {
        int fill = static_cast<int>(fraction * barw + 0.5);
        line += "[" + std::string(size_t(fill), '#') + std::string(size_t(barw - fill), '-') + "]";
    }
    line += pct + det + tail;
    if (int(line.size()) > width) line.resize(size_t(std::max(0, width)));
    // "\r" returns to the start of the line and "\033[K" clears whatever a longer earlier line
    // left behind.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    shown = true;
}

void Cprogress::machine(double fraction, bool final) {
    const double secs = (plat::msclock() - start) / 1000.0;
    if (final) {
        std::printf("progress=end elapsed=%.1f\n", secs);
    } else {
        if (fraction < 0) fraction = 0;
        if (fraction > 1) fraction = 1;
        std::printf("progress=%d elapsed=%.1f", static_cast<int>(fraction * 100), secs);
        // Speed and ETA use the same formulas as the bar, but appear from the first line rather
        // than after half a second.
        if (media > 0 && secs > 0) std::printf(" speed=%.2f", fraction * media / 1e6 / secs);
        if (fraction > 0.01) std::printf(" eta=%.0f", secs * (1 - fraction) / fraction);
        std::printf("\n");
    }
    std::fflush(stdout);
}

void Cprogress::update(double fraction, const std::string& detail) {
    if (quiet) return;
    if (how == style::machine) {
        int pct = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100);
        // In machine style a line is written only when the whole percentage changes, so at most
        // 101 lines come out.
        if (pct == lastpct) return;
        lastpct = pct;
        machine(fraction, false);
        return;
    }
    if (!tty) return;
    uint32_t now = plat::msclock();
    // The first draw is immediate; after that a redraw comes at most every 100 ms. Unsigned
    // subtraction keeps this correct when the millisecond clock wraps.
    if (shown && now - last < 100) return;
    last = now;
    draw(fraction, detail, false);
}

void Cprogress::finish(bool ok, const std::string& detail) {
    if (quiet) return;
    if (how == style::machine) {
        // A successful run always ends with a progress=100 line, even when the last update fell
        // short of it.
        if (ok && lastpct < 100) machine(1.0, false);
        machine(1.0, true);
        return;
    }
    if (tty) {
        if (ok) draw(1.0, detail, true);
        // The newline leaves the finished bar on its own line, so later messages do not overwrite
        // it.
        if (shown) std::fprintf(stderr, "\n");
    }
    shown = false;
}

// Only an exact match is taken. When the value is missing, false is returned and i is left
// unchanged.
bool takeopt(const std::vector<std::string>& args, size_t& i, const char* name, std::string& value) {
    if (args[i] != name) return false;
    if (i + 1 >= args.size()) return false;
    value = args[++i];
    return true;
}

// Each argument goes first to option, until "--", and then to operand. Each callback returns
// argtaken, argother or an exit status. An unhandled argument starting with '-' fails with status
// 1, but a lone "-" is an operand. The result is 0 after --help, the first status that is not
// argtaken, or argtaken when everything was accepted.
int parseargs(const std::vector<std::string>& args, const std::string& cmd, void (*usage)(), const optionfn& option,
              const operandfn& operand) {
    bool opts = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        int rc = argother;
        if (opts) {
            if (a == "--help" || a == "-h") {
                usage();
                return 0;
            }
            if (a == "--") {
                opts = false;
                continue;
            }
            if (option) rc = option(i);
            if (rc == argother && a.size() > 1 && a[0] == '-')
                return clifail(cmd + ": unknown option '" + a + "'; see 'canzio " + cmd + " --help'");
        }
        if (rc == argother) rc = operand(a);
        if (rc != argtaken) return rc;
    }
    return argtaken;
}

int parseargs(const std::vector<std::string>& args, const std::string& cmd, void (*usage)(), const optionfn& option,
              std::vector<std::string>& operands) {
    return parseargs(args, cmd, usage, option, [&operands](const std::string& a) {
        operands.push_back(a);
        return argtaken;
    });
}

// The whole string must parse, so "12x", " 12" and "+12" fail. The bounds are inclusive.
bool toint(const std::string& s, long lo, long hi, int& out) {
    long v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

int quietopt(const std::string& a, bool& quiet) {
    if (a != "--quiet" && a != "-q") return argother;
    quiet = true;
    return argtaken;
}

const char* const dynhelp =
    "  --dynamics classic|gm velocity and volume at 20 log10, sends taken from the dry sound (classic),\n"
    "                       or as General MIDI devices and SoundFont players [gm]\n";

int dynopt(const std::vector<std::string>& args, size_t& i, const char* cmd, Csettings& set) {
    std::string v;
    if (args[i] != "--dynamics") return argother;
    if (!takeopt(args, i, "--dynamics", v) || !setdynamics(set, v))
        return clibad(std::string(cmd) + ": --dynamics wants classic or gm");
    return argtaken;
}

namespace {
// Set by the handler, read by the workers' progress calls: a lock-free atomic serves both.
std::atomic<int> stopflag{0};
static_assert(std::atomic<int>::is_always_lock_free);
// Only the first live Cstopsignals installs handlers and becomes owner. A nested one does nothing,
// and its restore leaves the handlers alone.
bool stopinstalled = false;
void onstop(int) { stopflag.store(1, std::memory_order_relaxed); }
const int stopsigs[4] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
}  // namespace

Cstopsignals::Cstopsignals() {
    if (stopinstalled) return;
    owner = stopinstalled = true;
    // The flag is cleared on install, so a stop from an earlier job does not end this one.
    stopflag.store(0, std::memory_order_relaxed);
    struct sigaction sa = {};
    sa.sa_handler = onstop;
    sigemptyset(&sa.sa_mask);
    // Each previous action is saved in old, so restore can put it back.
    for (int i = 0; i < 4; ++i) sigaction(stopsigs[i], &sa, &old[i]);
}

void Cstopsignals::restore() {
    if (!owner) return;
    for (int i = 0; i < 4; ++i) sigaction(stopsigs[i], &old[i], nullptr);
    owner = stopinstalled = false;
}

bool Cstopsignals::stopped() { return stopflag.load(std::memory_order_relaxed) != 0; }

int clifail(const std::string& message) {
    std::fprintf(stderr, "canzio: %s\n", message.c_str());
    return 1;
}

const char* const clibadbank =
    "the sound bank could not be loaded (corrupt or of an unknown format); give another with --bank";

int clibad(const std::string& message) {
    clifail(message);
    return 2;
}

// Empty inputs are skipped, and every other input is compared with the output as a file, not by
// name.
int checkoutput(const std::string& cmd, const std::string& out, const std::vector<std::string>& inputs) {
    if (out.empty()) return clibad(cmd + ": the output file name is empty");
    for (const auto& in : inputs)
        if (in.empty() ? false : plat::samefile(in, out))
            return clibad(cmd + ": the output " + out + " is the input " + in + "; choose another output file");
    return argtaken;
}

// Every input must exist and be a regular file; the first one that fails gives status 1.
int checkinputs(const std::string& cmd, const std::vector<std::string>& inputs) {
    for (const auto& in : inputs) {
        struct stat st;
        if (::stat(in.c_str(), &st) != 0) return clifail(cmd + ": " + in + ": no such file");
        if (!S_ISREG(st.st_mode)) return clifail(cmd + ": " + in + ": not a regular file");
    }
    return argtaken;
}

// Unlike checkinputs, a missing file passes here. Only an existing file that is not regular is
// refused.
int checkregular(const std::string& cmd, const std::vector<std::string>& inputs) {
    for (const auto& in : inputs) {
        struct stat st;
        if (::stat(in.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return clifail(cmd + ": " + in + ": not a regular file");
    }
    return argtaken;
}

int clistopped(const std::string& message) {
    clifail(message);
    return 130;
}

int clistoppedkept(const std::string& cmd, const std::string& out, const std::string& kept, const std::string& what) {
    // When nothing was kept elsewhere, the output itself holds the partial work. Otherwise the
    // message says the output is unchanged and names the kept file.
    if (kept.empty() || kept == out) return clistopped(cmd + ": stopped; " + out + " holds " + what);
    return clistopped(cmd + ": stopped; " + out + " is unchanged; " + kept + " holds " + what);
}

Csettings& clisettings() {
    static Csettings s;
    static bool loaded = false;
    // The first call loads the settings from the program's folder and registers the synth port;
    // later calls return the same object.
    if (!loaded) {
        loadsettings(s, plat::progdir());
        regsynthport(s);
        loaded = true;
    }
    return s;
}

// Works like stemof in makesong, but takes the name from plat::basename and has no special case
// for a trailing slash.
std::string stem(const std::string& path) {
    std::string n = plat::basename(path);
    size_t dot = n.rfind('.');
    if (dot != std::string::npos && dot > 0) n.erase(dot);
    return n.empty() ? "song" : n;
}

bool isdir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
