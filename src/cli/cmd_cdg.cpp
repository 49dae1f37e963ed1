// canzio cdg SONG.kar [WAVE|MP3] -o OUT.cdg: the CD+G graphics of an MP3+G pair.
#include <cstdio>
#include <string>
#include <vector>

#include "base/settings.h"
#include "cli/command.h"
#include "cli/hdvideo.h"
#include "cli/mp3g.h"
#include "cli/progress.h"
#include "midi/midfil.h"
#include "song/karwr.h"
#include "platform/sysinfo.h"
#include "work/cdgjob.h"

namespace {

// cdghelp supplies the shared CD+G option lines at the %s.
void usage() {
    std::printf(
        "Usage: canzio cdg [options] SONG.kar [WAVE|MP3] [-o OUT.cdg]\n"
        "Writes the CD+G graphics of a karaoke song (the .cdg of an MP3+G pair): a title page during\n"
        "the lead-in, then the lyrics, four lines at a time, each syllable turning colour on time.\n"
        "The graphics last as long as the WAVE or MP3 file given, else as long as the song.\n\n"
        "  -o OUT.cdg        output file (default: the working folder + the song's name + .cdg)\n"
        "  --colours B,U,S   background, unsung and sung colours as RRGGBB (default 002C34,FFFFFF,FFCC28,\n"
        "                    the HD video's; a CD+G shows each as 12-bit colour)\n"
        "%s"
        "  --naive           draw each change when it falls due instead of planning ahead (for comparison)\n"
        "  --timing FILE     write each syllable's due and planned times and place (for measurements)\n"
        "  --quiet           no report unless some changes could not be placed on time\n"
        "'canzio make SONG.kar --mp3g' makes the MP3 and the graphics in one go.\n"
        "The exit status is 1 when the song or the sound cannot be read or the file cannot be written.\n",
        cdghelp);
}

int runcdg(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    std::string out, timing;
    bool quiet = false;
    Ccdgopts o;
    Chdargs hd;
    auto option = [&](size_t& i) {
        const std::string& a = args[i];
        // The shared CD+G options are tried first. Only what they do not take is handled here.
        if (int c = cdgoption(args, i, "cdg", o); c != argother) return c;
        if (a == "--colours" || a == "--colors") {
            // hdoption parses the colours as the HD video takes them, and only the colours are
            // copied into the CD+G options.
            if (int h = hdoption(args, i, "cdg", hd); h != argtaken) return h;
            o.colours = hd.opts.colours;
        } else if (a == "-o" || a == "--output") {
            if (!takeopt(args, i, a.c_str(), out) || out.empty()) return clibad("cdg: " + a + " needs a file name");
        } else if (a == "--timing") {
            if (!takeopt(args, i, "--timing", timing) || timing.empty()) return clibad("cdg: --timing needs a file name");
        } else if (a == "--naive") {
            o.naive = true;
        } else {
            return quietopt(a, quiet);
        }
        return argtaken;
    };
    int rc = parseargs(args, "cdg", usage, option, files);
    if (rc != argtaken) return rc;
    // One or two positional files are allowed: the song, then optionally its sound.
    if (files.empty() || files.size() > 2)
        return clifail("cdg: give a song and, if you like, its WAVE or MP3 file; see 'canzio cdg --help'");
    // Without -o the output goes in the working folder, named after the song's stem.
    if (out.empty()) out = clisettings().workdir + "/" + stem(files[0]) + ".cdg";
    // checkoutput also gets the inputs, so the output can be checked against them.
    if (int c = checkoutput("cdg", out, files); c != argtaken) return c;
    if (files.size() > 1)
        if (int c = checkinputs("cdg", {files[1]}); c != argtaken) return c;

    Csongopts so;
    so.encoding = clisettings().encoding;
    Csong model;
    std::string err;
    if (!opensong(files[0], so, model, err)) return clifail("cdg: " + err);
    // An MP3+G song already carries its graphics, so making them again is refused.
    if (model.fmt == songfmt::mp3g) return clibad("cdg: " + model.path + ": the song is an MP3+G: its graphics are its .cdg");
    std::shared_ptr<Cmidfil> mf = karmidi(model, err);
    if (!mf) return clifail("cdg: " + err);
    // mf holds the converted MIDI for as long as the job uses this reference to it.
    const Cmidfil& song = *mf;
    // A song with its own audio runs as long as that audio.
    Ccdgjob job(song, files.size() > 1 ? files[1] : model.audio, out, o);
    if (!job.run()) return clifail("cdg: " + job.error());
    if (!timing.empty()) {
        FILE* f = std::fopen(timing.c_str(), "w");
        if (!f) return clifail("cdg: " + timing + ": cannot be written");
        std::fprintf(f, "# due_ms planned_ms left top right bottom\n");
        for (const Ccdgsyll& y : job.plan().sylls)
            std::fprintf(f, "%.1f %.1f %d %d %d %d\n", y.due / 1000, y.shown / 1000, y.box.left, y.box.top,
                         y.box.right, y.box.bottom);
        // fclose is checked because buffered write errors only show up when the file is closed.
        if (std::fclose(f) != 0) return clifail("cdg: " + timing + ": cannot be written");
    }
    // cdgreport prints the placement report, which --quiet limits to the case where changes could
    // not be placed on time.
    cdgreport("cdg", job, quiet);
    if (!quiet) std::printf("%s\n", out.c_str());
    return 0;
}

const bool reg = regcommand({"cdg", "write the CD+G graphics of a song (the .cdg of an MP3+G pair)", &runcdg});

}  // namespace
