/*
 * Holds a song's syllables as placed on its melody's notes, edits them one undoable step at a
 * time, and produces the MIDI bytes to save. open keeps the file's raw bytes in original and turns
 * its own lyrics, if any, into cur, with a copy kept in base; place instead syncs plain text onto
 * a copy of the song with its words stripped. Every editing method hands the state from before its
 * change to push or keep, which stores cur and the melody pointer in history and empties future;
 * undo and redo move steps between those two stacks. bytes returns original unchanged while cur
 * still matches base, and otherwise rebuilds the file from the stripped tracks and the current
 * syllables.
 */
#include "sync/lyredit.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "export/export.h"
#include "midi/midfil.h"
#include "sync/syllab.h"

namespace {

// Reads a MIDI variable-length quantity: seven bits per byte, most significant group first, with a
// set top bit meaning more bytes follow. At most four bytes (28 bits) are read. It returns false
// when the data ends, or when a fourth byte still has its top bit set. Example: 0x81 0x00 gives (1
// << 7) | 0 = 128.
bool vlq(const std::string& b, size_t& p, size_t end, uint32_t& v) {
    v = 0;
    for (int k = 0; k < 4; ++k) {
        if (p >= end) return false;
        const uint8_t c = uint8_t(b[p++]);
        v = (v << 7) | (c & 0x7F);
        if (!(c & 0x80)) return true;
    }
    return false;
}

// Writes v in the same form. The low seven bits go into t first with no continuation bit, and each
// higher group gets 0x80; t is then emitted backwards so the highest group leads. Example: 128
// fills t with {0x00, 0x81} and writes 0x81 0x00; v = 0 writes a single zero byte.
void putvlq(std::string& o, uint32_t v) {
    char t[5];
    int n = 0;
    t[n++] = char(v & 0x7F);
    while (v >>= 7) t[n++] = char(0x80 | (v & 0x7F));
    while (n) o += t[--n];
}

// One track's events without meta 1 and 5; false when the track cannot be walked. keepstart keeps
// the texts at its very start that are no tag lines (credits, copyright notices).
bool striptrack(const std::string& b, size_t p, size_t end, std::string& out, bool keepstart) {
    // Delta time of dropped events, added to the next kept event so that each kept event stays at
    // its absolute tick.
    uint32_t carry = 0;
    // Absolute tick, used only to recognise texts at the very start of the track.
    uint64_t at = 0;
    // Running status: the last channel status byte, reused when an event begins with a data byte.
    uint8_t run = 0;
    while (p < end) {
        uint32_t d;
        if (!vlq(b, p, end, d)) return false;
        at += d;
        const size_t start = p;
        if (p >= end) return false;
        const uint8_t s = uint8_t(b[p]);
        if (s == 0xFF) {
            if (p + 2 > end) return false;
            const uint8_t type = uint8_t(b[p + 1]);
            p += 2;
            uint32_t n;
            if (!vlq(b, p, end, n) || n > end - p) return false;
            // A text event survives only at tick 0, only when non-empty, and only when it does not
            // begin with '@', '/' or '\\'.
            const bool keep = keepstart && type == 1 && at == 0 && n > 0 && b[p] != '@' && b[p] != '/' && b[p] != '\\';
            p += n;
            // Other text and lyric events are dropped and their delta is carried; every other meta
            // event, end of track included, is copied.
            if ((type == 1 || type == 5) && !keep) {
                carry += d;
                continue;
            }
        } else if (s == 0xF0 || s == 0xF7) {
            // Sysex events: a length follows the status byte.
            ++p;
            uint32_t n;
            if (!vlq(b, p, end, n) || n > end - p) return false;
            p += n;
        } else {
            // A status byte sets running status; a data byte reuses it. With no earlier status the
            // track cannot be walked.
            if (s & 0x80) {
                run = s;
                ++p;
            }
            if (!run) return false;
            // Program change (0xC) and channel pressure (0xD) carry one data byte; every other
            // channel message carries two.
            p += (run >> 4) == 0xC || (run >> 4) == 0xD ? 1 : 2;
            if (p > end) return false;
        }
        // The kept event's delta absorbs the dropped deltas, and its bytes from start onward are
        // copied as they were.
        putvlq(out, d + carry);
        carry = 0;
        out.append(b, start, p - start);
    }
    return true;
}

// Copies the header chunk unchanged and rewrites each MTrk chunk through striptrack with a new
// length. It returns mid as it is when no MThd is found or the header length runs past the end.
// Bytes before MThd are not copied.
std::string strip(const std::string& mid, bool keep, long lyrtrack) {
    size_t at = mid.find("MThd");
    // 14 bytes: "MThd", a four-byte length and the six bytes of a MIDI header.
    if (at == std::string::npos || mid.size() < at + 14) return mid;
    const auto be32 = [&mid](size_t p) {
        return uint32_t(uint8_t(mid[p])) << 24 | uint32_t(uint8_t(mid[p + 1])) << 16 | uint32_t(uint8_t(mid[p + 2])) << 8 |
               uint32_t(uint8_t(mid[p + 3]));
    };
    const uint32_t hl = be32(at + 4);
    if (hl > mid.size() - at - 8) return mid;
    std::string out = mid.substr(at, 8 + hl);
    size_t p = at + 8 + hl;
    // track counts MTrk chunks from 0 and is compared with lyrtrack.
    for (long track = 0; p + 8 <= mid.size(); ++track) {
        const uint32_t n = be32(p + 4);
        // A chunk that is not MTrk, or whose length overruns the data, ends the walk; it and
        // everything after it are copied as they are.
        if (n > mid.size() - p - 8 || mid.compare(p, 4, "MTrk") != 0) {
            out += mid.substr(p);
            break;
        }
        std::string body;
        // The lyrics track never keeps its start texts. A track that cannot be walked keeps its
        // whole body, words included.
        if (!striptrack(mid, p + 8, p + 8 + n, body, keep && track != lyrtrack)) body = mid.substr(p + 8, n);
        // The length is written anew, big-endian, since stripping shrinks the body.
        const uint32_t m = uint32_t(body.size());
        out += "MTrk";
        out += char(m >> 24);
        out += char(m >> 16);
        out += char(m >> 8);
        out += char(m);
        out += body;
        p += 8 + n;
    }
    return out;
}

}  // namespace

