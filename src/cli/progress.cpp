#include "cli/progress.h"

#include <charconv>
#include <cstdio>
#include <unistd.h>

#include "base/settings.h"
#include "platform/sysinfo.h"

Cprogress::Cprogress(bool quiet) : quiet(quiet), tty(isatty(2) != 0) {}

void Cprogress::draw(double fraction, const std::string& detail) {
    if (fraction < 0) fraction = 0;
    if (fraction > 1) fraction = 1;
    const int width = 30;
    int fill = static_cast<int>(fraction * width + 0.5);
    std::string bar(static_cast<size_t>(fill), '#');
    bar.append(static_cast<size_t>(width - fill), '-');
    std::fprintf(stderr, "\r%s%s[%s] %3d%% %s\033[K", label.c_str(), label.empty() ? "" : " ",
                 bar.c_str(), static_cast<int>(fraction * 100), detail.c_str());
    std::fflush(stderr);
    shown = true;
}

void Cprogress::update(double fraction, const std::string& detail) {
    if (quiet || !tty) return;
    uint32_t now = plat::msclock();
    if (shown && now - last < 100) return;
    last = now;
    draw(fraction, detail);
}

void Cprogress::finish(bool ok, const std::string& detail) {
    if (quiet) return;
    if (tty) {
        if (ok) draw(1.0, detail);
        if (shown) std::fprintf(stderr, "\n");
    }
    shown = false;
}

bool takeopt(const std::vector<std::string>& args, size_t& i, const char* name, std::string& value) {
    if (args[i] != name) return false;
    if (i + 1 >= args.size()) return false;
    value = args[++i];
    return true;
}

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

namespace {
volatile std::sig_atomic_t stopflag = 0;
bool stopinstalled = false;
void onstop(int) { stopflag = 1; }
}  // namespace

Cstopsignals::Cstopsignals() {
    if (stopinstalled) return;
    owner = stopinstalled = true;
    stopflag = 0;
    struct sigaction sa = {};
    sa.sa_handler = onstop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &oldint);
    sigaction(SIGTERM, &sa, &oldterm);
}

void Cstopsignals::restore() {
    if (!owner) return;
    sigaction(SIGINT, &oldint, nullptr);
    sigaction(SIGTERM, &oldterm, nullptr);
    owner = stopinstalled = false;
}

bool Cstopsignals::stopped() { return stopflag != 0; }

int clifail(const std::string& message) {
    std::fprintf(stderr, "canzio: %s\n", message.c_str());
    return 1;
}

Csettings& clisettings() {
    static Csettings s;
    static bool loaded = false;
    if (!loaded) {
        loadsettings(s, plat::progdir());
        loaded = true;
    }
    return s;
}
