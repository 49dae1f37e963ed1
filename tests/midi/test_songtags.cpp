// Title and artist as karaoke hosts read them: @T lines (title, artist, then credits), track names,
// labelled lines and the file name, on small songs and on the data folder's karaoke files.
#include <gtest/gtest.h>

#include "midi/midfil.h"
#include "midi/songtags.h"
#include "support/midiwriter.h"
#include "support/tmpdir.h"

namespace {

struct Ccase {
    const char* file;
    std::vector<std::string> tlines;  // @T lines
    std::vector<std::string> names;   // track names of the first track
    std::vector<std::string> texts;   // other text events at tick 0
    const char* title;
    const char* artist;
};

Csongtags tagsof(const Ccase& c) {
    Cmidiwriter w(96);
    w.track();
    for (const auto& n : c.names) w.meta(0, 3, n);
    for (const auto& t : c.texts) w.text(0, t);
    w.text(0, "@KMIDI KARAOKE FILE");
    for (const auto& t : c.tlines) w.text(0, "@T" + t);
    w.text(0, "\\Hel");
    w.text(96, "lo");
    w.endtrack();
    auto b = w.bytes();
    Cmidfil mf(c.file);
    EXPECT_TRUE(mf.rdmidi(b.data(), b.size()));
    return songtags(mf);
}

}  // namespace

TEST(Songtags, TitleArtistAndCredits) {
    const Ccase cases[] = {
        {"x.kar", {"Angel", "Shaggy", "seq by MIDI MAN!A 3000 - kar by Mike M (April 2001)"}, {}, {}, "Angel", "Shaggy"},
        {"x.kar", {"Copyright TUNE 1000 International rights secured", "JINGLE BELLS", "Traditional"}, {}, {},
         "JINGLE BELLS", "Traditional"},
        {"x.kar", {"Baby Baby", "by Amy Grant", "Brought to you by Ken"}, {}, {}, "Baby Baby", "Amy Grant"},
        {"x.kar", {"California love", "Tupac & Dr Dre (synchronized by Vittorio)"}, {}, {}, "California love",
         "Tupac & Dr Dre"},
        {"I Want It That Way.kar", {"I Want It That Way - Backstreet Boys"}, {}, {}, "I Want It That Way",
         "Backstreet Boys"},
        {"The Cranberries - Linger.kar", {"The Cranberries - Linger", "Album \"Everybody Else\"", ".Kar by Filipe"},
         {}, {}, "Linger", "The Cranberries"},
        {"x.kar", {"Song", "Kar - by someone, May 2000."}, {}, {}, "Song", ""},
        {"x.kar", {"Negra Sombra", "Music: Unknown Midi", "Lyrics: Rosalia de Castro"}, {}, {}, "Negra Sombra", ""},
        {"x.kar", {"DREAMS", "Words & Music by Stevie Nicks"}, {}, {}, "DREAMS", "Stevie Nicks"},
        {"Coldplay_The scientist.kar", {}, {"Coldplay - The Scientist", "Sequenced by"}, {}, "The Scientist",
         "Coldplay"},
        {"Shakira_-_Ojos_asi.kar", {}, {"OJOS ASI;SHAKIRA"}, {}, "OJOS ASI", "SHAKIRA"},
        {"Alicia Keys - Fallin'.kar", {}, {"Fallin' - Keys, Alicia"}, {}, "Fallin'", "Keys, Alicia"},
        {"Crawling (Karaoke).mid", {}, {"(C) KarMaker - UNREGISTERED VER.", "Crawling", "Linkin Park"}, {},
         "Crawling", "Linkin Park"},
        {"Closer.mid", {}, {"CLOSER to the HEART", "Song by: RUSH"}, {}, "CLOSER to the HEART", "RUSH"},
        {"I Turn To You.kar", {}, {"untitled"}, {"By Christina Aguilera"}, "I Turn To You", "Christina Aguilera"},
        {"Alphaville - Forever Young.kar", {}, {"Soft karaoke"}, {}, "Forever Young", "Alphaville"},
        {"A._Lavigne_-_I'm_with_you.kar", {}, {"I'M WITH YOU"}, {}, "I'M WITH YOU", "A. Lavigne"},
        {"ANG PAGIBIG_(218425).kar", {}, {}, {}, "ANG PAGIBIG", ""},
        {"x.kar", {"Title", "Artist"}, {}, {"Year: 1999", "Genre: Pop"}, "Title", "Artist"},
    };
    for (const Ccase& c : cases) {
        Csongtags t = tagsof(c);
        EXPECT_EQ(t.title, c.title) << c.file << " " << (c.tlines.empty() ? "" : c.tlines[0]);
        EXPECT_EQ(t.artist, c.artist) << c.file << " " << (c.tlines.empty() ? "" : c.tlines[0]);
    }
    Csongtags y = tagsof(cases[18]);
    EXPECT_EQ(y.year, "1999");
    EXPECT_EQ(y.genre, "Pop");
    EXPECT_EQ(tagsof(cases[5]).album, "Everybody Else");
}

