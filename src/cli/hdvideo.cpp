/*
 * Parses the HD video options into a Chdargs and renders an MP4 from them. hdoption is called from
 * a command's own option loop, one argument at a time, and claims only the HD options, naming the
 * calling command in its messages. runmp4 then opens the WAVE, builds the Cmp4job, installs the
 * stop-signal handler and feeds progress through Cmp4bar. Cmp4bar's base and share let the caller
 * fit the MP4 stage into part of a larger progress bar. Each return from runmp4 finishes the bar
 * first.
 */
#include "cli/hdvideo.h"

#include <charconv>
#include <cstdio>

#include "audio/wavfil.h"
#include "cli/progress.h"
#include "midi/songtime.h"

// Help lines that a command's usage text inserts among its own options; the defaults named here
// are the help's claims about Chdargs, not set in this file.
const char* const hdhelp =
    "  --mp4             HD video: H.264 and AAC in an MP4 file, smooth text (instead of the AVI)\n"
    "  --720p, --1080p   its size: 1280 x 720 (the default) or 1920 x 1080\n"
    "  --fps N           its frame rate: 25, 29.97 (the default) or 30\n"
    "  --colours B,U,S   background, unsung and sung colours as RRGGBB (default 002C34,FFFFFF,FFCC28);\n"
    "                    the text keeps its black outline\n"
    "  --background PIC  a PNG or JPEG picture behind the lyrics, scaled to cover the frame\n"
    "  --no-credit       end on the last page of lyrics, without the credit line\n";

namespace {

// Accepts an optional leading '#' and then exactly six hex digits, e.g. "#FFCC28" gives 0xFFCC28;
// from_chars must consume all six, so "12 345" or "FF-C28" fail.
bool parsecolour(const std::string& s, uint32_t& c) {
    std::string t = !s.empty() && s[0] == '#' ? s.substr(1) : s;
    if (t.size() != 6) return false;
    auto r = std::from_chars(t.data(), t.data() + t.size(), c, 16);
    return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

// Maps the job's own 0..1 progress onto the part of the bar from base to base + share: with base
// 0.5 and share 0.5, a job half done shows 0.75. A stop signal seen between steps is passed to the
// job as its stop button.
class Cmp4bar : public Cworklis {
public:
    Cmp4bar(Cprogress& bar, Cmp4job& job, double base, double share) : bar(bar), job(job), base(base), share(share) {}
    void progress(const Cworkstep& s) override {
        if (Cstopsignals::stopped()) job.stopcode = stopbutton;
        bar.update(base + share * (s.total > 0 ? s.pos / s.total : 1.0), "mp4 " + s.text);
    }

private:
    Cprogress& bar;
    Cmp4job& job;
    double base, share;
};

}  // namespace

// Returns argother for an argument that is not an HD option, so the caller tries its own options;
// argtaken when it was consumed, with its value if any; otherwise the error code from clibad.
int hdoption(const std::vector<std::string>& args, size_t& i, const char* cmd, Chdargs& hd) {
    const std::string& a = args[i];
    const std::string c = cmd;
    std::string v;
    if (a == "--mp4") {
        hd.mp4 = true;
    } else if (a == "--720p" || a == "--1080p") {
        hd.mp4 = true;
        hd.opts.height = a == "--720p" ? 720 : 1080;
    } else if (a == "--fps") {
        if (!takeopt(args, i, "--fps", v)) return clibad(c + ": --fps needs 25, 29.97 or 30");
        if (v == "25") hd.opts.fpsnum = 25, hd.opts.fpsden = 1;
        else if (v == "30") hd.opts.fpsnum = 30, hd.opts.fpsden = 1;
        else if (v == "29.97") hd.opts.fpsnum = 30000, hd.opts.fpsden = 1001;
        else return clibad(c + ": --fps " + v + ": use 25, 29.97 or 30");
    } else if (a == "--colours" || a == "--colors") {
        if (!takeopt(args, i, a.c_str(), v)) return clibad(c + ": " + a + " needs three colours RRGGBB,RRGGBB,RRGGBB");
        uint32_t col[3];
        size_t p = 0;
        for (int k = 0; k < 3; ++k) {
            // The first two colours end at a comma and the third runs to the end of the value, so
            // a fourth colour makes the third piece longer than six characters and parsecolour
            // rejects it.
            size_t q = k < 2 ? v.find(',', p) : v.size();
            if (q == std::string::npos || !parsecolour(v.substr(p, q - p), col[k]))
                return clibad(c + ": " + a + " " + v + ": give three colours as RRGGBB,RRGGBB,RRGGBB");
            p = q + 1;
        }
        if (p != v.size() + 1) return clibad(c + ": " + a + " " + v + ": give exactly three colours");
        hd.opts.colours.back = col[0];
        hd.opts.colours.unsung = col[1];
        hd.opts.colours.sung = col[2];
    } else if (a == "--no-credit") {
        hd.opts.credit = false;
    } else if (a == "--background") {
        // An empty picture name is refused here rather than left to fail when the job opens it.
        if (!takeopt(args, i, "--background", v) || v.empty()) return clibad(c + ": --background needs a picture file");
        hd.opts.picture = v;
    } else {
        return argother;
    }
    return argtaken;
}

// Every return path calls bar.finish, with false on failure or stop, so the bar never stays half
// drawn.
int runmp4(const Cevlist& list, uint16_t division, const std::string& wavpath, const std::string& out,
           const Chdargs& hd, double offset, Cprogress& bar, double base, double share, const char* cmd) {
    Cwavfil wave(wavpath);
    Cmp4job job(list, division, wave, out, hd.opts, offset);
    // From the file's creation on, a stop signal ends the run cleanly.
    Cstopsignals stop;
    if (job.start() != avires::ok) {
        bar.finish(false);
        return clifail(std::string(cmd) + ": " + job.error());
    }
    Cmp4bar lis(bar, job, base, share);
    // A failed run is reported before the stop check, so a write error is never shown as a stop.
    const bool ok = job.run(&lis);
    if (!ok) {
        bar.finish(false);
        return clifail(std::string(cmd) + ": " + job.error());
    }
    // A stopped run returns through clistoppedkept with the name the partial file was kept as.
    if (Cstopsignals::stopped()) {
        bar.finish(false);
        return clistoppedkept(cmd, out, job.writer().keptas(), "what was made so far");
    }
    bar.finish(true, "mp4 " + mmss(wholesecs(job.total())) + " / " + mmss(wholesecs(job.total())));
    return 0;
}
