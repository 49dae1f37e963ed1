#include "cli/progress.h"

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