std::string stripwords(const std::string& mid) { return strip(mid, false, -1); }
// lyrtrack -1 matches no track, so start texts survive on every track.
std::string stripwords(const std::string& mid, long lyrtrack) { return strip(mid, true, lyrtrack); }

// The whole file is read and parsed before any member is touched, so a failed open leaves the
// previous song loaded.
bool Clyredit::open(const std::string& path, std::string& err) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        err = path + ": cannot be opened";
        return false;
    }
    std::string b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    Cmidfil mf(path);
    if (!mf.rdmidi(reinterpret_cast<const uint8_t*>(b.data()), b.size())) {
        err = path + ": " + (mf.rdproblem().empty() ? "the MIDI file is damaged" : mf.rdproblem());
        return false;
    }
    file = path;
    original = std::move(b);
    // lyrtrack is -1 when mf.lyrtyp is zero.
    lyrtrack = mf.lyrtyp ? long(mf.lyrtrk) : -1;
    // The undo and redo steps belonged to the previous song.
    history.clear();
    future.clear();
    cur.clear();
    base.clear();
    Cxlyrics lyr = readlyrics(mf);
    tags = Cwordtags{};
    tags.title = lyr.title;
    tags.artist = lyr.tagged ? lyr.artist : "";
    tags.language = lyr.language;
    // The file's own tag lines (credits, copyright, version) go into the new Words track as they were.
    for (const auto& t : mf.tracks)
        for (const auto& e : t->evs)
            if (e->kind() == evmeta && e->metatyp() == metatext && e->len() > 1 && e->data()[0] == '@')
                tags.own.emplace_back(reinterpret_cast<const char*>(e->data()), e->len());
    // Without lyrics, the first tune found becomes the melody, or an empty one if there is none.
    // cur and base stay empty, so edited() is false until words are placed.
    if (lyr.empty()) {
        std::vector<Cmelody> t = tunes(mf);
        mel = std::make_shared<Cmelody>(t.empty() ? Cmelody{} : t.front());
        return true;
    }
    Cmelody m = findmelody(mf, lyr);
    // When the melody matched to the lyrics does not fit, the first tune found for that many
    // syllables replaces it, if there is one.
    if (!m.fits()) {
        std::vector<Cmelody> t = tunes(mf, lyr.count());
        if (!t.empty()) m = t.front();
    }
    mel = std::make_shared<Cmelody>(std::move(m));
    // A line's first syllable starts a line, and starts a paragraph when its line does. A syllable
    // starts a word at the start of a line or when the syllable before it ends in a space.
    // Example: "hel", "lo ", "world" get word flags true, false, true.
    for (size_t l = 0; l < lyr.lines.size(); ++l)
        for (size_t k = 0; k < lyr.lines[l].sylls.size(); ++k) {
            const Cxsyl& y = lyr.lines[l].sylls[k];
            Cplaced p;
            p.tick = y.tick;
            p.t = y.t;
            p.text = y.text;
            p.line = k == 0;
            p.para = k == 0 && lyr.lines[l].para;
            p.word = k == 0 || (!cur.empty() && !cur.back().text.empty() && cur.back().text.back() == ' ');
            p.lineno = l;
            cur.push_back(p);
        }
    // base is what edited() compares against; while cur matches it, bytes() writes original.
    base = cur;
    return true;
}

