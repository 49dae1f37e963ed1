// 'canzio lyrics' and 'canzio make --ultrastar' as a user runs them: exit status, messages, where
// the files go.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "exsupport.h"
#include "support/tmpdir.h"
#include "support/worldsongs.h"

namespace {

// Each test gets a fresh temporary folder; commands run with it as the working directory, so
// relative -o paths and the final listings refer to it.
class LyricsCli : public ::testing::Test {
protected:
    void SetUp() override {
        canzio = std::string(CANZIO_BINDIR) + "/canzio";
        // Skips rather than fails when the canzio binary in the build's binary folder is not
        // executable.
        if (access(canzio.c_str(), X_OK) != 0) GTEST_SKIP() << "canzio is not built";
    }
    int run(const std::string& args, std::string* out = nullptr, std::string* err = nullptr) {
        return shell("cd " + quote(dir.path()) + " && " + quote(canzio) + " " + args, out, err);
    }
    // Writes the song's MIDI bytes into the temporary folder and returns the path.
    std::string song(const std::string& name, const Cfixsong& s) {
        std::string p = dir.file(name);
        writefile(p, fixbytes(s));
        return p;
    }
    // Sorted names, so comparisons don't depend on directory order.
    std::vector<std::string> listing(const std::string& d) {
        std::vector<std::string> v;
        for (const auto& e : std::filesystem::directory_iterator(d)) v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }
    std::string canzio;
    Ctmpdir dir;
};

// Two @T tags and four syllables; the first and last start with '/' so the text breaks into two
// lines. Each syllable sits on a 400-tick note of channel 0, key 67, and a 40-tick key-69 note
// starts right where the third ends, at tick 1840.
Cfixsong small() {
    Cfixsong s;
    s.tags = {"@TLittle Song", "@TSomebody"};
    s.lyrics = {{480, "/One "}, {960, "two "}, {1440, "three"}, {2400, "/four"}};
    for (uint32_t t : {480u, 960u, 1440u, 2400u}) s.notes.push_back({t, 400, 0, 67});
    s.notes.push_back({1440 + 400, 40, 0, 69});
    return s;
}

TEST_F(LyricsCli, WritesEachFormatWhereAsked) {
    std::string kar = song("small.kar", small());
    std::string out, err;
    // elrc stamps each word with <mm:ss.xx>; only the first two words are compared.
    ASSERT_EQ(run("lyrics " + quote(kar) + " --format elrc -o words.lrc", &out, &err), 0) << err;
    EXPECT_EQ(out, "words.lrc\n");
    EXPECT_NE(readtext(dir.file("words.lrc")).find("<00:01.00>One <00:02.00>two "), std::string::npos);

    // An existing folder gets the UltraStar song folder; the melody and its match are reported.
    std::filesystem::create_directory(dir.file("games"));
    // With an existing folder as -o, the file goes into a subfolder named "artist - title", the
    // second @T tag being the artist.
    ASSERT_EQ(run("lyrics " + quote(kar) + " --format ultrastar -o games", &out, &err), 0) << err;
    EXPECT_EQ(out, "games/Somebody - Little Song/Somebody - Little Song.txt\n");
    // Channel 0 in the file is reported as channel 1.
    EXPECT_NE(err.find("melody: channel 1, 100 % of the syllables"), std::string::npos) << err;
    // The printed path is relative to the working folder; the trailing newline is cut before it is
    // read.
    Cusfile f = parseus(readtext(dir.file(out.substr(0, out.size() - 1))));
    EXPECT_EQ(f.error, "");
    EXPECT_EQ(f.head["MP3"], "Somebody - Little Song.mp3");
    // Nothing but the file is left beside it.
    EXPECT_EQ(listing(dir.file("games/Somebody - Little Song")), std::vector<std::string>{"Somebody - Little Song.txt"});

    // Written again over the old file, which stays whole until the new one is complete.
    ASSERT_EQ(run("lyrics " + quote(kar) + " --format txt -o words.lrc -q", &out, &err), 0);
    // -q prints nothing; txt puts each '/'-marked line on its own line, so "four" starts the
    // second.
    EXPECT_EQ(out, "");
    EXPECT_EQ(readtext(dir.file("words.lrc")), "One two three\nfour\n");
}

TEST_F(LyricsCli, MelodyOverrideAndFreestyleAreReported) {
    Cfixsong s = small();
    // A second candidate on channel 4 whose notes start 120, 140, 160 and 200 ticks after each
    // syllable, so none starts on one.
    for (uint32_t t : {600u, 1100u, 1600u, 2600u}) s.notes.push_back({t, 100, 4, 50});
    std::string kar = song("two.kar", s);
    std::string out, err;
    // --melody counts from 1, so 5 forces channel 4; with no match, each of the four syllables
    // comes out as a freestyle 'F' note.
    ASSERT_EQ(run("lyrics " + quote(kar) + " --format ultrastar -o a.txt --melody 5", &out, &err), 0) << err;
    EXPECT_NE(err.find("melody: channel 5, 0 % of the syllables"), std::string::npos) << err;
    EXPECT_NE(err.find("warning: no melody fits the lyrics"), std::string::npos) << err;
    size_t free = 0;
    for (const Cusline& u : parseus(readtext(dir.file("a.txt"))).body) free += u.type == 'F';
    EXPECT_EQ(free, 4u);
}

// The whole song folder: the audio rendered and encoded beside the notes, the video with --mp4.
TEST_F(LyricsCli, MakeUltrastarWritesTheSongFolder) {
    // Skips without a General MIDI SoundFont or an executable RU3Zevor beside canzio.
    const std::string sf2 = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    if (access(sf2.c_str(), R_OK) != 0) GTEST_SKIP() << "no General MIDI SoundFont";
    if (access((std::string(CANZIO_BINDIR) + "/RU3Zevor").c_str(), X_OK) != 0) GTEST_SKIP() << "no MP3 encoder";
    std::string kar = song("small.kar", small());
    std::filesystem::create_directory(dir.file("games"));
    std::filesystem::create_directory(dir.file("tmp"));
    std::string out, err;
    // TMPDIR points at an empty folder that must still be empty at the end, so the run leaves no
    // temporary files behind.
    ASSERT_EQ(shell("cd " + quote(dir.path()) + " && TMPDIR=" + quote(dir.file("tmp")) + " " + quote(canzio) +
                        " make " + quote(kar) + " --ultrastar --mp4 -o games --bank " + quote(sf2),
                    &out, &err),
              0)
        << err;
    const std::string folder = dir.file("games/Somebody - Little Song");
    // Printed relative to the working folder: the folder path without the temporary prefix and its
    // slash.
    EXPECT_EQ(out, folder.substr(dir.path().size() + 1) + "/Somebody - Little Song.txt\n");
    EXPECT_EQ(listing(folder),
              (std::vector<std::string>{"Somebody - Little Song [BG].png", "Somebody - Little Song [CO].png",
                                        "Somebody - Little Song.mp3", "Somebody - Little Song.mp4",
                                        "Somebody - Little Song.txt"}));
    Cusfile f = parseus(readtext(folder + "/Somebody - Little Song.txt"));
    EXPECT_EQ(f.error, "");
    EXPECT_EQ(f.head["MP3"], "Somebody - Little Song.mp3");
    EXPECT_EQ(f.head["AUDIO"], "Somebody - Little Song.mp3");
    EXPECT_EQ(f.head["VIDEO"], "Somebody - Little Song.mp4");
    EXPECT_EQ(f.head["COVER"], "Somebody - Little Song [CO].png");
    EXPECT_EQ(f.head["BACKGROUND"], "Somebody - Little Song [BG].png");
    // The pictures are pictures; the game draws the lyrics, so the video must not: its frames during
    // the song are all alike (the background and the title).
    std::string probe;
    // Checks that use ffprobe are skipped when it fails to run.
    if (shell("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " +
                  quote(folder + "/Somebody - Little Song [CO].png"),
              &probe) == 0) {
        EXPECT_EQ(probe, "png,512,512\n");
    }
    // One frame scaled to 64×36 grey, 2304 bytes; a mean difference under 2 levels per pixel
    // between 0.5 s and 3.6 s counts as unchanged.
    auto frame = [&](const char* at) {
        std::string raw;
        shell("ffmpeg -v error -ss " + std::string(at) + " -i " + quote(folder + "/Somebody - Little Song.mp4") +
                  " -frames:v 1 -vf scale=64:36,format=gray -f rawvideo -",
              &raw);
        return raw;
    };
    const std::string a = frame("0.5"), b = frame("3.6");
    EXPECT_EQ(a.size(), 64u * 36u);
    if (a.size() == 64 * 36 && b.size() == a.size()) {
        double diff = 0;
        for (size_t i = 0; i < a.size(); ++i) diff += std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i])));
        EXPECT_LT(diff / double(a.size()), 2.0) << "the video changes while the song is sung";
    }
    // Hosts list songs by their tags.
    std::string tags;
    if (shell("ffprobe -v error -show_entries format_tags=title,artist -of csv=p=0 " +
                  quote(folder + "/Somebody - Little Song.mp3"),
              &tags) == 0) {
        EXPECT_EQ(tags, "Little Song,Somebody\n");
    }
    EXPECT_NE(err.find("melody: channel 1, 100 % of the syllables"), std::string::npos) << err;
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("tmp")));
    // The audio holds the whole song (the converter lets the last notes ring out after it).
    std::string dur;
    if (shell("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                  quote(folder + "/Somebody - Little Song.mp3"),
              &dur) == 0) {
        // The audio length must lie between 2.9 s and 15 s.
        EXPECT_GE(std::stod(dur), 2.9);
        EXPECT_LT(std::stod(dur), 15.0);
    }
}

