// The lyric exports read back: UltraStar notes against the song's own melody notes, every syllable
// once and in order in every format, FFmpeg reading the LRC and ASS files, and the melody finder's
// choices on small songs made for them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "export/export.h"
#include "exsupport.h"
#include "midi/midfil.h"
#include "midi/songtime.h"
#include "support/msgrec.h"
#include "support/tmpdir.h"
#include "support/worldsongs.h"
#include "text/faces.h"
#include "video/font.h"

namespace {

const char* const corpus[] = {
    "../../res/demo/demo.kar",
    "pedrolcl__dmidiplayer/examples__twinkle.kar",
    "fraigo__karaoke-player/assets__music__demo__Dont be Cruel.kar",
    "fraigo__karaoke-player/assets__music__demo__We Are The Champions.kar",
    "sempogi__PHP-Karaoke-Player/midi__HeyJude.kar",
    "sempogi__PHP-Karaoke-Player/midi__Eurythmics - Sweet Dreams (Are Made Of This).kar",
    "sempogi__PHP-Karaoke-Player/midi__Alphaville - Forever Young.kar",
    "robert-d-schultz__music-classification/data_raw__90s-2004__Shaggy - Angel.kar",
    "thetazzbot__singoutstrong-karaoke-player/singoutstrong__singoutstrong__samples__jingle_bells.kar",
};

// A leading "../../" (six characters) is replaced by the source directory, so
// "../../res/demo/demo.kar" becomes CANZIO_SRCDIR + "/res/demo/demo.kar"; every other path goes
// through datafile.
std::string songpath(const std::string& rel) {
    if (rel.compare(0, 6, "../../") == 0) return std::string(CANZIO_SRCDIR) + "/" + rel.substr(6);
    return datafile(rel);
}

// Returns null when rdmidi fails, which is why every caller asserts on the pointer before using
// it.
std::unique_ptr<Cmidfil> readsong(const std::string& path) {
    auto mf = std::make_unique<Cmidfil>(path);
    if (!mf->rdmidi()) return nullptr;
    return mf;
}

// Builds the fixture's bytes and parses them from memory; the name given to the constructor is the
// only file name involved, and a failed parse gives null.
std::unique_ptr<Cmidfil> fixsong(const Cfixsong& s) {
    auto b = fixbytes(s);
    auto mf = std::make_unique<Cmidfil>("fixture.kar");
    if (!mf->rdmidi(b.data(), b.size())) return nullptr;
    return mf;
}

// Totals for one song: how many pitched and how many freestyle notes were checked, and the largest
// deviation in µs seen across both kinds.
struct Ccheck {
    size_t pitched = 0, free = 0;
    double worst = 0;  // µs
};

// Every note of the UltraStar text, read back through #BPM and #GAP, against the channel's notes
// as the file holds them: a pitched note starts on a note-on of its key and ends where that note
// ends (or where the next note of the channel or of the file begins); a freestyle note starts on a
// syllable of the timeline.
Ccheck checkus(const Cmidfil& mf, int chan, const std::string& text) {
    Ccheck c;
    Cusfile f = parseus(text);
    EXPECT_EQ(f.error, "");
    // A channel of -1 means no melody, so the note list is empty and any pitched note fails;
    // callers pass -1 only when they expect every note to be freestyle.
    std::vector<Cmidnote> notes = chan >= 0 ? channotes(mf, chan) : std::vector<Cmidnote>{};
    std::vector<double> sylt;
    {
        // Syllable times are collected from the event list and turned from ticks into µs with
        // ticktime; the block ends the list's life once they are taken.
        Cevlist list = bldlist(mf);
        for (Cevnode* n = list.head; n; n = n->next)
            if (Clyrpag::issyll(n)) sylt.push_back(ticktime(mf, n->time));
    }
    // Line breaks and the end mark carry no time of their own; dropping them makes body[i + 1] the
    // next sung note, which nextstart relies on.
    std::vector<const Cusline*> body;
    for (const Cusline& u : f.body)
        if (u.type != '-' && u.type != 'E') body.push_back(&u);
    for (size_t i = 0; i < body.size(); ++i) {
        const Cusline& u = *body[i];
        const double start = f.time(u.start), end = f.time(u.start + u.len);
        const double nextstart = i + 1 < body.size() ? f.time(body[i + 1]->start) : 1e18;
        if (u.type == 'F') {
            ++c.free;
            double best = 1e18;
            // Nearest syllable by absolute distance; with no syllables at all best stays at 1e18
            // and the expectation fails.
            for (double t : sylt) best = std::min(best, std::fabs(t - start));
            EXPECT_LE(best, 5000) << "freestyle note at beat " << u.start << " is on no syllable";
            c.worst = std::max(c.worst, best);
            continue;
        }
        ++c.pitched;
        const Cmidnote* hit = nullptr;
        for (const Cmidnote& n : notes)
            if (std::fabs(n.on - start) <= 5000 && n.key == u.pitch + 60) {
                hit = &n;
                break;
            }
        if (!hit) {
            ADD_FAILURE() << "note '" << u.text << "' at beat " << u.start << " pitch " << u.pitch
                          << ": no such note in channel " << chan + 1;
            continue;
        }
        // The expected end is the earliest of the note's off, the next UltraStar note's start and
        // the first following channel note starting more than 1 ms later, then never before the
        // note's own start. E.g. on 1,000,000, off 1,400,000, next UltraStar note at 1,300,000,
        // next channel note at 1,250,000: want is 1,250,000.
        double want = std::min(hit->off, nextstart);
        for (const Cmidnote& n : notes)
            if (n.on > hit->on + 1000) {
                want = std::min(want, n.on);
                break;
            }
        want = std::max(want, hit->on);
        EXPECT_LE(std::fabs(end - want), 5000) << "note '" << u.text << "' at beat " << u.start;
        // Both start and end deviations feed the worst value printed in milliseconds.
        c.worst = std::max({c.worst, std::fabs(start - hit->on), std::fabs(end - want)});
    }
    return c;
}

TEST(UltraStar, NotesMatchTheMelodyOfRealSongs) {
    // One table row per song is printed, so the run shows channel, match share, tempo and timing
    // even when every expectation passes.
    std::printf("%-40s %4s %5s %8s %6s %5s %4s %8s\n", "song", "chan", "match", "bpm", "notes", "~", "F", "worst ms");
    for (const char* rel : corpus) {
        SCOPED_TRACE(rel);
        auto mf = readsong(songpath(rel));
        ASSERT_TRUE(mf) << rel;
        std::string text;
        Cxresult r = rendertext(*mf, xfmt::ultrastar, Cxopts{}, text);
        ASSERT_EQ(r.code, 0) << r.error;
        EXPECT_TRUE(r.melody.fits()) << meltext(r.melody);
        Ccheck c = checkus(*mf, r.melody.chan, text);
        EXPECT_GT(c.pitched, c.free);
        EXPECT_LE(r.grid.maxerr, usmaxerr);
        size_t extra = 0;
        // Syllables carried on over further notes show as "~" notes; these are counted for the "~"
        // column.
        for (const Cusline& u : parseus(text).body) extra += u.text == "~";
        std::string name = rel;
        // The file name after the last slash, cut to the 40-character column; with no slash rfind
        // gives npos, npos + 1 is 0 and the whole name stays.
        name = name.substr(name.rfind('/') + 1).substr(0, 40);
        std::printf("%-40s %4d %4.0f%% %8s %6zu %5zu %4zu %8.2f\n", name.c_str(), r.melody.chan + 1,
                    r.melody.share() * 100, r.grid.bpm.c_str(), c.pitched + c.free, extra, c.free, c.worst / 1000);
    }
}

TEST(Exports, EverySyllableOnceInOrderInEveryFormat) {
    Ctmpdir dir;
    // Four songs of the corpus by index; reordering the corpus changes which songs this covers.
    for (const char* rel : {corpus[0], corpus[1], corpus[2], corpus[5]}) {
        SCOPED_TRACE(rel);
        auto mf = readsong(songpath(rel));
        ASSERT_TRUE(mf);
        std::string want;
        // The expected text is every timeline syllable joined; letters() is applied to both sides,
        // so only what it keeps has to match.
        for (const std::string& s : timelinesyls(*mf)) want += s;
        ASSERT_FALSE(want.empty());
        for (const char* fmt : {"lrc", "elrc", "ass", "srt", "txt", "ultrastar"}) {
            xfmt f;
            ASSERT_TRUE(parsexfmt(fmt, f));
            std::string out = dir.file(std::string("out.") + fmt);
            Cxresult r = exportlyrics(*mf, f, out, Cxopts{});
            ASSERT_EQ(r.code, 0) << r.error;
            std::string got = lyrictext(fmt, out);
            EXPECT_EQ(letters(got), letters(want)) << fmt;
            // The karaoke marks and tags never reach the text.
            EXPECT_EQ(got.find_first_of("/\\@"), std::string::npos) << fmt << ": " << got;
            // The file as written must be valid UTF-8, not just the text lyrictext extracts.
            EXPECT_TRUE(validutf8(readtext(out))) << fmt;
        }
    }
}

// FFmpeg's readers take the files, one event per line.
TEST(Exports, FfmpegReadsLrcAndAss) {
    // Both tools are needed, and the test is skipped when either is missing.
    if (shell("command -v ffmpeg && command -v ffprobe") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    Ctmpdir dir;
    for (const char* rel : {corpus[0], corpus[2], corpus[4]}) {
        SCOPED_TRACE(rel);
        auto mf = readsong(songpath(rel));
        ASSERT_TRUE(mf);
        // One subtitle packet is expected per lyric line.
        size_t lines = readlyrics(*mf).lines.size();
        for (xfmt f : {xfmt::lrc, xfmt::elrc, xfmt::ass, xfmt::srt}) {
            // The + 1 drops the first character of xfmtext's string; the extra "e" for elrc keeps
            // its file apart from the LRC one.
            std::string out = dir.file(std::string("song") + (f == xfmt::elrc ? ".e" : ".") + (xfmtext(f) + 1));
            ASSERT_EQ(exportlyrics(*mf, f, out, Cxopts{}).code, 0);
            std::string err, packets;
            // The subtitle stream is transcoded to ASS into the null muxer; any error-level
            // message on stderr fails the format.
            EXPECT_EQ(shell("ffmpeg -nostdin -v error -i " + quote(out) + " -map 0 -c:s ass -f null -", nullptr, &err), 0);
            EXPECT_EQ(err, "") << xfmtname(f);
            ASSERT_EQ(shell("ffprobe -v error -show_packets -select_streams s:0 " + quote(out), &packets), 0);
            size_t n = 0;
            // Counts "[PACKET]" blocks in ffprobe's output; searching from p + 1 steps past the
            // one just found.
            for (size_t p = packets.find("[PACKET]"); p != std::string::npos; p = packets.find("[PACKET]", p + 1)) ++n;
            EXPECT_EQ(n, lines) << xfmtname(f);
        }
    }
}

// A melody on channel 2 in the lyrics' track: a syllable over two notes, one syllable with no note;
// a decoy on channel 1 that strikes with every other syllable. Tempo changes twice, to odd values.
Cfixsong melodysong() {
    Cfixsong s;
    s.tags = {"@KMIDI KARAOKE FILE", "@LSPAN", "@TCanci\xf3n de prueba", "@TLa Se\xf1ora"};
    // Tempo in µs per quarter; with 480 ticks a beat the changes fall on beats 4 and 8.
    s.tempos = {{0, 500000}, {1920, 612345}, {3840, 433333}};
    s.lyrchans = {1};
    // Every tick below is built from q, so the tempos and syllables assume 480 ticks a beat.
    const uint32_t q = 480;
    s.lyrics = {{q, "\\Ni"},      {q + 240, "\xf1o "},  {2 * q, "ca"},     {2 * q + 240, "f\xe9 "},
                {4 * q, "/lar"},  {5 * q, "go"},        {7 * q, "/li"},    {7 * q + 120, "bre "},
                {9 * q, "/fin"}};
    // Each note is tick, length, channel, key. "go" at 5q spans keys 69 and 67, the syllable over
    // two notes.
    s.notes = {{q, 240, 1, 64},          {q + 240, 240, 1, 66},   {2 * q, 240, 1, 67},      {2 * q + 240, 240, 1, 69},
               {4 * q, 480, 1, 71},      {5 * q, 240, 1, 69},     {5 * q + 240, 480, 1, 67}, {7 * q, 120, 1, 64},
               {7 * q + 120, 600, 1, 62}, {9 * q, 960, 1, 60}};
    // The decoy: key 48 on channel 1 at ticks 480, 1440, 2400, 3360 and 4320, one beat long each.
    for (uint32_t t = q; t < 10 * q; t += 2 * q) s.notes.push_back({t, q, 0, 48});
    return s;
}

TEST(Melody, SyllablesOverSeveralNotesFreestyleAndOverride) {
    Cfixsong s = melodysong();
    // "li" has no note of its own on the melody: it is sung free.
    s.notes.erase(s.notes.begin() + 7);
    auto mf = fixsong(s);
    ASSERT_TRUE(mf);
    Cxlyrics lyr = readlyrics(*mf);
    ASSERT_EQ(lyr.lines.size(), 4u);
    EXPECT_EQ(lyr.lines[0].text(), "Niño café ");
    Cmelody mel = findmelody(*mf, lyr);
    EXPECT_EQ(mel.chan, 1);
    // Eight of the nine syllables have a note, printed as 88 %.
    EXPECT_EQ(mel.matched, 8u);
    EXPECT_EQ(meltext(mel), "channel 2, 88 % of the syllables");

    std::string text;
    Cxresult r = rendertext(*mf, xfmt::ultrastar, Cxopts{}, text);
    ASSERT_EQ(r.code, 0);
    // With a fitting melody no note is raised for the user.
    EXPECT_TRUE(r.notes.empty());
    Cusfile f = parseus(text);
    EXPECT_EQ(f.error, "");
    EXPECT_EQ(f.head["TITLE"], "Canción de prueba");
    EXPECT_EQ(f.head["ARTIST"], "La Señora");
    EXPECT_EQ(f.head["LANGUAGE"], "Spanish");
    std::string kinds, texts;
    for (const Cusline& u : f.body) {
        kinds += u.type;
        if (u.type != '-' && u.type != 'E') texts += u.text + "|";
    }
    // Ni, ño, ca, fé, break, lar, go, the "~" for go's second note, break, li as freestyle, bre,
    // break, fin, end.
    EXPECT_EQ(kinds, "::::-:::-F:-:E");
    EXPECT_EQ(texts, "Ni|ño |ca|fé |lar|go|~|li|bre |fin|");
    Ccheck c = checkus(*mf, 1, text);
    EXPECT_EQ(c.free, 1u);
    EXPECT_LE(c.worst, 5000);

    // Forced onto the decoy, the syllables it misses are freestyle and the user is told.
    Cxopts o;
    o.melody = 0;
    r = rendertext(*mf, xfmt::ultrastar, o, text);
    EXPECT_EQ(r.melody.chan, 0);
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_NE(r.notes[0].find("poorly"), std::string::npos);
    // Only the expectations inside checkus run; its totals are not looked at.
    checkus(*mf, 0, text);
}

TEST(Melody, NoFittingMelodyGivesFreestyleNotes) {
    Cfixsong s = melodysong();
    // Ten beats (4800 ticks) moves every note past the last syllable at tick 4320.
    for (Cfixnote& n : s.notes) n.tick += 10 * 480;  // every note after the words: none near a syllable
    auto mf = fixsong(s);
    ASSERT_TRUE(mf);
    std::string text;
    Cxresult r = rendertext(*mf, xfmt::ultrastar, Cxopts{}, text);
    ASSERT_EQ(r.code, 0);
    EXPECT_FALSE(r.melody.fits());
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_NE(r.notes[0].find("freestyle"), std::string::npos);
    Ccheck c = checkus(*mf, -1, text);
    EXPECT_EQ(c.pitched, 0u);
    // All nine syllables become freestyle notes.
    EXPECT_EQ(c.free, 9u);
}

TEST(Exports, SongWithoutLyricsIsRefused) {
    Cfixsong s = melodysong();
    s.lyrics.clear();
    auto mf = fixsong(s);
    ASSERT_TRUE(mf);
    Ctmpdir dir;
    for (xfmt f : {xfmt::lrc, xfmt::ultrastar}) {
        // Both formats aim at the same path, and after both refusals it must still read back
        // empty.
        Cxresult r = exportlyrics(*mf, f, dir.file("x.txt"), Cxopts{});
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.error.find("no lyrics"), std::string::npos);
    }
    EXPECT_TRUE(readfile(dir.file("x.txt")).empty());
}

TEST(Exports, FormatsCarryTagsTimesAndCp1252AsUtf8) {
    auto mf = fixsong(melodysong());
    ASSERT_TRUE(mf);
    Cxlyrics lyr = readlyrics(*mf);
    // t0 is the first syllable at tick 480, t1 is "li" at tick 3360.
    const double t0 = ticktime(*mf, 480), t1 = ticktime(*mf, 7 * 480);
    std::string text;
    ASSERT_EQ(rendertext(*mf, xfmt::lrc, Cxopts{}, text).code, 0);
    EXPECT_NE(text.find("[ti:Canción de prueba]\n[ar:La Señora]\n"), std::string::npos);
    EXPECT_NE(text.find("[" + lrctime(t0) + "]Niño café\n"), std::string::npos) << text;
    ASSERT_EQ(rendertext(*mf, xfmt::elrc, Cxopts{}, text).code, 0);
    // The ELRC line opens with the line time and repeats it as the first word's time.
    EXPECT_NE(text.find("[" + lrctime(t1) + "]<" + lrctime(t1) + ">li<"), std::string::npos) << text;
    ASSERT_EQ(rendertext(*mf, xfmt::srt, Cxopts{}, text).code, 0);
    const std::string head = "1\n" + srttime(t0) + " --> ";
    EXPECT_EQ(text.compare(0, head.size(), head), 0) << text;
    ASSERT_EQ(rendertext(*mf, xfmt::txt, Cxopts{}, text).code, 0);
    EXPECT_EQ(text, "Niño café\nlargo\nlibre\nfin\n");
    Cxopts o;
    // ASS turns 0xA0B0C0 into &H00C0B0A0, byte order reversed behind the alpha byte 00.
    o.ass.colours = Clyrcols{0x102030, 0xA0B0C0, 0x0000FF};
    ASSERT_EQ(rendertext(*mf, xfmt::ass, o, text).code, 0);
    // Sung in the primary colour, unsung in the secondary; ASS writes colours blue first.
    EXPECT_NE(text.find("Style: Karaoke,Liberation Sans,50,&H00FF0000,&H00C0B0A0,&H00302010,"), std::string::npos);
    // \k counts centiseconds: "Ni" at tick 480 to "ño" at 720 is 240 ticks, 250,000 µs at 500,000
    // µs a beat, so \k25.
    EXPECT_NE(text.find("{\\k" + std::to_string(std::lround((ticktime(*mf, 720) - t0) / 10000)) + "}Ni{\\k"),
              std::string::npos)
        << text;
    EXPECT_TRUE(validutf8(text));
}

}  // namespace