// Parses a copy of the song with every text and lyric event removed, so syncsong never meets the
// old words. The result becomes the new state as one undoable step; on failure nothing changes.
bool Clyredit::place(const std::string& text, const Csyncopts& o, std::string& err) {
    Cmidfil mf(file);
    const std::string song = stripwords(original);
    if (!mf.rdmidi(reinterpret_cast<const uint8_t*>(song.data()), song.size())) {
        err = file + ": the MIDI file is damaged";
        return false;
    }
    Csyncresult r;
    if (!syncsong(mf, text, o, r, err)) return false;
    push();
    cur = r.syls;
    mel = std::make_shared<Cmelody>(r.melody);
    // langenglish gives "" for a code it does not know.
    if (tags.language.empty()) tags.language = langenglish(r.lang);
    return true;
}

// A new string starts at each line flag; the first syllable opens one even without its flag. An
// empty cur gives no lines.
std::vector<std::string> Clyredit::lines() const {
    std::vector<std::string> out;
    for (const Cplaced& p : cur) {
        if (p.line || out.empty()) out.emplace_back();
        out.back() += p.text;
    }
    return out;
}

size_t Clyredit::lineof(size_t syl) const {
    size_t line = 0;
    for (size_t i = 1; i <= syl && i < cur.size(); ++i) line += cur[i].line;
    return line;
}

size_t Clyredit::linestart(size_t line) const {
    for (size_t i = 0, l = 0; i < cur.size(); ++i) {
        l += i > 0 && cur[i].line;
        if (l == line) return i;
    }
    return cur.size();
}

// Compares tick, text, line and para only; t, word and shared are not compared.
bool samewords(const std::vector<Cplaced>& a, const std::vector<Cplaced>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].tick != b[i].tick || a[i].text != b[i].text || a[i].line != b[i].line || a[i].para != b[i].para)
            return false;
    return true;
}

bool Clyredit::edited() const { return !samewords(cur, base); }

void Clyredit::push() { keep({cur, mel}); }

// At maxsteps the oldest step is dropped. Any new step clears redo.
void Clyredit::keep(Cstep&& before) {
    if (history.size() >= maxsteps) history.erase(history.begin());
    history.push_back(std::move(before));
    future.clear();
}

bool Clyredit::undo() {
    if (history.empty()) return false;
    // The current state goes to future so that redo can bring it back. mel is a shared pointer, so
    // the melody itself is not copied.
    future.push_back({std::move(cur), mel});
    cur = std::move(history.back().syls);
    mel = history.back().mel;
    history.pop_back();
    return true;
}

bool Clyredit::redo() {
    if (future.empty()) return false;
    // Unlike keep, this leaves the remaining future steps in place.
    history.push_back({std::move(cur), mel});
    cur = std::move(future.back().syls);
    mel = future.back().mel;
    future.pop_back();
    return true;
}