// A song without syllables is refused with status 2 and this exact message, and no output file is
// created.
TEST_F(LyricsCli, BadInputFailsClearly) {
    Cfixsong s = small();
    s.lyrics.clear();
    std::string none = song("none.kar", s), kar = song("small.kar", small());
    std::string out, err;
    EXPECT_EQ(run("lyrics " + quote(none) + " --format lrc -o x.lrc", &out, &err), 2);
    EXPECT_EQ(err, "canzio: lyrics: " + none + ": the song has no lyrics to export\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.lrc")));
    // Refused before anything is rendered (so any file does as the bank).
    EXPECT_EQ(run("make " + quote(none) + " --ultrastar -o . --bank " + quote(kar), &out, &err), 2);
    EXPECT_NE(err.find("has no lyrics"), std::string::npos) << err;
    // Usage errors give status 2: an unknown format, a channel past the sixteen MIDI channels, and
    // an output that is the input itself.
    EXPECT_EQ(run("lyrics " + quote(kar) + " --format vtt", &out, &err), 2);
    EXPECT_NE(err.find("--format vtt"), std::string::npos);
    EXPECT_EQ(run("lyrics " + quote(kar) + " --melody 17", &out, &err), 2);
    EXPECT_EQ(run("lyrics " + quote(kar) + " -o " + quote(kar), &out, &err), 2);
    // A missing output folder is a run failure, status 1, and the message names the path.
    EXPECT_EQ(run("lyrics " + quote(kar) + " -o nofolder/x.lrc", &out, &err), 1);
    EXPECT_NE(err.find("nofolder/x.lrc"), std::string::npos) << err;
    // None of the refused runs left a file behind.
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"none.kar", "small.kar"}));
}

}  // namespace

