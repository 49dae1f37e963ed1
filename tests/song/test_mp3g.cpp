// MP3+G songs as hosts and packers store them: zips of stored or deflated entries, pairs side by side.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "mp3gfix.h"
#include "song/audiodec.h"
#include "song/song.h"
#include "support/tmpdir.h"

using namespace mp3gfix;

namespace {

// The bytes as a string, so CD+G data compares and concatenates like text.
std::string str(const std::vector<uint8_t>& v) { return {v.begin(), v.end()}; }
std::string slurp(const std::string& p) {
    std::vector<unsigned char> v = readfile(p);
    return {v.begin(), v.end()};
}

}  // namespace

TEST(Mp3g, ZipsAndPairsAsHostsWriteThem) {
    if (!haveffmpeg()) GTEST_SKIP() << "no ffmpeg";
    Ctmpdir d;
    const std::vector<uint8_t> cdg = mkcdg(3.0, {1.0, 2.0});
    // tagged carries a title, an artist and a date. plain has its metadata and its ID3v2 tag
    // removed, so its names can only come from file names.
    ASSERT_TRUE(mkmp3(d.file("tagged.mp3"), 3.0, "-metadata title='Blue Moon' -metadata artist='Ella Singer' -metadata date=1961"));
    ASSERT_TRUE(mkmp3(d.file("plain.mp3"), 3.0, "-map_metadata -1 -write_id3v2 0"));
    const std::string tagged = slurp(d.file("tagged.mp3")), plain = slurp(d.file("plain.mp3"));

    ASSERT_TRUE(writefile(d.file("Ella Singer - Blue Moon.zip"), mkzip({{"Ella Singer - Blue Moon.mp3", tagged}, {"Ella Singer - Blue Moon.cdg", str(cdg)}})));
    // Upper-case extensions, a folder inside the zip, and a readme that must be ignored. The
    // expected artist and title drop the leading "SC8125-03".
    ASSERT_TRUE(writefile(d.file("SC8125-03 - Nat Crooner - Mona Lisa.ZIP"),
                          mkzip({{"Disc/readme.txt", "hello"}, {"Disc/TRACK.MP3", plain, true}, {"Disc/track.CDG", str(cdg), true}})));
    // A cut-off last packet is dropped, as players drop it.
    ASSERT_TRUE(writefile(d.file("Duo - Song.cdg"), str(cdg) + "xyz"));
    // The pair is found although the names differ in case: duo - song.MP3 beside Duo - Song.cdg.
    ASSERT_TRUE(writefile(d.file("duo - song.MP3"), plain));
    ASSERT_TRUE(writefile(d.file("Lone.cdg"), str(cdg)));
    // Lone has no artist in its name, so the title and artist come from the MP3's tags.
    ASSERT_TRUE(writefile(d.file("Lone.mp3"), tagged));

    // Python's zipfile streaming into a pipe: deflated entries with their sizes after the data.
    const bool python = ::access("/usr/bin/python3", X_OK) == 0;
    if (python) {
        ASSERT_TRUE(writefile(d.file("song.cdg.bin"), str(cdg)));
        const std::string py = "import sys, zipfile\n"
                               "z = zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED)\n"
                               "z.write(sys.argv[1], 'Pipe Band - Streamed.mp3')\n"
                               "z.write(sys.argv[2], 'Pipe Band - Streamed.cdg')\n"
                               "z.close()\n";
        ASSERT_TRUE(writefile(d.file("mk.py"), py));
        // Piping through cat keeps zipfile's output unseekable.
        ASSERT_EQ(std::system(("/usr/bin/python3 '" + d.file("mk.py") + "' '" + d.file("plain.mp3") + "' '" +
                               d.file("song.cdg.bin") + "' | cat > '" + d.file("streamed.zip") + "'").c_str()), 0);
    }

    struct Ccase {
        std::string file, title, artist, audioname;
    };
    std::vector<Ccase> cases = {
        {"Ella Singer - Blue Moon.zip", "Blue Moon", "Ella Singer", "Ella Singer - Blue Moon.mp3"},
        {"SC8125-03 - Nat Crooner - Mona Lisa.ZIP", "Mona Lisa", "Nat Crooner", "TRACK.MP3"},
        {"Duo - Song.cdg", "Song", "Duo", "duo - song.MP3"},
        {"Lone.cdg", "Blue Moon", "Ella Singer", "Lone.mp3"},
    };
    // Its tags are empty, so the title comes from the zip's name and the artist is left unknown.
    if (python) cases.push_back({"streamed.zip", "streamed", "", "Pipe Band - Streamed.mp3"});
    for (const Ccase& c : cases) {
        SCOPED_TRACE(c.file);
        Csong s;
        std::string err;
        ASSERT_TRUE(opensong(d.file(c.file), {}, s, err)) << err;
        EXPECT_EQ(s.fmt, songfmt::mp3g);
        EXPECT_EQ(s.path, d.file(c.file));
        EXPECT_EQ(str(s.cdg), str(cdg));
        EXPECT_TRUE(s.hasgraphics());
        EXPECT_FALSE(s.haslyrics());
        EXPECT_FALSE(s.hasmelody());
        EXPECT_EQ(s.lyr.title, c.title);
        EXPECT_EQ(s.lyr.artist, c.artist.empty() ? "Unknown" : c.artist);
        // tagged is true only when an artist was found. Otherwise the artist reads "Unknown".
        EXPECT_EQ(s.lyr.tagged, !c.artist.empty());
        EXPECT_NEAR(s.lyr.end, 3e6, 40e3);
        // audio is the path of the sound extracted from the zip, named after its entry.
        EXPECT_EQ(std::filesystem::path(s.audio).filename().string(), c.audioname);
        EXPECT_NEAR(audiolen(s.audio, err), 3e6, 40e3) << err;
    }

    // The extracted sound lives as long as the last copy of the song.
    std::string audio, err;
    {
        Csong s;
        ASSERT_TRUE(opensong(d.file("Ella Singer - Blue Moon.zip"), {}, s, err)) << err;
        audio = s.audio;
        // copy keeps the extracted sound alive after s is reset. When copy goes out of scope at
        // the closing brace, the folder holding the sound must go too.
        Csong copy = s;
        s = Csong();
        EXPECT_EQ(slurp(audio), tagged);
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(audio).parent_path()));
}

