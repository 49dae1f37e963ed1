/*
 * Runs 'make' for one song. It opens the song, rejects combinations of song format and output
 * kind, and plans the output files: one file, an MP3 and CDG pair, or an UltraStar folder. Every
 * planned output is checked against every input, and the encoder, the target folder and the sound
 * bank are checked before a Cbatchsong job does the long work in a temporary folder. The job
 * reports a percentage and a stage through a callback that drives the bar and passes a stop signal
 * on as job.stop(). The result is 0, 1 on failure, 2 on bad usage or 130 when stopped.
 */
#include "cli/makesong.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <vector>

#include "cli/progress.h"
#include "cli/tmpfolder.h"
#include "export/lyrics.h"
#include "platform/sysinfo.h"
#include "song/songexp.h"
#include "work/batch.h"
#include "work/batchsong.h"
#include "work/mp3conv.h"
#include "work/mpegconv.h"

namespace fs = std::filesystem;

namespace {

// For example "a/Hello.kar" gives "Hello". A path ending in a slash, such as "a/dir/", has an
// empty filename, so the parent's name "dir" is used. A leading dot is not treated as an
// extension, so ".kar" stays ".kar".
std::string stemof(const std::string& path) {
    std::string n = fs::path(path).filename().string();
    if (n.empty()) n = fs::path(path).parent_path().filename().string();
    size_t dot = n.rfind('.');
    if (dot != std::string::npos && dot > 0) n.erase(dot);
    return n.empty() ? "song" : n;
}

// A bare name such as "out.mp4" has no parent, so "." is returned; "/w/x.mp4" gives "/w".
std::string folderof(const std::string& path) {
    const fs::path p = fs::path(path).parent_path();
    return p.empty() ? "." : p.string();
}

void addout(std::vector<Cbatchout>& outs, const char* fmt, const std::string& path) {
    Cbatchout o;
    o.fmt = findformat(fmt);
    o.path = path;
    outs.push_back(o);
}

// A failure of the pipeline as one line: one inside the temporary folder (a full disk there) names
// the folder and how to choose another.
std::string failtext(const std::string& why, const std::string& song, const std::string& tmp) {
    // For example, with tmp "/tmp/cz" and why "mp4: /tmp/cz/song.wav: write failed", the path
    // starts at 5 after ": " and the first space is at 4. The line becomes "/tmp/cz/song.wav:
    // write failed (the temporary folder; ...)", dropping the format prefix. A path found anywhere
    // else leaves the message prefixed with the song.
    const size_t p = why.find(tmp);
    // "FORMAT: PATH..." or "PATH...": the path is the subject of the line.
    if (p != std::string::npos && (p == 0 || (p >= 2 && why.compare(p - 2, 2, ": ") == 0 && why.find(' ') == p - 1)))
        return why.substr(p) + " (the temporary folder; TMPDIR names another)";
    return song + ": " + why;
}

}  // namespace

