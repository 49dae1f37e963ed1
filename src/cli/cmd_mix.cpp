// canzio mix IN.wav[@OFFSET][:VOL[:PAN]] ... -o OUT.wav: the audio mixer on the terminal.
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/wavfil.h"
#include "base/settings.h"
#include "cli/command.h"
#include "cli/progress.h"
#include "cli/toolrun.h"
#include "platform/msgbox.h"
#include "platform/sysinfo.h"
#include "work/avijob.h"
#include "work/mixer.h"

namespace {

void usage() {
    std::printf(
        "Usage: canzio mix IN.wav[@OFFSET][:VOL[:PAN]] ... -o OUT.wav [options]\n"
        "Mixes up to four WAVE files (PCM or float, mono or stereo, any rate) into one 44100 Hz\n"
        "16-bit stereo WAVE file.\n"
        "  @OFFSET           seconds: positive skips the start of the input, negative starts it later\n"
        "  :VOL              input volume 0..20 (20 = 100 %%); by default 20 shared among the inputs\n"
        "                    (one 20, two 10, three 6, four 5)\n"
        "  :PAN              0 (left) .. 10 (right), 5 = centre (the default)\n"
        "  -o OUT.wav        the output file\n"
        "  --volume N        output volume 0..20: 50 %% + N x 5 %% (default 10 = 100 %%)\n"
        "  --pan N           output pan 0..10 (default 5)\n"
        "  --separator SECS  silence appended after the mix (seconds, or M:SS.ss; default 0)\n"
        "  --effects         through reverb, chorus, delay and limiter of the sound effect settings\n"
        "  --no-trim         keep the quiet frames at the end (the start is always kept)\n"
        "  --no-normalize    do not raise the result to full scale\n"
        "  --quiet, -q       no progress bar\n"
        "Inputs at another sample rate are converted. Sums above full scale are clipped.\n"
        "Ctrl-C stops early and leaves a valid, shorter WAVE file.\n");
}

// An input operand: the path runs to the last ".wav" that is followed by the end, '@' or ':'.
struct Cinput {
    std::string path;
    double offset = 0;
    int volume = -1, pan = 5;  // volume -1: the shared default
};

bool isnumber(const std::string& s) {
    size_t i = s.size() > 0 && (s[0] == '-' || s[0] == '+') ? 1 : 0;
    bool digit = false;
    for (; i < s.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(s[i])))
            digit = true;
        else if (s[i] != '.')
            return false;
    }
    return digit;
}

bool parseinput(const std::string& a, Cinput& in, std::string& why) {
    size_t end = std::string::npos;
    for (size_t e = a.size(); e >= 4 && end == std::string::npos; --e)
        if ((e == a.size() || a[e] == '@' || a[e] == ':') && iswavname(a.substr(0, e))) end = e;
    if (end == std::string::npos) {
        why = a + ": not a WAVE file name (.wav)";
        return false;
    }
    in.path = a.substr(0, end);
    std::string rest = a.substr(end);
    if (!rest.empty() && rest[0] == '@') {
        size_t c = rest.find(':');
        std::string off = rest.substr(1, c == std::string::npos ? std::string::npos : c - 1);
        if (!isnumber(off)) {
            why = a + ": the offset wants seconds, as in @-1.5";
            return false;
        }
        in.offset = parseoffset(off[0] == '+' ? off.substr(1) : off);
        rest = c == std::string::npos ? "" : rest.substr(c);
    }
    if (rest.empty()) return true;
    size_t c = rest.find(':', 1);
    std::string vol = rest.substr(1, c == std::string::npos ? std::string::npos : c - 1);
    if (!toint(vol, 0, mixvolmax, in.volume)) {
        why = a + ": the volume wants a whole number from 0 to 20";
        return false;
    }
    if (c != std::string::npos && !toint(rest.substr(c + 1), 0, mixpanmax, in.pan)) {
        why = a + ": the pan wants a whole number from 0 to 10";
        return false;
    }
    return true;
}

const char* const resulttext[] = {"", "", "stopped", "failed", "no sound", "not normalized"};