// lower_bound finds the first note whose onset is at or after us; this expects notes sorted by
// onset. The result steps back one when it is past the end, or when the previous onset is strictly
// closer, so ties go to the later note. Example: onsets 0, 500, 1000 with us 700 give j = 2, and
// 200 < 300 makes it 1. No notes give 0, which equals notes().size().
size_t Clyredit::nearest(double us) const {
    const auto& v = mel->notes;
    if (v.empty()) return 0;
    auto it = std::lower_bound(v.begin(), v.end(), us, [](const Cmelnote& n, double x) { return n.on < x; });
    size_t j = size_t(it - v.begin());
    if (j == v.size() || (j > 0 && us - v[j - 1].on < v[j].on - us)) --j;
    return j;
}

// An exact tick match comes from a binary search on tick; otherwise the note nearest the
// syllable's time is used.
size_t Clyredit::noteof(size_t syl) const {
    const auto& v = mel->notes;
    if (syl >= cur.size() || v.empty()) return v.size();
    auto it = std::lower_bound(v.begin(), v.end(), cur[syl].tick, [](const Cmelnote& n, uint32_t t) { return n.tick < t; });
    if (it != v.end() && it->tick == cur[syl].tick) return size_t(it - v.begin());
    return nearest(cur[syl].t);
}

// upper_bound finds the first syllable starting after us, which expects syllables sorted by t; the
// one before it is being sung. Example: t 0, 1000, 2000 with us 1000 give 1.
long Clyredit::sungat(double us) const {
    auto it = std::upper_bound(cur.begin(), cur.end(), us, [](double x, const Cplaced& p) { return x < p.t; });
    return long(it - cur.begin()) - 1;
}

// The note's tick must lie between the neighbours' ticks, bounds included, so syllables stay in
// order but may share a tick. Moving a syllable to the tick it already has records no step.
bool Clyredit::move(size_t syl, size_t note) {
    if (syl >= cur.size() || note >= mel->notes.size()) return false;
    const Cmelnote& n = mel->notes[note];
    if ((syl > 0 && n.tick < cur[syl - 1].tick) || (syl + 1 < cur.size() && n.tick > cur[syl + 1].tick)) return false;
    if (cur[syl].tick == n.tick) return false;
    push();
    cur[syl].tick = n.tick;
    cur[syl].t = n.on;
    cur[syl].shared = false;
    return true;
}

bool Clyredit::split(size_t syl, size_t at) {
    if (syl >= cur.size()) return false;
    const std::string& t = cur[syl].text;
    // Not inside a character, no half of spaces alone, and none that begins with the space that ends a word.
    if (at == 0 || at >= t.size() || (uint8_t(t[at]) & 0xC0) == 0x80 || t[at] == ' ') return false;
    // Each half must hold a character other than a space.
    if (t.find_first_not_of(' ') >= at || t.find_first_not_of(' ', at) == std::string::npos) return false;
    push();
    Cplaced b = cur[syl];
    b.text = t.substr(at);
    // The second half starts a new word only when the first half ends with a space, as in "a b"
    // split at 2.
    b.word = t[at - 1] == ' ';
    // The first half keeps the line and paragraph flags.
    b.line = b.para = false;
    cur[syl].text.erase(at);
    // The second half on the next note before the following syllable, if there is one.
    const uint32_t upto = syl + 1 < cur.size() ? cur[syl + 1].tick : UINT32_MAX;
    // When no note lies strictly between the syllable and the next one, the second half shares the
    // first half's tick and time.
    for (const Cmelnote& n : mel->notes)
        if (n.tick > b.tick && n.tick < upto) {
            b.tick = n.tick;
            b.t = n.on;
            break;
        }
    cur.insert(cur.begin() + long(syl) + 1, b);
    return true;
}

// Refuses when the next syllable starts a line, so that no break is lost. The joined syllable
// keeps the first one's tick and flags.
bool Clyredit::join(size_t syl) {
    if (syl + 1 >= cur.size() || cur[syl + 1].line) return false;
    push();
    cur[syl].text += cur[syl + 1].text;
    cur.erase(cur.begin() + long(syl) + 1);
    return true;
}

