/*
 * Writes a song as the bytes of a format 1 Standard MIDI File, and newkarmidi and karmidi turn
 * those bytes into a Cmidfil. Each track is first gathered as Cev events. chunk then sorts them
 * and writes them with delta times and an end-of-track event. karfile writes the header, a
 * conductor track of tempo and 4/4 time, one melody track or two for a duet, then the Words and
 * Lyrics tracks.
 */
#include "song/karwr.h"

#include <algorithm>
#include <cmath>

#include "midi/midfil.h"

namespace {

// Writes the most significant 7 bits first, with the high bit on every byte but the last. The low
// group is stored first, unflagged, and the bytes are emitted backwards: 200 gives b = {0x48,
// 0x81}, written 0x81 0x48.
void vlq(std::string& o, uint32_t v) {
    char b[5];
    int n = 0;
    b[n++] = char(v & 0x7F);
    while (v >>= 7) b[n++] = char(0x80 | (v & 0x7F));
    while (n) o += b[--n];
}

// wordstrack and lyricstrack number events in the order they are pushed, so tag lines stay ahead
// of a syllable at tick 0. karfile gives offs 2 and ons 3, so a repeated key is released before it
// is struck again.
struct Cev {
    uint32_t tick;
    int order;  // at one tick: offs before ons, texts before notes
    std::string bytes;
};

std::string meta(int type, const std::string& text) {
    // Type 1 is text, 3 is a track name and 5 is a lyric; no delta time is included.
    std::string o;
    o += char(0xFF);
    o += char(type);
    vlq(o, uint32_t(text.size()));
    return o + text;
}

std::string chunk(std::vector<Cev> evs) {
    // Sorting first keeps every delta non-negative; the length field is written big-endian.
    std::stable_sort(evs.begin(), evs.end(), [](const Cev& a, const Cev& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    });
    std::string body;
    uint32_t now = 0;
    for (const Cev& e : evs) {
        vlq(body, e.tick - now);
        now = e.tick;
        body += e.bytes;
    }
    body += std::string("\x00\xFF\x2F\x00", 4);
    std::string o = "MTrk";
    const uint32_t n = uint32_t(body.size());
    o += char(n >> 24);
    o += char(n >> 16);
    o += char(n >> 8);
    o += char(n);
    return o + body;
}

// Karaoke text events hold no line breaks or marks of their own.
std::string clean(const std::string& t) {
    std::string o;
    for (char c : t)
        if (c != '\r' && c != '\n' && c != '/' && c != '\\' && c != '\0') o += c;
    return o;
}

}  // namespace

std::string langtag(const std::string& language) {
    // Takes the letters among the first four characters and upper-cases them by clearing bit 0x20:
    // "English" gives "ENGL" and "Old English" gives "OLD". Fewer than three letters gives none.
    if (language.size() < 3) return "";
    std::string t;
    for (char c : language.substr(0, 4))
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) t += char(c & ~0x20);
    return t.size() >= 3 ? t : "";
}

std::string wordstrack(const std::vector<Cwordsyl>& sylls, const Cwordtags& tags) {
    std::vector<Cev> evs;
    int k = 0;
    evs.push_back({0, k++, meta(3, "Words")});
    if (!tags.own.empty()) {
        // The file's own tag lines replace the default block; "@L" is added only when none of them
        // starts with it.
        bool lang = false;
        for (const std::string& o : tags.own) {
            evs.push_back({0, k++, meta(1, o)});
            lang = lang || o.compare(0, 2, "@L") == 0;
        }
        if (std::string l = langtag(tags.language); !lang && !l.empty()) evs.push_back({0, k++, meta(1, "@L" + l)});
    } else {
        evs.push_back({0, k++, meta(1, "@KMIDI KARAOKE FILE")});
        evs.push_back({0, k++, meta(1, "@V0100")});
        if (std::string l = langtag(tags.language); !l.empty()) evs.push_back({0, k++, meta(1, "@L" + l)});
        if (!tags.title.empty()) evs.push_back({0, k++, meta(1, "@T" + clean(tags.title))});
        if (!tags.artist.empty()) evs.push_back({0, k++, meta(1, "@T" + clean(tags.artist))});
        if (!tags.info.empty()) evs.push_back({0, k++, meta(1, "@I" + clean(tags.info))});
    }
    bool first = true;
    for (const Cwordsyl& y : sylls) {
        std::string t = clean(y.text);
        // The first line needs no mark: a player starts on a fresh page.
        std::string mark = first ? "" : y.para ? "\\" : y.line ? "/" : "";
        first = false;
        evs.push_back({y.tick, k++, meta(1, mark + t)});
    }
    return chunk(std::move(evs));
}

