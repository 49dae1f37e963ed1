/*
 * Reads every .mid, .midi and .kar file under the test data folder and checks that reading
 * succeeds for exactly the files not listed in broken, with an error box raised exactly when it
 * fails. For each file that loads, it checks that the track count matches the header, that the
 * text encoding is UTF-8 or WINDOWS-1252, that any chosen lyrics track exists and yields events,
 * that karaoke files pick text (1) or lyric (5) events, and that the computed duration lies
 * between 0 and 3600e6. A second test loads one karaoke file that lacks its last byte and expects
 * a clean load ending in an End of Track. Each read gets its own Cmsgrec, created before rdmidi,
 * so boxes from one file never count against another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "midi/midfil.h"
#include "midi/songtime.h"
#include "support/msgrec.h"
#include "support/tmpdir.h"

namespace fs = std::filesystem;

namespace {

// Goes through unsigned char because std::tolower on a negative char is undefined; lowering lets
// ".MID" or "Karaoke" in a path match.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Files that are not MIDI at all or are cut or overwritten inside a track.
const std::set<std::string> broken = {
    "jazz-soft__test-midi-files/midi__test-not-a-midi-file.mid",
    "jazz-soft__test-midi-files/midi__test-empty-file.mid",
    "robert-d-schultz__music-classification/data_raw__90s-2004__PEARL JAM Daughter.kar",
    "sempogi__PHP-Karaoke-Player/midi__koolkalang (1).mid",
    "nfroidure__midifile/sounds__MIDIBadTrackLength.mid",
    "negamartin__midly/test-asset__PiDamaged.mid",
    "Yikai-Liao__symusic/tests__testcases__MIDIs_corrupted__Issue104_Bizarre_Love_Triangle2.mid",
};

}  // namespace

TEST(Midicorpus, EveryPublicFileReadsAndKaraokeFilesHaveLyrics) {
    const fs::path root = datafile("");
    if (!fs::is_directory(root)) GTEST_SKIP() << "no test data folder";
    int nfiles = 0, nkar = 0;
    for (const auto& de : fs::recursive_directory_iterator(root)) {
        std::string ext = lower(de.path().extension().string());
        if (!de.is_regular_file() || (ext != ".mid" && ext != ".midi" && ext != ".kar")) continue;
        // The path relative to the data folder is the key looked up in broken.
        std::string rel = fs::relative(de.path(), root).string();
        SCOPED_TRACE(rel);
        ++nfiles;
        Cmsgrec rec;
        Cmidfil mf(de.path().string());
        bool ok = mf.rdmidi();
        bool bad = broken.count(rel) != 0;
        EXPECT_EQ(ok, !bad);
        // An error box must be recorded exactly when reading fails, never as a warning on a good
        // file.
        EXPECT_EQ(rec.boxes.empty(), ok);
        if (!ok) continue;
        EXPECT_EQ(mf.tracks.size(), mf.ntracks);
        // Western songs keep the reading they always had, whatever the detector makes of them.
        EXPECT_TRUE(mf.textenc == "UTF-8" || mf.textenc == "WINDOWS-1252") << mf.textenc;
        // Every lyrics choice points at a track holding that many events of its type.
        if (mf.lyrtyp) {
            // Asserted rather than expected, so lyricevents is not called with a track index past
            // the end.
            ASSERT_LT(mf.lyrtrk, mf.tracks.size());
            EXPECT_FALSE(lyricevents(mf).empty());
        }
        std::string name = lower(rel);
        // A file counts as karaoke by its .kar extension or by "karaoke" anywhere in its lowered
        // path.
        if (ext == ".kar" || name.find("karaoke") != std::string::npos) {
            ++nkar;
            EXPECT_TRUE(mf.lyrtyp == 1 || mf.lyrtyp == 5);
        }
        double us = calcdur(mf, 0);
        EXPECT_TRUE(us >= 0 && us < 3600e6) << us;
    }
    // Minimum counts keep the test from passing when the folder holds few files or few karaoke
    // songs.
    EXPECT_GT(nfiles, 40);
    EXPECT_GT(nkar, 25);
}

TEST(Midicorpus, KaraokeFileMissingItsLastByteLoads) {
    std::string p = datafile("sempogi__PHP-Karaoke-Player/midi__Alphaville - Forever Young.kar");
    if (!fs::exists(p)) GTEST_SKIP() << "no test data folder";
    Cmsgrec rec;
    Cmidfil mf(p);
    ASSERT_TRUE(mf.rdmidi());
    EXPECT_TRUE(rec.boxes.empty());
    EXPECT_EQ(mf.tracks.size(), 18u);
    EXPECT_EQ(mf.lyrtyp, 1u);
    EXPECT_EQ(mf.lyrtrk, 2u);
    // The file's last track is cut inside its End of Track, yet the last event read is still an
    // End of Track (0x2f).
    EXPECT_EQ(mf.tracks.back()->tail->metatyp(), 0x2f);
    EXPECT_GT(lyricevents(mf).size(), 100u);
}