int runmix(const std::vector<std::string>& args) {
    std::vector<std::string> operands;
    std::string out, value;
    int outvol = 10, outpan = 5;
    double separator = 0;
    bool quiet = false, effects = false, trim = true, norm = true, outgiven = false;
    auto option = [&](size_t& i) {
        const std::string& a = args[i];
        if (a == "-o" || a == "--output") {
            if (!takeopt(args, i, a.c_str(), out)) return clibad("mix: " + a + " needs a file name");
            outgiven = true;
        } else if (a == "--effects") {
            effects = true;
        } else if (a == "--no-trim") {
            trim = false;
        } else if (a == "--no-normalize") {
            norm = false;
        } else if (a == "--volume" || a == "--pan") {
            bool vol = a == "--volume";
            if (!takeopt(args, i, a.c_str(), value) ||
                !toint(value, 0, vol ? mixvolmax : mixpanmax, vol ? outvol : outpan))
                return clibad("mix: " + a + (vol ? " wants a whole number from 0 to 20" : " wants a whole number from 0 to 10"));
        } else if (a == "--separator") {
            if (!takeopt(args, i, a.c_str(), value)) return clibad("mix: --separator needs a value in seconds");
            separator = parseoffset(value);
            if (separator < 0) return clibad("mix: --separator cannot be negative");
        } else {
            return quietopt(a, quiet);
        }
        return argtaken;
    };
    int rc = parseargs(args, "mix", usage, option, operands);
    if (rc != argtaken) return rc;
    if (outgiven && out.empty()) return checkoutput("mix", out, {});
    if (operands.empty() || out.empty())
        return clibad("mix: give one to four input WAVE files and -o OUT.wav; see 'canzio mix --help'");
    if (operands.size() > nslots - 1) return clibad("mix: at most four input files");
    if (!iswavname(out)) return clibad("mix: " + out + ": the output must be a WAVE file (.wav)");

    std::vector<Cinput> inputs;
    for (const auto& a : operands) {
        Cinput in;
        std::string why;
        if (!parseinput(a, in, why)) return clibad("mix: " + why);
        inputs.push_back(in);
    }
    std::vector<std::string> paths;
    for (const auto& in : inputs) paths.push_back(in.path);
    if (int r = checkoutput("mix", out, paths); r != argtaken) return r;
    if (int r = checkinputs("mix", paths); r != argtaken) return r;
    // Every input must be usable: a mix of the others alone would pass for the one asked for.
    for (const auto& p : paths) {
        Cboxcatch quiet;
        Cwavfil w(p);
        if (!w.openrd()) return clifail("mix: " + p + ": " + w.rdproblem());
        if (w.getframes() == 0) return clifail("mix: " + p + ": the WAVE file holds no sound");
        w.closerd();
    }
    plat::setconsolededup(true);

    Csettings& set = clisettings();
    Cmixer mix(set);
    mix.setfile(0, out);
    for (size_t i = 0; i < inputs.size(); ++i) mix.setfile(int(i) + 1, inputs[i].path);
    // Volumes given on the command line replace the shared default only for their own input.
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (inputs[i].volume >= 0) mix.setvolume(int(i) + 1, inputs[i].volume);
        mix.setpan(int(i) + 1, inputs[i].pan);
        mix.setoffset(int(i) + 1, inputs[i].offset);
    }
    mix.setvolume(0, outvol);
    mix.setpan(0, outpan);
    mix.setoffset(0, separator);
    mix.effects = effects;
    mix.trim = trim;
    mix.normflag = norm;

    // From the file's creation on, a stop signal ends the run cleanly.
    Cstopsignals stop;
    Cboxcatch boxes;
    if (!mix.startmix()) return boxes.fail("mix", "nothing was mixed");
    boxes.release();
    Cprogress bar(quiet);
    bar.setlabel("mix");
    while (mix.mixstep()) {
        bar.update(mix.total > 0 ? mix.pos / mix.total : 1.0, mix.timetext());
        if (Cstopsignals::stopped()) mix.stop();
    }
    bool ok = mix.result == Cmixer::done || mix.result == Cmixer::silent;
    bar.finish(ok, mix.timetext());
    if (mix.result == Cmixer::stopped) return clistoppedkept("mix", out, mix.outkept(), "what was mixed");
    if (!ok) return clifail(std::string("mix: ") + resulttext[mix.result] + ": " + out);
    std::printf("%s\n", out.c_str());
    return 0;
}

const bool reg = regcommand({"mix", "mix up to four WAVE files into one", &runmix});

}  // namespace