// Each song of the shared set is written as .kar, and its words exported as txt must equal its
// expected lines, one per line.
TEST_F(LyricsCli, SongsInEveryCodePageExportTheirWords) {
    for (const Cworldsong& s : worldsongs()) {
        SCOPED_TRACE(s.name);
        std::string kar = dir.file(std::string(s.name) + ".kar");
        std::vector<uint8_t> b = worldbytes(s);
        writefile(kar, std::vector<unsigned char>(b.begin(), b.end()));
        std::string out, err, want;
        for (const std::string& l : worldlines(s)) want += l + "\n";
        ASSERT_EQ(run("lyrics " + quote(kar) + " --format txt -o words.txt -q", &out, &err), 0) << err;
        EXPECT_EQ(readtext(dir.file("words.txt")), want);
    }
    // Uses russian.kar written by the loop; a forced --encoding overrides detection, so cp1252
    // must give exactly these bytes and koi8-r must not give the right first word. Both
    // "--encoding X" and "--encoding=X" are accepted.
    std::string ru = dir.file("russian.kar"), out, err;
    ASSERT_EQ(run("lyrics " + quote(ru) + " --format txt -o words.txt -q --encoding cp1252", &out, &err), 0) << err;
    EXPECT_EQ(readtext(dir.file("words.txt")).substr(0, 30), "\xc3\x8d\xc3\xa5 \xc3\xb1\xc3\xab\xc3\xbb\xc3\xb8\xc3\xad\xc3\xbb \xc3\xa2 \xc3\xb1\xc3\xa0\xc3\xa4\xc3\xb3 ");
    ASSERT_EQ(run("lyrics " + quote(ru) + " --format txt -o words.txt -q --encoding=koi8-r", &out, &err), 0) << err;
    EXPECT_EQ(readtext(dir.file("words.txt")).find("Не"), std::string::npos);
    // An unknown encoding name is a usage error, status 2.
    EXPECT_EQ(run("lyrics " + quote(ru) + " --format txt --encoding martian", &out, &err), 2);
    EXPECT_EQ(err, "canzio: lyrics: unknown encoding 'martian'\n");

    // The properties name what was found, and the title in its script.
    ASSERT_EQ(run("info " + quote(ru), &out, &err), 0) << err;
    // info names the code page it detected and shows the title decoded with it; a forced shift_jis
    // is reported as given.
    EXPECT_NE(out.find("Encoding:       WINDOWS-1251\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Title 1:        Подмосковные вечера\n"), std::string::npos) << out;
    ASSERT_EQ(run("info " + quote(dir.file("japanese.kar")) + " --encoding shift_jis", &out, &err), 0) << err;
    EXPECT_NE(out.find("Encoding:       SHIFT_JIS\n"), std::string::npos) << out;
}
