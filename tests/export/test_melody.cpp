// The melody finder on real songs whose sung line is known, and on small songs made to fool it: a
// "Melody" track played late against its syllables beside a bass on the beat, and a song of
// strummed guitars where no channel carries the tune.
#include <gtest/gtest.h>

#include <set>

#include "export/export.h"
#include "export/melody.h"
#include "exsupport.h"
#include "midi/midfil.h"
#include "support/tmpdir.h"

namespace {

struct Cknown {
    const char* file;
    int chan;  // 1..16
};

// Songs whose sung line is plain from their tracks' names (or the lyrics' own track).
const Cknown known[] = {
    {"robert-d-schultz__music-classification/data_raw__90s-2004__TUPAC & DRDRE California love.kar", 12},
    {"robert-d-schultz__music-classification/data_raw__90s-2004__SHERYL CROW Tomorrow never dies.kar", 4},
    {"robert-d-schultz__music-classification/data_raw__country_data__E. RABBIT i love a rainy night.kar", 1},
    {"robert-d-schultz__music-classification/data_raw__90s-2004__AMY GRANT Baby Baby.kar", 4},
    {"robert-d-schultz__music-classification/data_raw__90s-2004__CHRIS ISAAK Somebodys Crying.kar", 4},
    {"sempogi__PHP-Karaoke-Player/midi__Aubrey 2 (Karaoke).mid", 1},
    {"sempogi__PHP-Karaoke-Player/midi__Eurythmics - Sweet Dreams (Are Made Of This).kar", 4},
    {"sempogi__PHP-Karaoke-Player/midi__Por Amar Te (Karaoke).mid", 11},
    {"sempogi__PHP-Karaoke-Player/midi__HeyJude.kar", 4},
    {"sempogi__PHP-Karaoke-Player/midi__The Cranberries - Linger.kar", 5},
    {"fraigo__karaoke-player/assets__music__demo__Dont be Cruel.kar", 4},
    {"fraigo__karaoke-player/assets__music__demo__All that she wants.kar", 1},
    {"pedrolcl__dmidiplayer/examples__Schubert_Standchen.mid", 1},
    {"pedrolcl__dmidiplayer/examples__Negra_Sombra.kar", 5},
    {"pedrolcl__dmidiplayer/examples__twinkle.kar", 16},
    {"thetazzbot__singoutstrong-karaoke-player/singoutstrong__singoutstrong__samples__jingle_bells.kar", 1},
    {"Yikai-Liao__symusic/tests__testcases__MIDIs_corrupted__RunTimeError_unexpected_EOF.mid", 1},
};

std::unique_ptr<Cmidfil> fixmid(const Cfixsong& s) {
    auto b = fixbytes(s);
    auto mf = std::make_unique<Cmidfil>("fixture.kar");
    if (!mf->rdmidi(b.data(), b.size())) return nullptr;
    return mf;
}

TEST(Melody, FindsTheSungLineOfRealSongsWithAndWithoutLyrics) {
    for (const Cknown& k : known) {
        SCOPED_TRACE(k.file);
        Cmidfil mf(datafile(k.file));
        ASSERT_TRUE(mf.rdmidi());
        Cxlyrics lyr = readlyrics(mf);
        ASSERT_FALSE(lyr.empty());
        Cmelody m = findmelody(mf, lyr);
        EXPECT_EQ(m.chan + 1, k.chan) << m.reason;
        EXPECT_TRUE(m.fits());
        EXPECT_GT(m.confidence, 0.5);
        // Without the lyrics: names, one note at a time, the singing range, and enough notes.
        std::vector<Cmelody> t = tunes(mf, lyr.count());
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(t.front().chan + 1, k.chan) << t.front().reason;
    }
}

// Syllables on eighth notes at 120 bpm; the "Melody" track strikes each 100 ms late (as a part
// played in by hand), a bass strikes on every beat with the syllables.
Cfixsong latemelody() {
    Cfixsong s;
    s.tags = {"@TLate"};
    s.tempos = {{0, 500000}};
    s.lyrchans = {};
    s.names = {"", "Words", "Melody"};
    const char* syl[] = {"\\Twin", "kle ", "twin", "kle ", "lit", "tle ", "star ", "/How ", "I ", "won", "der ", "what ", "you ", "are"};
    const int keys[] = {60, 60, 67, 67, 69, 69, 67, 65, 65, 64, 64, 62, 62, 60};
    uint32_t t = 480;
    for (size_t i = 0; i < std::size(syl); ++i, t += 240) {
        if (i == 7) t += 480;
        s.lyrics.push_back({t, syl[i]});
        s.notes.push_back({t + 96, 200, 3, keys[i]});  // 96 ticks: 100 ms
    }
    for (uint32_t b = 480; b < t; b += 480) s.notes.push_back({b, 400, 1, 36 + int(b / 480) % 5});
    return s;
}

TEST(Melody, TrackLateAgainstItsSyllablesBeatsABassOnTheBeat) {
    Cfixsong s = latemelody();
    auto mf = fixmid(s);
    ASSERT_TRUE(mf);
    Cxlyrics lyr = readlyrics(*mf);
    Cmelody m = findmelody(*mf, lyr);
    EXPECT_EQ(m.chan, 3) << m.reason;
    EXPECT_EQ(m.matched, lyr.count());
    EXPECT_NEAR(m.lag, 100000, 2000);
    EXPECT_NE(m.reason.find("Melody"), std::string::npos);
    std::string text;
    Cxresult r = rendertext(*mf, xfmt::ultrastar, Cxopts{}, text);
    ASSERT_EQ(r.code, 0);
    Cusfile f = parseus(text);
    std::set<long> pitches;
    size_t sung = 0;
    for (const Cusline& u : f.body) {
        if (u.type == '-' || u.type == 'E') continue;
        EXPECT_EQ(u.type, ':') << u.text;
        pitches.insert(u.pitch + 60);
        ++sung;
    }
    EXPECT_EQ(sung, lyr.count());
    EXPECT_EQ(pitches, (std::set<long>{60, 62, 64, 65, 67, 69}));
}

TEST(Melody, StrummedGuitarsCarryNoMelody) {
    Cfixsong s = latemelody();
    s.notes.clear();
    // Two guitars strum four-string chords with every syllable, the strings 12 ms apart.
    for (const auto& l : s.lyrics)
        for (int g = 0; g < 2; ++g)
            for (int k = 0; k < 4; ++k)
                s.notes.push_back({l.first + uint32_t(k * 12), 200, 4 + g, 52 + 12 * g + k * 4});
    s.names = {"", "Words", "Guitar"};
    auto mf = fixmid(s);
    ASSERT_TRUE(mf);
    Cxlyrics lyr = readlyrics(*mf);
    Cmelody m = findmelody(*mf, lyr);
    EXPECT_FALSE(m.fits());
    EXPECT_NE(meltext(m).find("no channel carries the melody"), std::string::npos) << meltext(m);
    EXPECT_TRUE(tunes(*mf, lyr.count()).empty());
    std::string text;
    Cxresult r = rendertext(*mf, xfmt::ultrastar, Cxopts{}, text);
    ASSERT_EQ(r.code, 0);
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_NE(r.notes[0].find("no channel carries the melody"), std::string::npos);
    for (const Cusline& u : parseus(text).body)
        if (u.type != '-' && u.type != 'E') {
            EXPECT_EQ(u.type, 'F');
        }
}

}  // namespace