std::string lyricstrack(const std::vector<Cwordsyl>& sylls) {
    std::vector<Cev> evs;
    int k = 0;
    evs.push_back({0, k++, meta(3, "Lyrics")});
    for (const Cwordsyl& y : sylls) evs.push_back({y.tick, k++, meta(5, clean(y.text))});
    return chunk(std::move(evs));
}

std::string karfile(const Csong& s) {
    // Ticks: the UltraStar beat keeps its grid (a quarter note holds four beats), else 1 ms.
    uint32_t tempo = 500000, division = 500;
    // The tempo meta holds three bytes, hence the clamp. At 300 bpm a quarter is 200000 µs and a
    // tick about 416.7 µs; the default 500000 µs over 500 ticks is 1 ms a tick.
    if (s.bpm > 0) {
        double t = 60e6 / s.bpm;
        tempo = uint32_t(std::clamp(std::lround(t), 1L, 0xFFFFFFL));
        division = 480;
    }
    const double tickus = double(tempo) / double(division);
    auto tick = [tickus](double us) { return uint32_t(std::max(0.0, std::round(us / tickus))); };

    std::string file = "MThd";
    file += std::string("\x00\x00\x00\x06\x00\x01", 6);
    const bool duet = std::any_of(s.noteparts.begin(), s.noteparts.end(), [](int p) { return p == 2; });
    // Conductor, Words and Lyrics, plus a melody track when there are notes and another for a
    // duet.
    const uint16_t ntracks = uint16_t(3 + (s.notes.empty() ? 0 : 1) + (duet ? 1 : 0));
    file += char(ntracks >> 8);
    file += char(ntracks);
    file += char(division >> 8);
    file += char(division);

    std::vector<Cev> conductor;
    conductor.push_back({0, 0, meta(3, clean(s.lyr.title))});
    std::string tm = "\xFF\x51\x03";
    tm += char(tempo >> 16);
    tm += char(tempo >> 8);
    tm += char(tempo);
    conductor.push_back({0, 1, tm});
    conductor.push_back({0, 2, std::string("\xFF\x58\x04\x04\x02\x18\x08", 7)});
    file += chunk(std::move(conductor));

    for (int part = 1; part <= (duet ? 2 : 1) && !s.notes.empty(); ++part) {
        const int ch = part - 1;
        std::vector<Cev> evs;
        evs.push_back({0, 0, meta(3, duet ? "Melody " + std::to_string(part) : std::string("Melody"))});
        std::string pc;
        pc += char(0xC0 | ch);
        pc += char(53);  // Voice Oohs: the line as a singer would carry it
        evs.push_back({0, 1, pc});
        for (size_t i = 0; i < s.notes.size(); ++i) {
            const Csung& n = s.notes[i];
            const int p = i < s.noteparts.size() ? s.noteparts[i] : 0;
            // In a duet, part 0 notes join part 1; without a duet, every non-freestyle note goes
            // to the single track.
            if (n.kind == sungfree || (duet ? p != part && !(p == 0 && part == 1) : false)) continue;
            // Each note is at least one tick long, so a note that rounds to zero length still
            // sounds.
            uint32_t on = tick(n.start), off = std::max(on + 1, tick(n.end));
            std::string b;
            b += char(0x90 | ch);
            b += char(std::clamp(n.key, 0, 127));
            b += char(100);
            evs.push_back({on, 3, b});
            b[0] = char(0x80 | ch);
            b[2] = char(64);
            evs.push_back({off, 2, b});
        }
        file += chunk(std::move(evs));
    }

    std::vector<Cwordsyl> sylls;
    for (const Cxline& l : s.lyr.lines)
        for (size_t i = 0; i < l.sylls.size(); ++i)
            sylls.push_back({tick(l.sylls[i].t), l.sylls[i].text, i == 0, i == 0 && l.para});
    Cwordtags tags;
    tags.title = s.lyr.title;
    if (s.lyr.tagged) tags.artist = s.lyr.artist;
    tags.language = s.lyr.language;
    file += wordstrack(sylls, tags);
    file += lyricstrack(sylls);
    return file;
}

std::unique_ptr<Cmidfil> newkarmidi(const Csong& s, std::string& err) {
    // The bytes are read back so hosts get the same Cmidfil as from a MIDI song; the texts are the
    // song's own, hence UTF-8.
    const std::string bytes = karfile(s);
    auto mf = std::make_unique<Cmidfil>(s.path);
    mf->encoding = "UTF-8";
    if (!mf->rdmidi(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) {
        err = s.path + ": the song's timeline could not be made (" + mf->rdproblem() + ")";
        return nullptr;
    }
    return mf;
}

std::shared_ptr<Cmidfil> karmidi(const Csong& s, std::string& err) {
    // The song's Cmidfil is shared, not rebuilt.
    if (s.mf) return s.mf;
    return newkarmidi(s, err);
}
