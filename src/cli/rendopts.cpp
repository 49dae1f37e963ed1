/*
 * Turns the rendering options shared by several commands into fields of Csettings. renderoption()
 * first tries the flags that take no value, then hands off to dynopt() and normoption(), and then
 * checks the options that need a value. It ends with two tables that map an option name to an
 * inclusive range and a member pointer into Csettings: whole numbers go through toint() and
 * decimals through tofloat(). Every branch returns argtaken, argother or the status 2 from
 * clibad(), so a command's option handler can pass it on as it is. foldspeed() must run after all
 * options are read.
 */
#include "cli/rendopts.h"

#include <charconv>
#include <cstdio>

#include "bank/sf2file.h"
#include "base/settings.h"
#include "cli/progress.h"
#include "midi/songadj.h"
#include "work/guide.h"

namespace {

// All of s must parse as a number inside lo..hi, or the call fails and out is left alone. The
// negated comparison also refuses NaN, and std::from_chars refuses a leading '+' or space. For
// example, "0.95" against 0..0.9 fails, while "0.9" passes and is stored as a float.
bool tofloat(const std::string& s, double lo, double hi, float& out) {
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !(v >= lo && v <= hi)) return false;
    out = static_cast<float>(v);
    return true;
}

// One table row: the option's name, its inclusive range, and the int member of Csettings that the
// value is stored into through a pointer to member.
struct Cintopt {
    const char* name;
    long lo, hi;
    int Csettings::*field;
};
// The same as Cintopt, for options whose value is a decimal stored as a float.
struct Cfltopt {
    const char* name;
    double lo, hi;
    float Csettings::*field;
};

// The ranges are inclusive and checked by toint(). The error message is built from lo and hi, so
// changing a range also changes what the user is told.
const Cintopt intopts[] = {
    {"--tempo", -99, 10000, &Csettings::tempoadj},     {"--transpose", -24, 24, &Csettings::transpose},
    {"--damping", 0, 100, &Csettings::damping},        {"--master-volume", -20, 20, &Csettings::mastervol},
    {"--comp-level", 0, 20, &Csettings::complevel},    {"--delay-time", 1, 1000, &Csettings::dlytime},
    {"--delay-mod", 0, 20, &Csettings::dlymod},        {"--delay-spread", 0, 40, &Csettings::dlyspread},
    {"--threads", 1, 64, &Csettings::threads},         {"--polyphony", 0, 65535, &Csettings::polyphony},
};
// The ranges are checked by tofloat() and printed in errors with %g, so 0.9 shows as 0.9 and 1 as
// 1.
const Cfltopt fltopts[] = {
    {"--reverb", -1, 1, &Csettings::revamt},           {"--chorus", -1, 1, &Csettings::choramt},
    {"--room-size", 0, 1, &Csettings::roomsize},       {"--delay-feedback", 0, 0.9, &Csettings::dlyfb},
    {"--delay-amount", 0, 1, &Csettings::dlyamt},
};

}  // namespace

const char* const keyhelp =
    "  --speed P             tempo in percent of the written speed, 50..150 (with --tempo both apply)\n"
    "  --guide on|soft|off   the guide melody (the channel the lyrics are sung on): as written, 12 dB\n"
    "                        softer, or left out [on]\n"
    "  --melody N            the channel (1-16) of the guide melody instead of the one found\n";

const char* const normhelp =
    "  --normalize MODE      peak: the peak to full scale (true peak at most -0.3 dBTP); loudness[=LUFS]:\n"
    "                        EBU R128 loudness (default -16 LUFS), true peak at most -1 dBTP\n";

// Only the exact "--normalize" is claimed. A missing value, or one that setnormalize() refuses,
// gives status 2 rather than argother, so the command never reports it as an unknown option.
int normoption(const std::vector<std::string>& args, size_t& i, Csettings& set, const char* cmd) {
    if (args[i] != "--normalize") return argother;
    std::string v;
    if (!takeopt(args, i, "--normalize", v) || !setnormalize(set, v))
        return clibad(std::string(cmd) + ": --normalize wants peak, loudness or loudness=LUFS (-40 to -5)");
    return argtaken;
}

int renderoption(const std::vector<std::string>& args, size_t& i, Csettings& set, const char* cmd) {
    const std::string& a = args[i];
    const std::string c = cmd;
    std::string value;
    if (a == "--no-normalize") {
        set.normflag = false;
        return argtaken;
    }
    if (a == "--verbose") {
        set.verbose = true;
        return argtaken;
    }
    if (int r = dynopt(args, i, cmd, set); r != argother) return r;
    // normoption() runs before the check for a following value, so a bare --normalize gets its own
    // message about the accepted modes.
    if (int r = normoption(args, i, set, cmd); r != argother) return r;
    // A missing value is left to the command, which names the option.
    if (i + 1 >= args.size()) return argother;
    if (a == "--bank") {
        // takeopt() cannot fail here because a value is known to follow. The path itself is not
        // checked; it is only tested for whether it names a CSF bank.
        takeopt(args, i, "--bank", value);
        set.bankpath = value;
        set.bankcsf = iscsfpath(value);
        return argtaken;
    }
    if (a == "--speed") {
        // --speed is kept apart from --tempo here; foldspeed() joins them once every option has
        // been read.
        if (!takeopt(args, i, "--speed", value) || !toint(value, minspeedpct, maxspeedpct, set.speed))
            return clibad(c + ": --speed wants a percentage of the written speed from " + std::to_string(minspeedpct) +
                           " to " + std::to_string(maxspeedpct));
        return argtaken;
    }
    if (a == "--guide") {
        if (!takeopt(args, i, "--guide", value) || !parseguide(value, set.guide))
            return clibad(c + ": --guide wants on, soft or off");
        return argtaken;
    }
    if (a == "--melody") {
        if (!takeopt(args, i, "--melody", value) || !toint(value, 1, 16, set.melody))
            return clibad(c + ": --melody needs a channel from 1 to 16");
        // The user gives a channel from 1 to 16 and it is stored as 0..15, so --melody 10 becomes
        // 9.
        --set.melody;
        return argtaken;
    }
    // The name is compared before takeopt() is called, so rows of other options are skipped
    // untouched. A bad value reports that row's own range: for example, --transpose 30 gives "from
    // -24 to 24".
    for (const auto& o : intopts) {
        if (a != o.name) continue;
        if (!takeopt(args, i, o.name, value) || !toint(value, o.lo, o.hi, set.*o.field))
            return clibad(c + ": " + o.name + " wants a whole number from " + std::to_string(o.lo) + " to " +
                           std::to_string(o.hi));
        return argtaken;
    }
    for (const auto& o : fltopts) {
        if (a != o.name) continue;
        if (!takeopt(args, i, o.name, value) || !tofloat(value, o.lo, o.hi, set.*o.field)) {
            // A message longer than the buffer is cut to fit by snprintf.
            char b[120];
            std::snprintf(b, sizeof b, "%s: %s wants a number from %g to %g", cmd, o.name, o.lo, o.hi);
            return clibad(b);
        }
        return argtaken;
    }
    // Anything else, including an unknown option with a value after it, is left to the caller.
    return argother;
}

void foldspeed(Csettings& set) {
    set.tempoadj = speedadj(set.tempoadj, set.speed);
    // After folding, speed goes back to 100, so the whole change is held in tempoadj.
    set.speed = 100;
}
