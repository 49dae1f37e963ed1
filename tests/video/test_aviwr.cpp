/*
 * Writes small AVI files straight through Caviwr and checks them byte by byte. onejob makes a
 * WAVE, writes the header from it, then the given number of frames, then audio chunks until
 * wraudio returns false, then the index, which also closes the file. The PAL test pins each header
 * field at its offset. The others check what NTSC and a 22050 Hz WAVE change. The aviprobe test
 * spoils single fields of a good file and expects each to be refused.
 */
#include <gtest/gtest.h>

#include "audio/wavfil.h"
#include "support/tmpdir.h"
#include "video/aviwr.h"
#include "wavfix.h"

namespace {

std::vector<unsigned char> onejob(const Ctmpdir& d, bool pal, uint32_t frames, uint32_t rate, uint32_t wavframes) {
    std::string wav = d.file("a.wav"), avi = d.file("a.avi");
    EXPECT_TRUE(mkwave(wav, wavframes, rate));
    Cwavfil w(wav);
    EXPECT_TRUE(w.openrd());
    Caviwr a;
    EXPECT_TRUE(a.wrhead(avi, pal, w));
    for (uint32_t i = 0; i < frames; ++i) {
        // Each frame's first byte carries its number, so the frames differ.
        a.frame()[0] = uint8_t(i);
        a.wrframe();
    }
    while (a.wraudio(w)) {
    }
    // The index goes last; after it the writer is expected to be closed.
    a.wrindex(w);
    EXPECT_FALSE(a.isopen());
    w.closerd();
    return readfile(avi);
}

}  // namespace

TEST(Caviwr, OnePalFrameAndOneAudioSecond) {
    Ctmpdir d;
    auto b = onejob(d, true, 1, 44100, 44100);
    // 279892 = 2060 of header and movi start, 8 + 101376 for the frame, 8 + 176400 for one second
    // of audio, and 8 + 32 for the index.
    ASSERT_EQ(b.size(), 279892u);
    EXPECT_EQ(rdcode(b, 0), "RIFF");
    EXPECT_EQ(rd32(b, 4), 279884u);
    EXPECT_EQ(rdcode(b, 8), "AVI ");
    EXPECT_EQ(rd32(b, 16), 322u);
    // 40000 µs per frame is 25 frames/s. 2710800 = 101376 × 25 + 176400, the frame and audio bytes
    // of one second.
    EXPECT_EQ(rd32(b, 32), 40000u);
    EXPECT_EQ(rd32(b, 36), 2710800u);
    EXPECT_EQ(rd32(b, 44), 0x10u);
    EXPECT_EQ(rd32(b, 48), 1u);
    EXPECT_EQ(rd32(b, 56), 2u);
    EXPECT_EQ(rd32(b, 64), 352u);
    EXPECT_EQ(rd32(b, 68), 288u);
    EXPECT_EQ(rd32(b, 92), 136u);
    EXPECT_EQ(rdcode(b, 108), "vids");
    EXPECT_EQ(rdcode(b, 112), "DIB ");
    // Scale 100 and rate 2500 give the video stream 25 frames/s.
    EXPECT_EQ(rd32(b, 128), 100u);
    EXPECT_EQ(rd32(b, 132), 2500u);
    EXPECT_EQ(rd32(b, 140), 1u);
    EXPECT_EQ(rd32(b, 148), 0xFFFFFFFFu);
    EXPECT_EQ(rd32(b, 164), 352u);
    EXPECT_EQ(rd32(b, 168), 288u);
    EXPECT_EQ(rd32(b, 180), 40u);
    // Positive height 288 in the bitmap header, then 1 plane, 8 bits a pixel, and 3 colour-table
    // entries in use.
    EXPECT_EQ(rd32(b, 188), 288u);
    EXPECT_EQ(rd16(b, 192), 1);
    EXPECT_EQ(rd16(b, 194), 8);
    EXPECT_EQ(rd32(b, 212), 3u);
    const unsigned char pal[12] = {0x6C, 0x6C, 0, 0, 0x6C, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0};
    EXPECT_TRUE(std::equal(pal, pal + 12, &b[220]));
    EXPECT_EQ(rd32(b, 236), 102u);
    EXPECT_EQ(rdcode(b, 252), "auds");
    EXPECT_EQ(rdcode(b, 256), "pcm ");
    EXPECT_EQ(rd32(b, 272), 1u);
    EXPECT_EQ(rd32(b, 276), 44100u);
    EXPECT_EQ(rd32(b, 284), 44100u);
    EXPECT_EQ(rd32(b, 296), 4u);
    EXPECT_EQ(rd32(b, 320), 18u);
    EXPECT_EQ(rd16(b, 324), 1);
    EXPECT_EQ(rd16(b, 326), 2);
    EXPECT_EQ(rd32(b, 328), 44100u);
    EXPECT_EQ(rd32(b, 332), 176400u);
    EXPECT_EQ(rd16(b, 336), 4);
    EXPECT_EQ(rd16(b, 338), 16);
    EXPECT_EQ(rd16(b, 340), 0);
    EXPECT_EQ(rdcode(b, 342), "JUNK");
    // The JUNK chunk pads the header out to 2048 bytes: 350 + 1698.
    EXPECT_EQ(rd32(b, 346), 1698u);
    EXPECT_TRUE(std::all_of(&b[350], &b[2048], [](unsigned char c) { return c == 0; }));
    EXPECT_EQ(rdcode(b, 2048), "LIST");
    // The movi list size runs from its "movi" code at 2056 to the index at 279852.
    EXPECT_EQ(rd32(b, 2052), 277796u);
    EXPECT_EQ(rdcode(b, 2056), "movi");
    EXPECT_EQ(rdcode(b, 2060), "00db");
    EXPECT_EQ(rd32(b, 2064), 101376u);
    const size_t audio = 2060 + 8 + 101376;
    EXPECT_EQ(rdcode(b, audio), "01wb");
    EXPECT_EQ(rd32(b, audio + 4), 176400u);
    EXPECT_EQ(rd16(b, audio + 8), 1);  // first sample of the WAVE
    const size_t idx = audio + 8 + 176400;
    EXPECT_EQ(rdcode(b, idx), "idx1");
    // Two 16-byte index entries. Chunk offsets count from the "movi" code, so the frame is at 4
    // and the audio at 4 + 8 + 101376 = 101388.
    EXPECT_EQ(rd32(b, idx + 4), 32u);
    EXPECT_EQ(rdcode(b, idx + 8), "00db");
    EXPECT_EQ(rd32(b, idx + 12), 0u);
    EXPECT_EQ(rd32(b, idx + 16), 4u);
    EXPECT_EQ(rd32(b, idx + 20), 101376u);
    EXPECT_EQ(rdcode(b, idx + 24), "01wb");
    EXPECT_EQ(rd32(b, idx + 28), 0x10u);
    EXPECT_EQ(rd32(b, idx + 32), 101388u);
    EXPECT_EQ(rd32(b, idx + 36), 176400u);
    EXPECT_EQ(Caviwr::filesize(true, 1, 1, 176400), 279892u);
}

