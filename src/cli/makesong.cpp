#include "cli/makesong.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "cli/progress.h"
#include "cli/tmpfolder.h"
#include "export/lyrics.h"
#include "platform/sysinfo.h"
#include "song/songexp.h"
#include "work/batch.h"
#include "work/batchsong.h"

namespace fs = std::filesystem;

namespace {

std::string stemof(const std::string& path) {
    std::string n = fs::path(path).filename().string();
    if (n.empty()) n = fs::path(path).parent_path().filename().string();
    size_t dot = n.rfind('.');
    if (dot != std::string::npos && dot > 0) n.erase(dot);
    return n.empty() ? "song" : n;
}

void addout(std::vector<Cbatchout>& outs, const char* fmt, const std::string& path) {
    Cbatchout o;
    o.fmt = findformat(fmt);
    o.path = path;
    outs.push_back(o);
}

}  // namespace

int makesong(const std::string& song, std::string out, const Csettings& set, const Cmakewhat& w) {
    Csongopts so;
    so.encoding = set.encoding;
    so.audio = w.audio;
    Csong s;
    if (std::string err; !opensong(song, so, s, err)) return clifail("make: " + err);
    if (s.fmt == songfmt::mp3g && (w.us || !(w.hd.mp4 || w.mp3g)))
        return clibad("make: " + s.path + ": an MP3+G song has graphics but no syllables; make --mp4 or --mp3g of it");
    if (w.keep)
        std::fprintf(stderr, "canzio: make: warning: --keep is for MIDI songs; a song with its own audio is made in one pass\n");
    if (s.audio.empty())
        return clifail("make: " + s.path + ": no audio for the song (name it with --audio, or put the .mp3 beside it)");

    // Where each file goes; a folder named for an UltraStar song is made.
    std::vector<Cbatchout> outs;
    const std::string name = songname(s.lyr);
    if (w.us) {
        std::string dir = w.outgiven ? out : set.workdir;
        const std::string txt = ultrastarpath(s, dir);
        const std::string folder = txt.substr(0, txt.rfind('/'));
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (!fs::is_directory(folder)) return clifail("make: cannot create the folder " + folder);
        const std::string base = folder + "/" + name;
        addout(outs, "ultrastar", base + ".txt");
        addout(outs, "ultrastar", base + ".mp3");
        addout(outs, "ultrastar", base + " [CO].png");
        addout(outs, "ultrastar", base + " [BG].png");
        out = txt;
    } else {
        if (!w.outgiven)
            out = set.workdir + "/" + (w.mp3g ? name : stemof(s.path)) +
                  (w.mp3g ? (w.nozip ? ".cdg" : ".zip") : w.hd.mp4 ? ".mp4" : ".mpg");
        if (int c = checkoutput("make", out, {song, s.path, s.audio}); c != argtaken) return c;
        if (w.mp3g && w.nozip) {
            std::string base = out;
            if (plat::hasext(base, ".cdg") || plat::hasext(base, ".mp3")) base.erase(base.size() - 4);
            addout(outs, "mp3", base + ".mp3");
            addout(outs, "cdg", base + ".cdg");
            std::stable_sort(outs.begin(), outs.end(), [](const Cbatchout& a, const Cbatchout& b) { return a.fmt < b.fmt; });
            out = base + ".cdg";
        } else {
            addout(outs, w.mp3g ? "mp3g" : w.hd.mp4 ? "mp4" : "mpeg", out);
        }
        std::error_code ec;
        const fs::path parent = fs::path(out).parent_path();
        if (!parent.empty() && !fs::is_directory(parent, ec)) return clifail("make: cannot write into " + parent.string());
    }

    Cbatchopts bo;
    bo.set = set;
    bo.pal = w.pal;
    bo.hd = w.hd.opts;
    bo.cdg = w.cdg;
    bo.cdg.colours = w.hd.opts.colours;
    bo.progdir = plat::progdir();
    bo.audio = w.audio;
    Cbatchsong job(bo);

    Ctmpfolder folder;
    if (std::string err; !folder.make("make", err)) return clifail("make: " + err);
    const std::string tmp = folder.path() + "/song";

    Cstopsignals stop;
    Cprogress bar(w.quiet);
    bar.setlabel("make");
    bar.setmedia(s.lyr.end);
    std::string why;
    bool ok = job.make(song, outs, tmp, [&](int pct) {
        if (Cstopsignals::stopped()) job.stop();
        bar.update(pct / 100.0, songfmtname(s.fmt));
    }, why);
    bar.finish(ok);
    if (!ok) {
        if (Cstopsignals::stopped() || why == "stopped") return clistopped("make: stopped");
        return clifail("make: " + s.path + ": " + why);
    }
    if (!why.empty()) std::fprintf(stderr, "canzio: make: %s\n", why.c_str());
    if (!w.quiet) std::printf("%s\n", out.c_str());
    return 0;
}
