/*
 * Gives the export tests their own readers and writers: a strict UltraStar checker, a note pairer
 * and syllable lister over a parsed MIDI file, lyric text extraction for each format, a shell
 * runner, and a builder for small three-track MIDI songs. The UltraStar checker records only the
 * first broken rule but keeps parsing, so a caller gets the whole parse even of a bad file. The
 * lyric extractor reuses the line splitter for every format and the UltraStar parser for that one.
 * The shell runner quotes its redirect targets and reads the captured output back through the file
 * reader.
 */
#include "exsupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

#include "base/textenc.h"
#include "midi/midfil.h"
#include "midi/songtime.h"
#include "support/midiwriter.h"
#include "support/tmpdir.h"
#include "video/lyrpag.h"

namespace {
// Splits on '\n' only, so a '\r' stays in its line; a final line without a newline is kept, but a
// trailing newline adds no empty entry: "a\nb\n" gives {"a","b"} and "a\n\nb" gives {"a","","b"}.
std::vector<std::string> splitlines(const std::string& s) {
    std::vector<std::string> v;
    std::string cur;
    for (char c : s) {
        if (c == '\n') {
            v.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) v.push_back(cur);
    return v;
}
}  // namespace

Cusfile parseus(const std::string& text) {
    Cusfile f;
    // Keeps only the first reason: later checks still run and fill the fields, but cannot replace
    // it.
    auto fail = [&f](const std::string& why) {
        if (f.error.empty()) f.error = why;
    };
    // Encoding checks run on the raw text, before any line is split.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) fail("byte order mark");
    if (!validutf8(text)) fail("not UTF-8");
    if (text.find('\r') != std::string::npos) fail("carriage return");
    std::vector<std::string> lines = splitlines(text);
    size_t i = 0;
    const std::regex header("#([A-Z0-9]+):(.*)");
    // Headers are the leading run of lines starting with '#'; the first empty line or line with
    // another first character ends the run, and the body loop continues from that same index.
    for (; i < lines.size() && !lines[i].empty() && lines[i][0] == '#'; ++i) {
        std::smatch m;
        if (!std::regex_match(lines[i], m, header)) {
            fail("bad header " + lines[i]);
            continue;
        }
        if (i == 0 && m[1] != "VERSION") fail("#VERSION is not first");
        if (f.head.count(m[1])) fail("header twice: " + lines[i]);
        f.head[m[1]] = m[2];
    }
    // operator[] inserts an empty value for a missing key, so a missing header and an empty one
    // fail alike, here and in the checks below.
    for (const char* need : {"VERSION", "TITLE", "ARTIST", "MP3", "BPM"})
        if (f.head[need].empty()) fail(std::string("no #") + need);
    if (f.head["VERSION"] != "1.0.0") fail("version " + f.head["VERSION"]);
    if (!std::regex_match(f.head["BPM"], std::regex("[0-9]+([.,][0-9]+)?"))) fail("bad #BPM");
    // #GAP is checked like #BPM, so a file with no #GAP fails because the empty value doesn't
    // match the pattern.
    if (!std::regex_match(f.head["GAP"], std::regex("[0-9]+([.,][0-9]+)?"))) fail("bad #GAP");
    // Accepts ',' or '.' as the decimal mark: "12,5" becomes 12.5.
    auto num = [](std::string s) {
        std::replace(s.begin(), s.end(), ',', '.');
        return std::strtod(s.c_str(), nullptr);
    };
    f.bpm = num(f.head["BPM"]);
    f.gap = num(f.head["GAP"]);
    // A note is type, start beat, length, signed pitch and non-empty text, each after one space; a
    // phrase end is '-' and one beat.
    const std::regex note("([:*FRG]) ([0-9]+) ([0-9]+) (-?[0-9]+) (.+)"), phrase("- ([0-9]+)");
    bool ended = false;
    for (; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        std::smatch m;
        // Any line after 'E', even an empty one, fails and stops the loop.
        if (ended) {
            fail("text after E");
            break;
        }
        Cusline u;
        if (l == "E") {
            u.type = 'E';
            ended = true;
        } else if (std::regex_match(l, m, note)) {
            u.type = m[1].str()[0];
            u.start = std::stol(m[2]);
            u.len = std::stol(m[3]);
            u.pitch = std::stol(m[4]);
            u.text = m[5];
        } else if (std::regex_match(l, m, phrase)) {
            u.type = '-';
            u.start = std::stol(m[1]);
        } else {
            fail("bad line " + l);
            continue;
        }
        f.body.push_back(u);
    }
    if (!ended) fail("no E at the end");
    // Notes in order and apart; a phrase ends between two notes, never twice in a row.
    long end = -1;
    // end is the beat where the last note stops: a note at beat 10 with length 4 sets it to 14, so
    // a later note or phrase end before beat 14 fails. Phrase ends don't move it.
    const Cusline* prev = nullptr;
    bool anynote = false;
    for (const Cusline& u : f.body) {
        if (u.type == '-') {
            if (!anynote) fail("phrase end before the first note");
            if (prev && prev->type == '-') fail("two phrase ends in a row");
            if (u.start < end) fail("phrase end inside a note");
        } else if (u.type != 'E') {
            if (u.start < end) fail("notes overlap at beat " + std::to_string(u.start));
            if (prev && prev->type == '-' && u.start < prev->start) fail("note before its phrase end");
            end = u.start + u.len;
            anynote = true;
        }
        prev = &u;
    }
    return f;
}

// Gathers note-on and note-off events of one channel from every track; a note-on with velocity 0
// counts as an off.
std::vector<Cmidnote> channotes(const Cmidfil& mf, int chan) {
    struct Cev {
        uint32_t tick;
        bool on;
        int key;
    };
    std::vector<Cev> evs;
    for (const auto& t : mf.tracks)
        for (const auto& e : t->evs)
            if (e->kind() == evchan && e->chan() == chan && (e->cmd() == 8 || e->cmd() == 9))
                evs.push_back({static_cast<uint32_t>(e->time), e->cmd() == 9 && e->data2() > 0, e->data1()});
    // At one tick, offs sort before ons, so a key released and struck again on that tick closes
    // the old note before opening the new one.
    std::stable_sort(evs.begin(), evs.end(), [](const Cev& a, const Cev& b) {
        return a.tick != b.tick ? a.tick < b.tick : (!a.on && b.on);
    });
    std::vector<Cmidnote> notes;
    // One queue of open note indices per key; an off closes the oldest open note of that key
    // first.
    std::vector<std::vector<size_t>> open(128);
    for (const Cev& e : evs) {
        double t = ticktime(mf, e.tick);
        if (e.on) {
            open[e.key].push_back(notes.size());
            // off stays -1 if no matching off ever arrives.
            notes.push_back({t, -1, e.key});
        } else if (!open[e.key].empty()) {
            notes[open[e.key].front()].off = t;
            open[e.key].erase(open[e.key].begin());
        }
    }
    std::stable_sort(notes.begin(), notes.end(), [](const Cmidnote& a, const Cmidnote& b) { return a.on < b.on; });
    return notes;
}

// Walks the event list built from the file; a leading '/' or '\' mark is stripped first, then any
// text starting with '@' is skipped.
std::vector<std::string> timelinesyls(const Cmidfil& mf) {
    std::vector<std::string> v;
    Cevlist list = bldlist(mf);
    for (Cevnode* n = list.head; n; n = n->next) {
        if (!Clyrpag::issyll(n)) continue;
        std::string s = decodetext(rawtext(*n->ev));
        if (!s.empty() && (s[0] == '/' || s[0] == '\\')) s.erase(0, 1);
        if (!s.empty() && s[0] == '@') continue;
        v.push_back(s);
    }
    return v;
}

// Keeps every byte above a space except '/', '\' and 0x7f, so UTF-8 letters survive while spaces,
// control bytes and line marks go.
std::string letters(const std::string& s) {
    std::string o;
    for (unsigned char c : s)
        if (c > ' ' && c != '/' && c != '\\' && c != 0x7f) o += char(c);
    return o;
}

std::string lyrictext(const std::string& fmt, const std::string& file) {
    std::string text = readtext(file), out;
    std::vector<std::string> lines = splitlines(text);
    // Drops whole tag lines such as "[ti:Song]" and removes each [mm:ss.xx] line stamp and
    // <mm:ss.xx> word stamp: "[00:01.00]<00:01.00>One <00:02.00>two" gives "One two".
    if (fmt == "lrc" || fmt == "elrc") {
        const std::regex tag("^\\[[a-z]+:.*\\]$"), stamp("\\[[0-9]+:[0-9]{2}\\.[0-9]{2}\\]"),
            word("<[0-9]+:[0-9]{2}\\.[0-9]{2}>");
        for (const std::string& l : lines) {
            if (std::regex_match(l, tag)) continue;
            out += std::regex_replace(std::regex_replace(l, stamp, ""), word, "") + "\n";
        }
    } else if (fmt == "ass") {
        for (const std::string& l : lines) {
            if (l.compare(0, 9, "Dialogue:") != 0) continue;
            size_t p = 0;
            // The text is what follows the ninth comma of a Dialogue line; {...} override blocks
            // are then removed from it.
            for (int k = 0; k < 9 && p != std::string::npos; ++k) p = l.find(',', p + 1);
            out += std::regex_replace(l.substr(p + 1), std::regex("\\{[^}]*\\}"), "") + "\n";
        }
    } else if (fmt == "srt") {
        const std::regex num("[0-9]+"), times("[0-9:,]+ --> [0-9:,]+");
        // Cue numbers and time lines are dropped; blank separator lines are kept, so each cue is
        // followed by an empty line.
        for (const std::string& l : lines)
            if (!std::regex_match(l, num) && !std::regex_match(l, times)) out += l + "\n";
    } else if (fmt == "ultrastar") {
        // Syllable texts are joined with no separator and no newlines; '~' texts are skipped.
        for (const Cusline& u : parseus(text).body)
            if (u.type != '-' && u.type != 'E' && u.text != "~") out += u.text;
    } else {
        out = text;
    }
    return out;
}

std::string readtext(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool validutf8(const std::string& s) { return isutf8(s.data(), s.size()); }

// POSIX single quoting: each ' becomes '\'' inside the quotes, so it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string o = "'";
    for (char c : s) o += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return o + "'";
}

// Runs the command in a subshell with its output and errors sent to two files in a temporary
// folder, read back afterwards; returns the exit status, or -1 when the shell did not exit
// normally.
int shell(const std::string& cmd, std::string* out, std::string* err) {
    Ctmpdir d;
    std::string o = d.file("out"), e = d.file("err");
    int rc = std::system(("(" + cmd + ") >" + quote(o) + " 2>" + quote(e)).c_str());
    if (out) *out = readtext(o);
    if (err) *err = readtext(e);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Collects each track's events with absolute ticks, then sorts them and writes them as deltas.
std::vector<unsigned char> fixbytes(const Cfixsong& s) {
    struct Cev {
        uint32_t tick;
        int order;  // offs before ons at one tick
        std::vector<uint8_t> bytes;
    };
    // order ranks events on one tick: track names and note offs 0, note ons, tags and tempos 1,
    // lyrics 2, so a syllable follows the note-on it sits on.
    std::vector<Cev> tr[3];
    // Meta event: 0xff, type, length as a variable-length quantity, then the bytes.
    auto meta = [](uint8_t type, const std::string& d) {
        std::vector<uint8_t> b = {0xff, type};
        std::vector<uint8_t> len;
        Cmidiwriter::putvlq(len, static_cast<uint32_t>(d.size()));
        b.insert(b.end(), len.begin(), len.end());
        b.insert(b.end(), d.begin(), d.end());
        return b;
    };
    for (size_t k = 0; k < s.names.size() && k < 3; ++k)
        if (!s.names[k].empty()) tr[k].push_back({0, 0, meta(3, s.names[k])});
    for (const auto& t : s.tags) tr[0].push_back({0, 1, meta(1, t)});
    // The tempo is three bytes big-endian: 500000 µs per quarter gives 0x07 0xA1 0x20.
    for (const auto& t : s.tempos)
        tr[0].push_back({t.first, 1, {0xff, 0x51, 3, uint8_t(t.second >> 16), uint8_t(t.second >> 8), uint8_t(t.second)}});
    for (const auto& l : s.lyrics) tr[1].push_back({l.first, 2, meta(s.lyrtype, l.second)});
    for (const Cfixnote& n : s.notes) {
        // Notes on a lyric channel go to track 1 beside the syllables, all others to track 2;
        // velocity is always 100 and the off lands at tick + len.
        int k = std::find(s.lyrchans.begin(), s.lyrchans.end(), n.chan) != s.lyrchans.end() ? 1 : 2;
        tr[k].push_back({n.tick, 1, {uint8_t(0x90 | n.chan), uint8_t(n.key), 100}});
        tr[k].push_back({n.tick + n.len, 0, {uint8_t(0x80 | n.chan), uint8_t(n.key), 0}});
    }
    Cmidiwriter w(480);
    for (auto& t : tr) {
        std::stable_sort(t.begin(), t.end(), [](const Cev& a, const Cev& b) {
            return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
        });
        w.track();
        uint32_t at = 0;
        for (const Cev& e : t) {
            // Delta from the previous event; sorting first keeps each delta non-negative.
            w.event(e.tick - at, e.bytes);
            at = e.tick;
        }
        w.endtrack();
    }
    return w.bytes();
}