// syl must be at least 1, because cur[syl - 1] is read; callers check this. Setting a break trims
// trailing spaces from the previous syllable ("you " becomes "you"). Clearing a break puts one
// space back when syl starts a word.
void Clyredit::setbreak(size_t syl, bool on) {
    cur[syl].line = on;
    // para is cleared either way; moveline restores it.
    cur[syl].para = false;
    std::string& prev = cur[syl - 1].text;
    if (on) {
        // A line ends without the space that parted the words; a syllable of spaces alone stays.
        const size_t end = prev.find_last_not_of(' ');
        if (end != std::string::npos) prev.erase(end + 1);
    } else if (cur[syl].word && !prev.empty() && prev.back() != ' ') {
        prev += ' ';
    }
}

bool Clyredit::breakline(size_t syl) {
    if (syl == 0 || syl >= cur.size()) return false;
    push();
    setbreak(syl, !cur[syl].line);
    return true;
}

bool Clyredit::moveline(size_t from, size_t to) {
    // from must start a line and to must not.
    if (from == 0 || from >= cur.size() || to == 0 || to >= cur.size() || !cur[from].line || cur[to].line) return false;
    // Within the two lines the break parts: never onto or past another break.
    for (size_t k = std::min(from, to) + 1; k < std::max(from, to); ++k)
        if (cur[k].line) return false;
    push();
    // Saved because setbreak clears para.
    const bool para = cur[from].para;
    setbreak(from, false);
    setbreak(to, true);
    cur[to].para = para;
    return true;
}

// Tapping can reject the note, and can then move later syllables. An undo step is recorded only
// when the words actually changed; otherwise it still returns true.
bool Clyredit::tap(size_t syl, double us) {
    const auto& v = mel->notes;
    if (syl >= cur.size() || v.empty()) return false;
    const auto after = [&v](uint32_t tick) {
        return size_t(std::upper_bound(v.begin(), v.end(), tick, [](uint32_t t, const Cmelnote& n) { return t < n.tick; }) -
                      v.begin());
    };
    size_t j = nearest(us);
    // A note at or before the previous syllable's tick is replaced by the first note after that
    // tick.
    if (syl > 0 && v[j].tick <= cur[syl - 1].tick) {
        // Tapped at or before the syllable before it: the next note after that one.
        j = after(cur[syl - 1].tick);
        if (j == v.size()) return false;
    }
    // A copy of the state from before the change, kept so that a step is recorded only when
    // something changed.
    std::vector<Cplaced> was = cur;
    const auto put = [this](size_t k, const Cmelnote& n) {
        cur[k].tick = n.tick;
        cur[k].t = n.on;
        cur[k].shared = false;
    };
    put(syl, v[j]);
    // Each later syllable now at or before its predecessor moves to the first note after the
    // predecessor, and the loop stops at the first one still later. When notes run out, a syllable
    // shares its predecessor's tick and time and is marked shared.
    for (size_t k = syl + 1; k < cur.size() && cur[k].tick <= cur[k - 1].tick; ++k) {
        const size_t n = after(cur[k - 1].tick);
        if (n == v.size()) {
            cur[k].tick = cur[k - 1].tick;
            cur[k].t = cur[k - 1].t;
            cur[k].shared = true;
        } else {
            put(k, v[n]);
        }
    }
    if (!samewords(was, cur)) keep({std::move(was), mel});
    return true;
}

bool Clyredit::bytes(std::string& out, std::string& err) const {
    // The file's own words are written back as the file had them.
    if (!edited()) {
        out = original;
        return true;
    }
    Csyncresult r;
    r.syls = cur;
    std::vector<std::string> notes;
    // Old words are stripped, but the start texts of the other tracks remain; karbytes then adds
    // the new Words track with tags.
    if (!karbytes(stripwords(original, lyrtrack), r, tags, out, notes, err)) {
        err = file + ": " + err;
        return false;
    }
    return true;
}

// The bytes are built first, so no file is written when building fails.
bool Clyredit::save(const std::string& out, std::string& err) const {
    std::string b;
    if (!bytes(b, err)) return false;
    return wrtextfile(out, b, err);
}
