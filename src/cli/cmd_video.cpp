// canzio video SONG WAVE -o OUT.avi: the AVI maker on the terminal.
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/wavfil.h"
#include "cli/command.h"
#include "cli/progress.h"
#include "midi/midfil.h"
#include "platform/msgbox.h"
#include "work/avijob.h"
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
        "Ctrl-C stops early and leaves a valid, shorter AVI file.\n"
        "The exit status is 1 when an input cannot be read or the AVI file cannot be written.\n");
}

class Cbar : public Cworklis {
public:
    Cbar(Cprogress& bar, Cavijob& job) : bar(bar), job(job) {}
    void progress(const Cworkstep& s) override {
        if (Cstopsignals::stopped()) job.stopcode = stopbutton;
        bar.update(s.total > 0 ? s.pos / s.total : 1.0, s.text);
    }
    Cprogress& bar;
    Cavijob& job;
};

int runvideo(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    std::string out, offtext = "0";
    bool pal = false, quiet = false;
    auto option = [&](size_t& i) {
        const std::string& a = args[i];
        if (a == "-o" || a == "--output") {
            if (!takeopt(args, i, a.c_str(), out)) return clifail("video: " + a + " needs a file name");
        } else if (a == "--offset") {
            if (!takeopt(args, i, "--offset", offtext)) return clifail("video: --offset needs a value in seconds");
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
    if (files.size() != 2 || out.empty())
        return clifail("video: give a song, a WAVE file and -o OUT.avi; see 'canzio video --help'");

    Cmidfil song(files[0]);
    if (!song.rdmidi()) return clifail("video: " + files[0] + ": the song could not be read");
    Cevlist list = bldlist(song);
    Cwavfil wave(files[1]);

    Cavijob job(list, song.division, wave, out, pal, parseoffset(offtext));
    job.setsongpath(files[0]);
    avires r = job.start();
    if (r != avires::ok) {
        Cavimsg m = avimessage(r);
        return clifail("video: " + plat::flattenmsg({m.text, m.title, plat::mbicon::warning, plat::mbbuttons::ok}));
    }

    Cprogress bar(quiet);
    bar.setlabel("video");
    Cbar l(bar, job);
    {
        Cstopsignals stop;
        job.run(&l);
    }
    if (Cstopsignals::stopped()) {
        bar.finish(false);
        return clifail("video: stopped; " + out + " holds what was made so far");
    }
    bar.finish(true, avitimetext(job.total(), job.total()));
    return 0;
}

const bool reg = regcommand({"video", "make the karaoke AVI of a song and its WAVE file", &runvideo});

}  // namespace