TEST(Export, SongsInEveryScriptNameTheirLanguageAndAFontThatDrawsThem) {
    for (const Cworldsong& s : worldsongs()) {
        SCOPED_TRACE(s.name);
        std::vector<uint8_t> b = worldbytes(s);
        Cmsgrec rec;
        Cmidfil mf("song.kar");
        ASSERT_TRUE(mf.rdmidi(b.data(), b.size()));
        std::string text;
        ASSERT_EQ(rendertext(mf, xfmt::ultrastar, Cxopts{}, text).code, 0);
        Cusfile f = parseus(text);
        EXPECT_EQ(f.error, "");
        EXPECT_EQ(f.head["LANGUAGE"], s.lang);
        EXPECT_EQ(f.head["TITLE"], s.title);
        EXPECT_TRUE(validutf8(text));
        ASSERT_EQ(rendertext(mf, xfmt::ass, Cxopts{}, text).code, 0);
        size_t at = text.find("Style: Karaoke,");
        ASSERT_NE(at, std::string::npos);
        // 15 is the length of "Style: Karaoke,"; the family runs from there to the next comma.
        std::string family = text.substr(at + 15, text.find(',', at + 15) - at - 15);
        // Only the russian and polish songs must keep Liberation Sans; every other script must
        // name another family.
        bool western = std::string(s.name) == "russian" || std::string(s.name) == "polish";
        EXPECT_EQ(family == "Liberation Sans", western) << family;
        // The family named has every letter of the song: asked again with it first, it stays.
        std::string words;
        for (const std::string& l : worldlines(s)) words += l;
        EXPECT_EQ(txt::familyfor(utf8to32(words), family), family);
    }
}

