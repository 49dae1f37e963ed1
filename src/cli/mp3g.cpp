/*
 * Parses the two CD+G options into a Ccdgopts. It also prints the summary of a Ccdgjob's plan on
 * standard error, as a warning when the plan is not on time.
 */
#include "cli/mp3g.h"

#include <cstdio>

#include "cli/progress.h"
#include "work/cdgjob.h"

const char* const cdghelp =
    "  --outline RRGGBB  the colour around the letters (default 000000)\n"
    "  --text-size N     the height of the lyric text in pixels, 12 to 22 (default 22)\n";

int cdgoption(const std::vector<std::string>& args, size_t& i, const char* cmd, Ccdgopts& o) {
    const std::string& a = args[i];
    const std::string c = cmd;
    std::string v;
    // A leading '#' is optional, and exactly six hex digits must be consumed. "#FF8000" gives
    // 0xFF8000, while "FFF" or "FF80G0" (where parsing stops after 4) is rejected. When stoul
    // throws, used is set to 0 and the value is rejected.
    if (a == "--outline") {
        if (!takeopt(args, i, "--outline", v)) return clibad(c + ": --outline needs a colour RRGGBB");
        std::string t = !v.empty() && v[0] == '#' ? v.substr(1) : v;
        unsigned long x = 0;
        size_t used = 0;
        try {
            x = std::stoul(t, &used, 16);
        } catch (...) {
            used = 0;
        }
        if (t.size() != 6 || used != 6) return clibad(c + ": --outline " + v + ": give a colour as RRGGBB");
        o.edge = static_cast<uint32_t>(x);
    } else if (a == "--text-size") {
        int n = 0;
        // The range comes from cdgmincell and cdgmaxcell, and the message states it as 12 to 22.
        if (!takeopt(args, i, "--text-size", v) || !toint(v, cdgmincell, cdgmaxcell, n))
            return clibad(c + ": --text-size needs a number of pixels from 12 to 22");
        o.cell = n;
    } else {
        return argother;
    }
    return argtaken;
}

void cdgreport(const char* cmd, const Ccdgjob& job, bool quiet) {
    if (!job.haslyrics())
        std::fprintf(stderr, "canzio: %s: the song has no lyrics; the graphics show its title page only\n", cmd);
    // A late plan is always reported as a warning. A plan that is on time is reported unless
    // quiet, but even with quiet it is reported when it has late items.
    if (!job.ontime())
        std::fprintf(stderr, "canzio: %s: warning: %s\n", cmd, job.summary().c_str());
    else if (!quiet || job.plan().late > 0)
        std::fprintf(stderr, "canzio: %s: %s\n", cmd, job.summary().c_str());
}
