// canzio video SONG WAVE -o OUT.avi: the AVI maker on the terminal.
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/wavfil.h"
#include "base/settings.h"
#include "cli/command.h"
#include "cli/hdvideo.h"
#include "cli/progress.h"
#include "midi/midfil.h"
#include "song/karwr.h"
#include "platform/msgbox.h"
#include "work/avijob.h"
#include "work/cdgjob.h"
#include "video/lyrpag.h"

namespace {

void usage() {
    std::printf(
        "Usage: canzio video [--pal|--ntsc] [--offset SECONDS] [--quiet] SONG.kar WAVE.wav -o OUT.avi\n"
        "Makes the karaoke AVI: the song's lyrics, four lines at a time, turning colour in time with\n"
        "the WAVE file, which is the sound track.\n"
        "  --ntsc            352 x 240 at 29.97 frames/s (the default)\n"
        "  --pal             352 x 288 at 25 frames/s\n"
        "  --offset SECONDS  positive: the first SECONDS of the audio are skipped; negative: the\n"
        "                    lyrics start SECONDS into the song. Also as M:SS.ss. Limited to half the\n"
        "                    WAVE's length.\n"
        "  --quiet           no progress bar\n"
        "%s"
        "Ctrl-C stops early and leaves a valid, shorter AVI file.\n"
        "The exit status is 1 when an input cannot be read or the AVI file cannot be written.\n",
        hdhelp);
}

// What the offset box accepts as it stands: [-]SECONDS[.FRACTION] or [-]M:SS[.FRACTION], digits only.
bool offsetok(const std::string& t) {
    // An optional '-' is skipped; digits() then reads a run of digits from i and returns how many
    // it read.
    size_t i = t.size() > 0 && t[0] == '-' ? 1 : 0;
    auto digits = [&t, &i] {
        size_t from = i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
        return i - from;
    };
    size_t whole = digits();
    // At most seven whole digits, before the ':' or '.' alike.
    if (whole > 7) return false;
    if (i < t.size() && t[i] == ':') {
        ++i;
        // M:SS needs digits on both sides of the colon: ":05" and "1:" are refused.
        if (whole == 0 || digits() == 0) return false;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        // Up to nine fraction digits; "5." with none is allowed.
        if (digits() > 9) return false;
    }
    // The whole text must be used and hold at least one digit, so "-", "." and "-." fail, while
    // "-1:05.5" passes.
    return i == t.size() && t.find_first_of("0123456789") != std::string::npos;
}

// Passes progress to the bar and turns a stop signal seen between steps into the job's stop
// button.
class Cbar : public Cworklis {
public:
    Cbar(Cprogress& bar, Cavijob& job) : bar(bar), job(job) {}
    void progress(const Cworkstep& s) override {
        if (Cstopsignals::stopped()) job.stopcode = stopbutton;
        // A step with no total shows as complete.
        bar.update(s.total > 0 ? s.pos / s.total : 1.0, s.text);
    }
    Cprogress& bar;
    Cavijob& job;
};

int runvideo(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    std::string out, offtext = "0";
    bool pal = false, quiet = false, outgiven = false;
    Chdargs hd;
    auto option = [&](size_t& i) {
        const std::string& a = args[i];
        // The shared HD options are tried first; argother means the argument was not one of them.
        if (int h = hdoption(args, i, "video", hd); h != argother) return h;
        if (a == "-o" || a == "--output") {
            if (!takeopt(args, i, a.c_str(), out)) return clibad("video: " + a + " needs a file name");
            outgiven = true;
        } else if (a == "--offset") {
            if (!takeopt(args, i, "--offset", offtext)) return clibad("video: --offset needs a value in seconds");
        } else if (a == "--pal" || a == "--ntsc") {
            pal = a == "--pal";
        } else if (a.size() > 1 && a[0] == '-' && (std::isdigit(static_cast<unsigned char>(a[1])) || a[1] == '.')) {
            files.push_back(a);  // a negative number, not an option
        } else {
            return quietopt(a, quiet);
        }
        return argtaken;
    };
    int rc = parseargs(args, "video", usage, option, files);
    if (rc != argtaken) return rc;
    // A missing -o is reported with the same message as a wrong count of files.
    if (files.size() != 2 || !outgiven)
        return clifail("video: give a song, a WAVE file and -o OUT.avi; see 'canzio video --help'");
    // The output is checked against both the song and the WAVE; only the WAVE is checked as an
    // input here, the song being read by opensong.
    if (int c = checkoutput("video", out, files); c != argtaken) return c;
    if (int c = checkinputs("video", {files[1]}); c != argtaken) return c;
    if (!offsetok(offtext))
        return clibad("video: --offset wants seconds or M:SS.ss, with '-' before for a negative offset, not '" +
                      offtext + "'");

    Csongopts so;
    so.encoding = clisettings().encoding;
    Csong model;
    std::string err;
    if (!opensong(files[0], so, model, err)) return clifail("video: " + err);
    // An MP3+G song has no syllables to colour, so it is refused with a pointer to the command
    // that handles it.
    if (model.fmt == songfmt::mp3g) return clibad("video: " + model.path + ": an MP3+G has no syllables; 'canzio make --mp4' turns its graphics into a video");
    std::shared_ptr<Cmidfil> mf = karmidi(model, err);
    if (!mf) return clifail("video: " + err);
    Cmidfil& song = *mf;
    // A song without lyrics still makes a video, warned about once.
    if (song.lyrtyp == 0)
        std::fprintf(stderr, "canzio: video: warning: %s has no lyrics; the video shows only the credit\n",
                     files[0].c_str());
    Cevlist list = bldlist(song);
    // With --mp4 the HD path runs over the whole bar (base 0, share 1), and the AVI job below is
    // not made.
    if (hd.mp4) {
        Cprogress bar(quiet);
        bar.setlabel("video");
        hd.opts.held = lastheld(song);
        rc = runmp4(list, song.division, files[1], out, hd, parseoffset(offtext), bar, 0, 1, "video");
        if (rc == 0 && !quiet) std::printf("%s\n", out.c_str());
        return rc;
    }
    Cwavfil wave(files[1]);

    Cavijob job(list, song.division, wave, out, pal, parseoffset(offtext));
    job.setsongpath(files[0]);
    job.credit = hd.opts.credit;
    // From the file's creation on, a stop signal ends the run cleanly.
    Cstopsignals stop;
    avires r = job.start();
    if (r != avires::ok) {
        // Failing to open the AVI reports the writer's own error, failing to read the WAVE reports
        // the WAVE's problem, and anything else the job's standard message flattened to text.
        if (r == avires::aviopen && job.writer().failed()) return clifail("video: " + job.writer().errtext());
        if (r == avires::waveopen && !wave.rdproblem().empty())
            return clifail("video: " + files[1] + ": " + wave.rdproblem());
        Cavimsg m = avimessage(r);
        return clifail("video: " + plat::flattenmsg({m.text, m.title, plat::mbicon::warning, plat::mbbuttons::ok}));
    }

    Cprogress bar(quiet);
    bar.setlabel("video");
    bar.setmedia(job.total());
    Cbar l(bar, job);
    job.run(&l);
    // A writer failure wins over a stop, so a failed write is never reported as stopped.
    if (job.writer().failed()) {
        bar.finish(false);
        return clifail("video: " + job.writer().errtext());
    }
    if (Cstopsignals::stopped()) {
        bar.finish(false);
        return clistoppedkept("video", out, job.writer().keptas(), "what was made so far");
    }
    // A finished job shows its total time over itself.
    bar.finish(true, avitimetext(job.total(), job.total()));
    if (!quiet) std::printf("%s\n", out.c_str());
    return 0;
}

const bool reg = regcommand({"video", "make the karaoke AVI of a song and its WAVE file", &runvideo});

}  // namespace