// File names as users keep them (a collection's folder taken off), weighed against what the song
// says: credits are never a title or an artist, and the name's shape gives the artist it holds.
TEST(Songtags, FileNamesOfCommonShapesAndNoCredits) {
    const Ccase cases[] = {
        {"Patrick - Ma chanson.kar", {"Midi Sequence by Patrick Matte", "Ma chanson"}, {}, {}, "Ma chanson", "Patrick"},
        {"Big Bad John.kar", {"Big Bad John", "Written and Recorded by Jimmy Dean"}, {}, {}, "Big Bad John", "Jimmy Dean"},
        {"Consuelo Velazquez - Besame mucho.kar", {"Besame mucho", "Synchro AMKAR"}, {}, {}, "Besame mucho",
         "Consuelo Velazquez"},
        {"Laura Branigan - Gloria.mid", {}, {"ABSDRAKT \xc2\xa9"}, {}, "Gloria", "Laura Branigan"},
        {"One week.kar", {"One Week   Barenaked Ladies"}, {}, {}, "One Week", "Barenaked Ladies"},
        {"CHARLIE RICH Behind closed doors.kar", {}, {}, {}, "Behind closed doors", "CHARLIE RICH"},
        {"CHARLIE RICH Behind closed doors.kar", {"Behind Closed Doors"}, {}, {}, "Behind Closed Doors", "CHARLIE RICH"},
        {"Blackpink-DDU-DU-DDU-DU-Anonymous-20180622161032-nonstop2k.com.mid", {}, {}, {}, "DDU-DU-DDU-DU",
         "Blackpink"},
        {"studyanteblues- Freddie Aguilar2.kar", {}, {}, {}, "studyanteblues", "Freddie Aguilar"},
        {"x.kar", {"Oops I Did It Again", "Britney Spears."}, {}, {}, "Oops I Did It Again", "Britney Spears"},
        {"07 - Sammy Davis Jr. - Mr. Bojangles.kar", {}, {}, {}, "Mr. Bojangles", "Sammy Davis Jr."},
        {"Madonna - Frozen (Karaoke).kar", {"Frozen"}, {}, {}, "Frozen", "Madonna"},
        {"metallica - one.mid", {}, {}, {}, "one", "metallica"},
        {"99 Luftballons.kar", {}, {}, {}, "99 Luftballons", ""},
    };
    for (const Ccase& c : cases) {
        Csongtags t = tagsof(c);
        EXPECT_EQ(t.title, c.title) << c.file;
        EXPECT_EQ(t.artist, c.artist) << c.file;
    }
}

// No credit line of a real song becomes its title or artist.
TEST(Songtags, DataSongsGetNoCreditAsArtist) {
    const char* songs[] = {
        "robert-d-schultz__music-classification/data_raw__90s-2004__Shaggy - Angel.kar",
        "robert-d-schultz__music-classification/data_raw__90s-2004__TUPAC & DRDRE California love.kar",
        "robert-d-schultz__music-classification/data_raw__90s-2004__AMY GRANT Baby Baby.kar",
        "pedrolcl__dmidiplayer/examples__Negra_Sombra.kar",
        "sempogi__PHP-Karaoke-Player/midi__The Cranberries - Linger.kar",
        "thetazzbot__singoutstrong-karaoke-player/singoutstrong__singoutstrong__samples__jingle_bells.kar",
        "Yikai-Liao__symusic/tests__testcases__MIDIs_corrupted__RunTimeError_unexpected_EOF.mid",
    };
    for (const char* s : songs) {
        Cmidfil mf(datafile(s));
        if (!mf.rdmidi()) continue;
        Csongtags t = songtags(mf);
        EXPECT_FALSE(songtag::iscredit(t.title)) << s << ": " << t.title;
        EXPECT_FALSE(songtag::iscredit(t.artist)) << s << ": " << t.artist;
        EXPECT_EQ(t.artist.find("Unknown"), std::string::npos) << s;
        EXPECT_FALSE(t.title.empty()) << s;
    }
}
