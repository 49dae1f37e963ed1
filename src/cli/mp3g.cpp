#include "cli/mp3g.h"

#include <cstdio>

#include "audio/endtrim.h"
#include "cli/progress.h"
#include "cli/toolrun.h"
#include "midi/midfil.h"
#include "platform/sysinfo.h"
#include "work/cdgjob.h"
#include "work/mp3gjob.h"

const char* const cdghelp =
    "  --outline RRGGBB  the colour around the letters (default 000000)\n"
    "  --text-size N     the height of the lyric text in pixels, 12 to 22 (default 22)\n";

int cdgoption(const std::vector<std::string>& args, size_t& i, const char* cmd, Ccdgopts& o) {
    const std::string& a = args[i];
    const std::string c = cmd;
    std::string v;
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
    if (!job.ontime())
        std::fprintf(stderr, "canzio: %s: warning: %s\n", cmd, job.summary().c_str());
    else if (!quiet || job.plan().late > 0)
        std::fprintf(stderr, "canzio: %s: %s\n", cmd, job.summary().c_str());
}

namespace {

class Cmp3gbar : public Cworklis {
public:
    Cmp3gbar(Cprogress& bar, double base) : bar(bar), base(base) {}
    void progress(const Cworkstep& s) override {
        bar.update(base + (1 - base) * s.pct / 100.0, s.text);
    }

private:
    Cprogress& bar;
    double base;
};

}  // namespace

int runmp3g(const Cmidfil& song, const std::string& wavpath, const std::string& out, bool nozip, const Ccdgopts& o,
            Cprogress& bar, double base, bool quiet) {
    // Hosts play every frame of the MP3: it ends soon after the music.
    if (std::string why; !endtrim(wavpath, wavpath, why)) {
        bar.finish(false);
        return clifail("make: " + why);
    }
    Cmp3gjob job(song, wavpath, out, !nozip, o, plat::progdir());
    Cmp3gbar lis(bar, base);
    bool ok;
    {
        Cboxcatch boxes;
        Cstopsignals stop;
        job.stopwhen = [] { return Cstopsignals::stopped(); };
        ok = job.run(&lis);
        if (!ok && !job.stopped() && !boxes.kept().empty()) {
            bar.finish(false);
            return boxes.fail("make", job.error());
        }
    }
    if (!ok) {
        bar.finish(false);
        if (job.stopped() || Cstopsignals::stopped()) return clistopped("make: stopped");
        return clifail("make: " + job.error());
    }
    bar.finish(true, "mp3+g");
    if (job.graphics()) cdgreport("make", *job.graphics(), quiet);
    if (!quiet)
        for (const std::string& f : job.written()) std::printf("%s\n", f.c_str());
    return 0;
}
