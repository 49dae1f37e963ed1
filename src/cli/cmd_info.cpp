// canzio info FILE...: the file properties pages on the terminal, one block per file.
#include <cstdio>
#include <unistd.h>
#include <string>
#include <vector>

#include "base/settings.h"
#include "cli/command.h"
#include "cli/progress.h"
#include "midi/chaninfo.h"
#include "midi/midfil.h"
#include "platform/msgbox.h"
#include "platform/sysinfo.h"
#include "props/propavi.h"
#include "props/propmid.h"
#include "props/propwav.h"

namespace {

void usage() {
    std::printf(
        "Usage: canzio info FILE...\n"
        "Shows the properties of MIDI/karaoke (.mid, .midi, .kar), WAVE (.wav) and AVI (.avi) files,\n"
        "one block per file, with the labels of the desktop's File properties pages. For songs also\n"
        "the lyrics track and the instruments of each channel (tracks and channels count from 1).\n"
        "Reader errors are printed on stderr. The exit status is 1 when any file is missing, of an\n"
        "unknown type or could not be read, else 0. A song's text is read in the encoding found for it\n"
        "(shown as Encoding) or, with --encoding NAME, in the one named (as every command that reads a\n"
        "song takes it: cp1251, shift_jis, euc-kr, gbk, tis-620, cp1250, utf-8, auto...).\n");
}

// A downloaded song's texts must not drive the terminal (colours, window title, clearing): on a
// terminal, control characters (C0, DEL and C1, also as UTF-8) are shown as '?'.
std::string shown(const std::string& s) {
    static const bool tty = isatty(1) != 0;
    if (!tty) return s;
    std::string o;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
            o += '?';
            ++i;
        } else {
            o += c < 0x20 || c == 0x7F ? '?' : char(c);
        }
    }
    return o;
}

void printfields(const std::vector<Cpropfield>& fields) {
    for (const auto& f : fields) std::printf("%-16s%s\n", f.label.c_str(), shown(f.value).c_str());
}

bool infosong(const std::string& path, std::string& why) {
    Cmidfil mf(path);
    mf.encoding = clisettings().encoding;
    // The reader's box would only repeat the line that names the file and what is wrong.
    plat::msghandler prev = plat::setmsghandler([](const plat::msgrequest&) { return plat::mbresult::ok; });
    const bool read = mf.rdmidi();
    plat::setmsghandler(prev);
    if (!read) {
        why = mf.rdproblem();
        return false;
    }
    std::printf("[Midi/Kar]\n");
    printfields(propmid(&mf).fields());
    if (mf.lyrtyp == 0)
        std::printf("%-16s%s\n", "Lyrics:", "none");
    else
        std::printf("%-16strack %u, %s events\n", "Lyrics:", unsigned(mf.lyrtrk) + 1, mf.lyrtyp == 5 ? "lyric" : "text");
    Cchaninfo ci;
    clrinfo(ci);
    scanprg(mf, ci);
    for (int c = 0; c < nchan; ++c) {
        if (ci[c].name.empty()) continue;
        char label[24];
        std::snprintf(label, sizeof label, "Channel %d:", c + 1);
        std::printf("%-16s%s\n", label, shown(ci[c].name).c_str());
    }
    return true;
}

bool infowav(const std::string& path) {
    std::printf("[Wave]\n");
    Cwavprops pr = propwav(path);
    printfields(pr.fields());
    return !pr.length.empty();
}

bool infoavi(const std::string& path) {
    std::printf("[Avi]\n");
    Caviprops pr = propavi(path);
    printfields(pr.fields());
    if (!pr.recognised) clifail("info: " + path + ": not an AVI file");
    return pr.recognised;
}

int runinfo(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    int rc = parseargs(args, "info", usage, {}, files);
    if (rc != argtaken) return rc;
    if (files.empty()) return clifail("info: no file given; see 'canzio info --help'");

    // Reader messages go to the console as usual; counting them tells which files failed.
    int boxes = 0;
    plat::msghandler prev = plat::setmsghandler([&boxes](const plat::msgrequest& r) {
        ++boxes;
        std::fflush(stdout);
        return plat::consolehandler(r);
    });

    rc = 0;
    bool first = true;
    for (const auto& f : files) {
        std::fflush(stdout);
        if (int c = checkinputs("info", {f}); c != argtaken) {
            rc = c;
            continue;
        }
        bool song = plat::hasext(f, ".mid") || plat::hasext(f, ".midi") || plat::hasext(f, ".kar");
        bool wav = plat::hasext(f, ".wav");
        bool avi = plat::hasext(f, ".avi");
        if (!song && !wav && !avi) {
            rc = clifail("info: " + f + ": unknown file type (expected .mid, .midi, .kar, .wav or .avi)");
            continue;
        }
        if (!first) std::printf("\n");
        first = false;
        boxes = 0;
        std::string why;
        bool ok = song ? infosong(f, why) : wav ? infowav(f) : infoavi(f);
        std::fflush(stdout);
        if (!ok || boxes > 0) {
            if (song && !ok) clifail("info: " + f + ": " + (why.empty() ? "the song could not be read" : why));
            rc = 1;
        }
    }
    plat::setmsghandler(prev);
    return rc;
}

const bool reg = regcommand({"info", "properties of MIDI/karaoke, WAVE and AVI files", &runinfo});

}  // namespace
