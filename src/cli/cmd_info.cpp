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
#include "midi/songtime.h"
#include "song/song.h"

namespace {

void usage() {
    std::printf(
        "Usage: canzio info FILE...\n"
        "Shows the properties of MIDI/karaoke (.mid, .midi, .kar), WAVE (.wav) and AVI (.avi) files,\n"
        "and of UltraStar (.txt or its folder), LRC (.lrc), ASS (.ass, .ssa) and MP3+G (.zip, .cdg) songs,\n"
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
    // Whether stdout is a terminal is decided once, on the first call.
    static const bool tty = isatty(1) != 0;
    if (!tty) return s;
    std::string o;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // UTF-8 encodes the C1 controls as 0xC2 followed by 0x80..0x9F, and both bytes are
        // replaced by one '?'.
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
            o += '?';
            ++i;
        } else {
            // C0 controls and DEL become '?', so "\x1b[31m" is shown as "?[31m".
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
    // A lyric type of 0 means no lyrics, 5 is shown as lyric events, and any other value as text
    // events. Tracks are shown counting from 1.
    if (mf.lyrtyp == 0)
        std::printf("%-16s%s\n", "Lyrics:", "none");
    else
        std::printf("%-16strack %u, %s events\n", "Lyrics:", unsigned(mf.lyrtrk) + 1, mf.lyrtyp == 5 ? "lyric" : "text");
    Cchaninfo ci;
    // The channel table is cleared before scanprg fills it from the song's program changes.
    clrinfo(ci);
    scanprg(mf, ci);
    for (int c = 0; c < nchan; ++c) {
        // Channels with no instrument name are left out.
        if (ci[c].name.empty()) continue;
        char label[24];
        std::snprintf(label, sizeof label, "Channel %d:", c + 1);
        std::printf("%-16s%s\n", label, shown(ci[c].name).c_str());
    }
    return true;
}

// What a reader found in a song of another format.
bool infoother(const std::string& path, std::string& why) {
    Csongopts o;
    o.encoding = clisettings().encoding;
    Csong s;
    if (!opensong(path, o, s, why)) return false;
    // A song that opened returns no message, so the caller does not print one.
    why.clear();
    auto field = [](const char* label, const std::string& v) {
        if (!v.empty()) std::printf("%-16s%s\n", label, shown(v).c_str());
    };
    std::printf("[Song]\n");
    field("File:", s.path);
    field("Format:", songfmtname(s.fmt));
    field("Song title:", s.lyr.title);
    // The artist is shown only for tagged lyrics.
    if (s.lyr.tagged) field("Artist:", s.lyr.artist);
    field("Album:", s.lyr.album);
    field("Year:", s.lyr.year);
    field("Genre:", s.lyr.genre);
    field("Language:", s.lyr.language);
    field("Made by:", s.lyr.by);
    if (!s.part1.empty() || !s.part2.empty()) field("Duet:", s.part1 + " / " + s.part2);
    // An MP3+G song has graphics instead of lyric lines and notes.
    if (s.fmt != songfmt::mp3g) {
        std::printf("%-16s%zu lines, %zu syllables\n", "Lyrics:", s.lyr.lines.size(), s.lyr.count());
        if (s.hasmelody())
            std::printf("%-16s%zu notes\n", "Notes:", s.notes.size());
        else
            field("Notes:", "none (no melody in this format)");
    }
    // CD+G data is made of 24-byte packets.
    if (s.hasgraphics()) std::printf("%-16s%zu packets (CD+G)\n", "Graphics:", s.cdg.size() / 24);
    field("Audio:", s.audio.empty() ? std::string("none found") : s.audio);
    field("Cover:", s.cover);
    field("Background:", s.background);
    field("Video:", s.video);
    if (s.lyr.end > 0) field("Lyrics until:", lentext(wholesecs(s.lyr.end)));
    field("Encoding:", s.encoding);
    return true;
}

bool infowav(const std::string& path) {
    std::printf("[Wave]\n");
    Cwavprops pr = propwav(path);
    printfields(pr.fields());
    // A WAVE file counts as read when its properties include a length.
    return !pr.length.empty();
}

bool infoavi(const std::string& path) {
    std::printf("[Avi]\n");
    Caviprops pr = propavi(path);
    printfields(pr.fields());
    // Even an unrecognised AVI prints its block first, then the error.
    if (!pr.recognised) clifail("info: " + path + ": not an AVI file");
    return pr.recognised;
}

int runinfo(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    // info takes no options of its own: every argument that is not an option is a file.
    int rc = parseargs(args, "info", usage, {}, files);
    if (rc != argtaken) return rc;
    if (files.empty()) return clifail("info: no file given; see 'canzio info --help'");

    // Reader messages go to the console as usual; counting them tells which files failed.
    int boxes = 0;
    // Each reader message is counted. stdout is flushed first so the file's block comes out before
    // the message.
    plat::msghandler prev = plat::setmsghandler([&boxes](const plat::msgrequest& r) {
        ++boxes;
        std::fflush(stdout);
        return plat::consolehandler(r);
    });

    rc = 0;
    bool first = true;
    for (const auto& f : files) {
        std::fflush(stdout);
        songfmt sf = songfmt::kar;
        // Songs that songformat recognises as a format other than .kar go to infoother, and the
        // input check is skipped for them.
        bool other = songformat(f, sf) && sf != songfmt::kar;
        if (int c = other ? argtaken : checkinputs("info", {f}); c != argtaken) {
            rc = c;
            continue;
        }
        bool song = plat::hasext(f, ".mid") || plat::hasext(f, ".midi") || plat::hasext(f, ".kar");
        bool wav = plat::hasext(f, ".wav");
        bool avi = plat::hasext(f, ".avi");
        if (!song && !wav && !avi && !other) {
            rc = clifail("info: " + f + ": unknown file type (expected a song, .wav or .avi)");
            continue;
        }
        if (!first) std::printf("\n");
        first = false;
        // The count restarts for each file, so a message fails only the file that caused it.
        boxes = 0;
        std::string why;
        bool ok = other ? infoother(f, why) : song ? infosong(f, why) : wav ? infowav(f) : infoavi(f);
        std::fflush(stdout);
        // For other song formats the reader's reason already names the file, so it is printed as
        // it is.
        if (other && !ok) {
            clifail("info: " + why);
            rc = 1;
        } else if (!ok || boxes > 0) {
            if (song && !ok) clifail("info: " + f + ": " + (why.empty() ? "the song could not be read" : why));
            rc = 1;
        }
    }
    // The caller's message handler is restored after all files are done.
    plat::setmsghandler(prev);
    return rc;
}

// Registers the command when the program's static objects are initialised.
const bool reg = regcommand({"info", "properties of songs of every karaoke format, WAVE and AVI files", &runinfo});

}  // namespace