int makesong(const std::string& song, std::string out, const Csettings& set, const Cmakewhat& w) {
    std::error_code ec;
    // A folder given as the song is not tested as a regular file; opensong alone decides what it
    // holds.
    if (!fs::is_directory(song, ec))
        if (int c = checkinputs("make", {song}); c != argtaken) return c;
    Csongopts so;
    so.encoding = set.encoding;
    so.audio = w.audio;
    so.melody = set.melody;
    Csong s;
    if (std::string err; !opensong(song, so, s, err)) return clifail("make: " + err);
    const bool midi = s.fmt == songfmt::kar;
    if (midi && !w.audio.empty()) return clibad("make: --audio is for LRC and ASS songs; a MIDI song is rendered");
    // An MP3+G song can only become --mp4 or --mp3g output, never an UltraStar folder or a
    // video-CD MPEG.
    if (s.fmt == songfmt::mp3g && (w.us || !(w.hd.mp4 || w.mp3g)))
        return clibad("make: " + s.path + ": an MP3+G song has graphics but no syllables; make --mp4 or --mp3g of it");
    if (!midi && s.audio.empty())
        return clifail("make: " + s.path + ": no audio for the song (name it with --audio, or put the .mp3 beside it)");
    if (w.us && !s.haslyrics()) return clibad("make: " + s.path + ": the song has no lyrics to export");

    // No output may be one of the song's files (an UltraStar folder made again where it is).
    std::vector<std::string> ins = {song, s.path};
    for (const std::string* f : {&s.audio, &s.cover, &s.background, &s.video})
        if (!f->empty()) ins.push_back(*f);
    if (midi) ins.push_back(set.bankpath);

    // Where each file goes: an UltraStar song into a folder named for it.
    std::vector<Cbatchout> outs;
    std::string dir;  // the folder written into
    if (w.us) {
        // The file names follow the folder, so "/w/A - B/x.txt" gives "/w/A - B/A - B.txt" and its
        // siblings. out becomes the .txt path so that path is printed at the end. dir is the
        // folder that holds the UltraStar folder, and it is the folder created and tested for
        // writing below.
        const std::string txt = ultrastarpath(s, w.outgiven ? out : set.workdir);
        const std::string folder = folderof(txt);
        const std::string base = folder + "/" + plat::basename(folder);
        addout(outs, "ultrastar", base + ".txt");
        addout(outs, "ultrastar", base + ".mp3");
        addout(outs, "ultrastar", base + " [CO].png");
        addout(outs, "ultrastar", base + " [BG].png");
        if (w.hd.mp4) addout(outs, "ultrastar", base + ".mp4");
        out = txt;
        dir = folderof(folder);
    } else {
        // Without -o the name is built in the work folder. For example "x/Hello.kar" with --mp4
        // becomes "WORKDIR/Hello.mp4", while --mp3g uses the lyrics' song name with ".zip", or
        // ".cdg" with --no-zip.
        if (!w.outgiven)
            out = set.workdir + "/" + (w.mp3g ? songname(s.lyr) : stemof(s.path)) +
                  (w.mp3g ? (w.nozip ? ".cdg" : ".zip") : w.hd.mp4 ? ".mp4" : ".mpg");
        if (int c = checkoutput("make", out, ins); c != argtaken) return c;
        // The name says what the file is: an MP4 under ".mpg" (or the reverse) would mislead every player.
        if (w.hd.mp4 && (plat::hasext(out, ".mpg") || plat::hasext(out, ".mpeg")))
            return clibad("make: " + out + ": --mp4 writes an MP4 video; name it .mp4");
        if (!w.hd.mp4 && !w.mp3g && plat::hasext(out, ".mp4"))
            return clibad("make: " + out + ": an .mp4 name wants --mp4 (without it the video is a video-CD MPEG)");
        if (w.mp3g && w.nozip) {
            std::string base = out;
            // A given "out.cdg" or "out.mp3" loses its four-character extension, so the pair
            // becomes out.mp3 and out.cdg. The stable sort puts the two in the order of their
            // format values.
            if (plat::hasext(base, ".cdg") || plat::hasext(base, ".mp3")) base.erase(base.size() - 4);
            addout(outs, "mp3", base + ".mp3");
            addout(outs, "cdg", base + ".cdg");
            std::stable_sort(outs.begin(), outs.end(), [](const Cbatchout& a, const Cbatchout& b) { return a.fmt < b.fmt; });
        } else {
            addout(outs, w.mp3g ? "mp3g" : w.hd.mp4 ? "mp4" : "mpeg", out);
        }
        dir = folderof(out);
    }
    // This repeats the check for every planned path, because the UltraStar files and the MP3/CDG
    // pair have names that differ from out.
    for (const Cbatchout& o : outs)
        if (int c = checkoutput("make", o.path, ins); c != argtaken) return c;

    // What would only fail at the end is checked before the long stages.
    const std::string progdir = plat::progdir();
    std::string encoder;
    // The two cases never overlap: the MPEG encoder is only for a plain video-CD MPEG. The MP3
    // encoder is needed for MP3+G output, and for UltraStar unless the audio is an MP3 already
    // that has no start or end trim.
    if (!w.us && !w.mp3g && !w.hd.mp4) encoder = Cmpegconv::program(progdir);
    // A song's own MP3 goes into its UltraStar folder as it is.
    if (w.mp3g || (w.us && (midi || !plat::hasext(s.audio, ".mp3") || s.start > 0 || s.end > 0)))
        encoder = Cmp3conv::program(progdir);
    // A missing or non-executable encoder would otherwise fail only after the long render.
    if (!encoder.empty() && access(encoder.c_str(), X_OK) != 0) return clifail("make: cannot run " + encoder);
    if (w.us) fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec) || access(dir.c_str(), W_OK) != 0) return clifail("make: cannot write into " + dir);
    if (midi)
        if (int c = checkinputs("make", {set.bankpath}); c != argtaken) return c;

    Cbatchopts bo;
    bo.set = set;
    bo.pal = w.pal;
    bo.hd = w.hd.opts;
    bo.cdg = w.cdg;
    bo.cdg.colours = w.hd.opts.colours;
    bo.progdir = progdir;
    bo.audio = w.audio;
    bo.keep = w.keep;
    bo.keepstopped = true;
    bo.usvideo = w.us && w.hd.mp4;
    Cbatchsong job(bo);
    // The bank is loaded before the temporary folder exists, so a bad bank leaves nothing behind.
    if (std::string why; midi && !job.loadbank(why)) return clifail("make: " + set.bankpath + ": " + clibadbank);

    Ctmpfolder folder;
    if (std::string err; !folder.make("make", err)) return clifail("make: " + err);
    if (w.keep) folder.keep();
    // The destructor runs on every return below this point, success or failure. Because it is
    // declared after folder it is destroyed first, while folder.path() is still valid.
    struct Ckeptsay {
        const Ctmpfolder& f;
        bool on;
        ~Ckeptsay() {
            if (on) std::fprintf(stderr, "canzio: make: intermediate files kept in %s\n", f.path().c_str());
        }
    } keptsay{folder, w.keep};

    Cstopsignals stop;
    Cprogress bar(w.quiet);
    bar.setlabel("make");
    bool media = false;
    std::string why;
    // The signal handler only sets a flag, so each progress call polls it and asks the job to
    // stop. The media length is passed to the bar once, at the first call where the job knows it,
    // and only from then does the bar show speed.
    const bool ok = job.make(song, outs, folder.path() + "/song", [&](int pct, const std::string& what) {
        if (Cstopsignals::stopped()) job.stop();
        if (!media && job.length() > 0) {
            bar.setmedia(job.length());
            media = true;
        }
        bar.update(pct / 100.0, what);
    }, why);
    bar.finish(ok);
    if (!ok) {
        // A job that ended with the text "stopped" counts as a stop even without a signal. Output
        // the job kept is named, so the user knows what survives.
        if (Cstopsignals::stopped() || why == "stopped") {
            if (!job.kept().empty()) return clistoppedkept("make", job.keptfor(), job.kept(), "what was made so far");
            return clistopped("make: stopped");
        }
        return clifail("make: " + failtext(why, s.path, folder.path()));
    }
    // Warnings are printed even with --quiet; other notes are printed only without it.
    for (const Cbatchnote& n : job.notes())
        if (n.warn || !w.quiet) std::fprintf(stderr, "canzio: make: %s\n", n.text.c_str());
    if (!w.quiet) {
        // Only the MP3 and CDG pair prints both paths. Every other kind prints the single out
        // path, which for UltraStar is the .txt file.
        if (w.us || !(w.mp3g && w.nozip))
            std::printf("%s\n", out.c_str());
        else
            for (const Cbatchout& o : outs) std::printf("%s\n", o.path.c_str());
    }
    return 0;
}
