#include <gtest/gtest.h>

#include <memory>

#include "midi/midfil.h"
#include "props/propmid.h"
#include "support/midiwriter.h"
#include "support/tmpdir.h"

namespace {

std::unique_ptr<Cmidfil> song(const Cmidiwriter& w) {
    auto mf = std::make_unique<Cmidfil>("/songs/a.kar");
    auto b = w.bytes();
    EXPECT_TRUE(mf->rdmidi(b.data(), b.size()));
    return mf;
}

}  // namespace

TEST(Propmid, NoSongShowsNothing) {
    Cmidprops p = propmid(nullptr);
    EXPECT_TRUE(p.empty);
    auto f = p.fields();
    const char* labels[] = {"File:", "Media length:", "Copyright:", "FileType:", "Version:",
                            "Information:", "Language:", "Title 1:", "Title 2:", "Title 3:",
                            "Song title:", "Artist:", "Encoding:"};
    ASSERT_EQ(f.size(), 13u);
    for (size_t i = 0; i < f.size(); ++i) {
        EXPECT_EQ(f[i].label, labels[i]);
        EXPECT_EQ(f[i].value, "");
    }
}

TEST(Propmid, KaraokeTags) {
    Cmidiwriter w(96);
    w.track();
    w.text(0, "@KMIDI KARAOKE FILE");
    w.text(0, "@V0100");
    w.text(0, "@TFirst title");
    w.meta(0, 2, "(c) one");
    w.track();
    w.text(0, "@TSecond");
    w.text(0, "@IInfo");
    w.text(0, "@LENGL");
    w.text(0, "@Xunknown");
    w.text(0, "@");            // nothing after the at sign
    w.text(0, "@K");           // an empty tag replaces the earlier one
    w.text(0, "@KCoraz\xf3n");  // Latin-1
    w.text(0, "plain text");
    w.meta(0, 2, "(c) two");   // a later copyright replaces the first
    w.lyric(0, "a lyric long enough");  // ignored: there are title tags
    w.text(9600, "@Tthird");
    w.text(0, "@Tfourth is ignored");
    Cmidprops p = propmid(song(w).get());
    EXPECT_FALSE(p.empty);
    EXPECT_EQ(p.file, "/songs/a.kar");
    EXPECT_EQ(p.filetype, "Coraz\xc3\xb3n");
    EXPECT_EQ(p.version, "0100");
    EXPECT_EQ(p.info, "Info");
    EXPECT_EQ(p.language, "ENGL");
    EXPECT_EQ(p.copyright, "(c) two");
    EXPECT_EQ(p.title[0], "First title");
    EXPECT_EQ(p.title[1], "Second");
    EXPECT_EQ(p.title[2], "third");
    // The last event of any kind sets the length: tick 9600 at division 96 is 100 s.
    EXPECT_EQ(p.seconds, 100u);
    EXPECT_EQ(p.length, "01:40");
    EXPECT_EQ(p.fields()[1].value, "01:40");
}

TEST(Propmid, TwoTitleTagsLeaveTheThirdEmpty) {
    Cmidiwriter w(96);
    w.track();
    w.text(0, "@KKaraoke");
    w.text(0, "@VV1");
    w.text(0, "@TSong");
    w.text(0, "@TSinger");
    Cmidprops p = propmid(song(w).get());
    EXPECT_EQ(p.filetype, "Karaoke");
    EXPECT_EQ(p.version, "V1");
    EXPECT_EQ(p.title[0], "Song");
    EXPECT_EQ(p.title[1], "Singer");
    EXPECT_EQ(p.title[2], "");
}

TEST(Propmid, TitlesFromLyricsWithoutTitleTags) {
    Cmidiwriter w(96);
    w.track();
    w.text(0, "@KKaraoke");
    w.lyric(0, "short");
    w.lyric(0, "exactly8");
    w.lyric(0, "second title");
    w.lyric(0, std::string(300, 'x'));
    w.lyric(0, "a fourth long lyric");
    Cmidprops p = propmid(song(w).get());
    EXPECT_EQ(p.title[0], "exactly8");
    EXPECT_EQ(p.title[1], "second title");
    EXPECT_EQ(p.title[2], std::string(259, 'x'));
}

TEST(Propmid, MediaLengthFollowsTheFileTempos) {
    Cmidiwriter w(96);
    w.track();
    w.tempo(0, 500000);
    w.meta(96, 0x51, std::string("\x01\x02", 2));  // no tempo: the tempo in force stays
    w.noteon(96, 0, 60, 1);
    w.tempo(960, 2000000);   // at the last event: does not count
    w.track();
    w.meta(0, 2, std::string(400, 'c'));
    Cmidprops p = propmid(song(w).get());
    EXPECT_EQ(p.seconds, 6u);  // 1152 ticks, 12 quarters of half a second
    EXPECT_EQ(p.copyright.size(), 259u);
}

TEST(Propmid, RealKaraokeFileTags) {
    std::string path = datafile("robert-d-schultz__music-classification/data_raw__90s-2004__Shakira_-_Ojos_asi.kar");
    Cmidfil mf(path);
    if (!mf.rdmidi()) GTEST_SKIP() << "no test data folder";
    Cmidprops p = propmid(&mf);
    EXPECT_EQ(p.file, path);
    EXPECT_NE(p.filetype, "");
    EXPECT_NE(p.title[0], "");
    EXPECT_NE(p.length, "00:00");
}