TEST(Exports, TheLanguageOfTheLettersIsNamed) {
    const struct {
        const char* text;
        const char* lang;
    } cases[] = {
        {"Việt Nam đất nước ta ơi, mênh mông biển lúa đâu trời đẹp hơn", "Vietnamese"},
        {"मेरा जूता है जापानी, ये पतलून इंगलिस्तानी", "Hindi"},
        {"பாட்டு பாடவா பார்த்து பேசவா", "Tamil"},
        {"Bir başkadır benim memleketim, şarkılar söyleyip ağlarız", "Turkish"},
        {"Kde domov můj, voda hučí po lučinách, v sadě skví se jara květ", "Czech"},
        {"Ніч яка місячна, зоряна, ясная", "Ukrainian"},
        {"Не слышны в саду даже шорохи", "Russian"},
        {"Szła dzieweczka, napotkała myśliweczka", "Polish"},
        {"আমার সোনার বাংলা", "Bengali"},
        {"ខ្ញុំស្រឡាញ់អ្នក", "Khmer"},
        {"Que sera, sera, whatever will be, will be", ""},
        {"Corazón, ¿dónde estás? Mañana", ""},
    };
    // English and Spanish texts expect an empty language name.
    for (const auto& c : cases) EXPECT_EQ(scriptlanguage(c.text), c.lang) << c.text;
}