TEST(Caviwr, NtscFields) {
    Ctmpdir d;
    auto b = onejob(d, false, 3, 44100, 1000);
    ASSERT_EQ(b.size(), Caviwr::filesize(false, 3, 1, 176400));
    // 1e6 / 29.97 truncated gives 33366 µs. 84480 × 29.97 + 176400 rounded gives 2708266.
    EXPECT_EQ(rd32(b, 32), 33366u);
    EXPECT_EQ(rd32(b, 36), 2708266u);
    EXPECT_EQ(rd32(b, 132), 2997u);
    EXPECT_EQ(rd32(b, 68), 240u);
    EXPECT_EQ(rd32(b, 168), 240u);
    EXPECT_EQ(rd32(b, 188), 240u);
    EXPECT_EQ(rd32(b, 48), 3u);
    // 84480 = 352 × 240, one NTSC frame at a byte a pixel.
    EXPECT_EQ(rd32(b, 2064), 84480u);
    EXPECT_EQ(rd32(b, 284), 1000u);
    // The short WAVE's one chunk is a full second with zeros after its 1000 frames.
    const size_t audio = 2060 + 3 * (8 + 84480) + 8;
    EXPECT_EQ(rd16(b, audio + 4 * 999), 1000);
    EXPECT_TRUE(std::all_of(&b[audio + 4000], &b[audio + 176400], [](unsigned char c) { return c == 0; }));
}

TEST(Caviwr, WaveOf22050HzKeepsItsOwnFormat) {
    Ctmpdir d;
    // At 22050 Hz a one-second chunk is 88200 bytes, and 1.5 s needs a second chunk. The stream
    // length stays 33075 frames.
    auto b = onejob(d, true, 1, 22050, 33075);  // 1.5 s: two chunks
    EXPECT_EQ(rd32(b, 276), 44100u);
    EXPECT_EQ(rd32(b, 328), 22050u);
    const size_t audio = 2060 + 8 + 101376;
    EXPECT_EQ(rd32(b, audio + 4), 88200u);
    EXPECT_EQ(b.size(), Caviwr::filesize(true, 1, 2, 88200));
    EXPECT_EQ(rd32(b, 284), 33075u);
}

TEST(Aviprobe, DurationAndRefusals) {
    Ctmpdir d;
    auto b = onejob(d, false, 30, 44100, 44100);
    std::string p = d.file("x.avi");
    double dur = 0;
    ASSERT_TRUE(writefile(p, b));
    ASSERT_TRUE(aviprobe(p, dur));
    // 30 NTSC frames last 30 / 29.97 s, given here in microseconds.
    EXPECT_NEAR(dur, 30 / 29.97 * 1e6, 1e-3);

    auto expectfail = [&](std::vector<unsigned char> v, const char* why) {
        ASSERT_TRUE(writefile(p, v));
        double t = -1;
        EXPECT_FALSE(aviprobe(p, t)) << why;
    };
    // One byte short of the 2048-byte header.
    expectfail(std::vector<unsigned char>(b.begin(), b.begin() + 2047), "2047 bytes");
    auto c = b;
    c[132] = c[133] = c[134] = c[135] = 0;
    expectfail(c, "rate 0");
    c = b;
    c[128] = c[129] = c[130] = c[131] = 0;
    expectfail(c, "scale 0");
    // Rates outside what video uses (1 to 120 frames/s) would make an encoder run for ever.
    c = b;
    c[128] = c[129] = c[130] = c[131] = 0xFF;
    expectfail(c, "scale 0xFFFFFFFF");
    c = b;
    // Scale 1 with rate 2997 claims 2997 frames/s, far above 120.
    c[128] = 1;
    c[129] = c[130] = c[131] = 0;
    expectfail(c, "2997 frames/s");
    EXPECT_FALSE(aviprobe("/dev/zero", dur));
    c = b;
    c[8] = 'X';
    expectfail(c, "not AVI");
    c = b;
    // Renames each strh in the first 2048 bytes and writes one at 2050, so the only stream header
    // lies past byte 2047.
    for (size_t i = 0; i < 2048; ++i)
        if (c[i] == 's' && rdcode(c, i) == "strh") c[i] = 'x';
    c[2050] = 's';
    c[2051] = 't';
    c[2052] = 'r';
    c[2053] = 'h';
    expectfail(c, "strh beyond 2047");
    EXPECT_FALSE(aviprobe(d.file("missing.avi"), dur));
}