TEST(Mp3g, BadInputSaysWhatInOneLine) {
    if (!haveffmpeg()) GTEST_SKIP() << "no ffmpeg";
    Ctmpdir d;
    const std::string cdg = str(mkcdg(2.0, {1.0}));
    ASSERT_TRUE(mkmp3(d.file("s.mp3"), 2.0));
    const std::string mp3 = slurp(d.file("s.mp3"));
    const std::string good = mkzip({{"a.mp3", mp3}, {"a.cdg", cdg, true}});
    std::string badcrc = good;
    // A zip local header is 30 bytes and the name "a.mp3" is 5, so this flips one bit 100 bytes
    // into the stored MP3 data.
    badcrc[30 + 5 + 100] ^= 1;  // a byte of the stored MP3
    std::string encrypted = mkzip({{"a.mp3", mp3}, {"a.cdg", cdg}});
    std::string method = encrypted;
    // In each central directory record (PK 1 2), byte 8 begins the general-purpose flags, whose
    // low bit marks encryption. Only the directory is changed.
    for (size_t i = 0; (i = encrypted.find("PK\x01\x02", i)) != std::string::npos; i += 4) encrypted[i + 8] |= 1;
    // Byte 10 holds the compression method. 12 is the number the message below quotes.
    for (size_t i = 0; (i = method.find("PK\x01\x02", i)) != std::string::npos; i += 4) method[i + 10] = 12;

    struct Ccase {
        std::string name, bytes, says;
    };
    // Each message must match exactly after the path and ": ".
    const Ccase cases[] = {
        {"text.zip", "not a zip at all, only some words\n", "not a zip archive"},
        {"empty.zip", "", "not a zip archive"},
        {"cut.zip", good.substr(0, good.size() / 2), "not a zip archive"},
        {"nocdg.zip", mkzip({{"a.mp3", mp3}}), "no CD+G graphics (.cdg) in this zip"},
        {"nomp3.zip", mkzip({{"a.cdg", cdg}}), "no sound (.mp3) in this zip"},
        {"twoeach.zip", mkzip({{"a.mp3", mp3}, {"b.mp3", mp3}, {"c.cdg", cdg}}), "no .cdg and .mp3 of the same name in this zip"},
        {"crc.zip", badcrc, "a.mp3: its data is damaged (checksum)"},
        {"locked.zip", encrypted, "a.cdg is encrypted"},
        {"bzip.zip", method, "a.cdg is compressed in a way not read here (method 12)"},
        {"notcdg.zip", mkzip({{"a.mp3", mp3}, {"a.cdg", std::string(2400, 'x')}}), "a.cdg: its graphics are not CD+G"},
        {"shortcdg.zip", mkzip({{"a.mp3", mp3}, {"a.cdg", "abc"}}), "a.cdg: its graphics are empty"},
        {"nosound.zip", mkzip({{"a.mp3", "ID3 but nothing more"}, {"a.cdg", cdg}}), "a.mp3: not a sound file that can be read"},
        {"alone.cdg", cdg, "no alone.mp3 beside it"},
        {"blank.cdg", std::string(2400, '\0'), "its graphics are not CD+G"},
    };
    for (const Ccase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writefile(d.file(c.name), c.bytes));
        Csong s;
        std::string err;
        EXPECT_FALSE(opensong(d.file(c.name), {}, s, err));
        EXPECT_EQ(err, d.file(c.name) + ": " + c.says);
    }
    // Whatever the directory claims, nothing is read past the archive's bytes.
    std::string lying = good;
    const size_t end = lying.rfind("PK\x05\x06");
    // In the end-of-central-directory record (PK 5 6), the directory's size starts at offset 12.
    // Setting its two low bytes to FF makes the directory claim at least 65535 bytes, more than
    // this archive holds.
    lying[end + 12] = '\xFF', lying[end + 13] = '\xFF';
    Csong s;
    std::string err;
    // rdmp3g reads bytes already in memory. The name only prefixes the message.
    EXPECT_FALSE(rdmp3g("lying.zip", lying, {}, s, err));
    EXPECT_EQ(err, "lying.zip: its directory lies outside the archive");
}
