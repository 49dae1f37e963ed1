// Songs' audio files of every kind, decoded to the program's WAVE as other programs made them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdlib>

#include "song/audiodec.h"
#include "support/tmpdir.h"
#include "support/wavread.h"

namespace {

// Every test that makes or reads sound calls this first. It skips, rather than fails, when the
// ffmpeg program is not at that fixed path.
bool haveffmpeg() { return ::access("/usr/bin/ffmpeg", X_OK) == 0; }

// A file made by the ffmpeg program: a 440 Hz tone on the left, 1 kHz on the right (or 440 Hz alone
// when mono), secs long, at rate, through the codec args give.
bool mksound(const std::string& out, double secs, int rate, int chans, const std::string& args) {
    // Mono uses the single 440 Hz source. Stereo labels two sine sources [l] and [r] and joins
    // them into one two-channel stream with amerge. std::to_string writes secs as "2.000000",
    // which the filter reads as two seconds.
    const std::string src = chans == 1 ? "sine=f=440:r=" + std::to_string(rate) + ":d=" + std::to_string(secs)
                                       : "sine=f=440:r=" + std::to_string(rate) + ":d=" + std::to_string(secs) +
                                             "[l];sine=f=1000:r=" + std::to_string(rate) + ":d=" + std::to_string(secs) +
                                             "[r];[l][r]amerge=inputs=2";
    // The filter graph is wrapped in single quotes for the shell. args goes in unquoted, so its
    // options split into separate words. -y lets a second run overwrite out.
    const std::string cmd = "/usr/bin/ffmpeg -v error -y -filter_complex '" + src + "' " + args + " '" + out + "'";
    // Only a zero exit status counts as made. A missing encoder or a rejected option therefore
    // stops the caller at its ASSERT.
    return std::system(cmd.c_str()) == 0;
}

// Rising zero crossings a second of one channel, over frames [a, b).
double freq(const std::vector<int16_t>& v, int ch, size_t a, size_t b) {
    int n = 0;
    // Frame i of channel ch sits at 2*i+ch in the interleaved stereo buffer. A crossing is a step
    // from below zero to zero or above.
    for (size_t i = a + 1; i < b; ++i) n += v[2 * (i - 1) + ch] < 0 && v[2 * i + ch] >= 0;
    // The count is scaled to one second at 44100 frames. For example, 800 crossings over 80000
    // frames give 441. The decoded file's rate is checked to be 44100 before this is used.
    return n * 44100.0 / double(b - a);
}

int peak(const std::vector<int16_t>& v, int ch, size_t a, size_t b) {
    int p = 0;
    // Each sample is widened to int before abs, so -32768 becomes 32768 rather than overflowing.
    for (size_t i = a; i < b; ++i) p = std::max(p, std::abs(int(v[2 * i + ch])));
    return p;
}

// The tests compare this count with the files they made themselves to catch anything left behind.
size_t entries(const std::string& dir) { return dirnames(dir).size(); }

// One input to make: the extension, the rate and channel count handed to mksound, and the ffmpeg
// encoder options.
struct Ckind {
    const char* ext;
    int rate, chans;
    const char* args;
};

// Every row is checked against 44100 Hz, stereo, 16-bit output. The 22050, 32000 and 48000 rates,
// the mono rows, and the 24-bit and float WAVE rows therefore all need converting on the way.
const Ckind kinds[] = {
    {"mp3", 44100, 2, "-c:a libmp3lame -b:a 192k"},
    {"mp3", 22050, 1, "-c:a libmp3lame -b:a 64k"},
    {"mp3", 44100, 2, "-c:a libmp3lame -q:a 2 -write_xing 0"},  // variable rate without a length tag
    {"ogg", 48000, 2, "-c:a libvorbis -q:a 4"},
    {"flac", 48000, 2, "-c:a flac"},
    {"m4a", 44100, 2, "-c:a aac -b:a 160k"},
    {"opus", 48000, 2, "-c:a libopus -b:a 96k"},
    {"wav", 48000, 1, "-c:a pcm_s24le"},
    {"wav", 32000, 2, "-c:a pcm_f32le"},
};

}  // namespace

TEST(Audiodec, EveryKindBecomesTheProgramsWave) {
    if (!haveffmpeg()) GTEST_SKIP() << "no ffmpeg";
    Ctmpdir d;
    int i = 0;
    for (const Ckind& k : kinds) {
        SCOPED_TRACE(std::string(k.ext) + " " + k.args);
        // The i++ sits in the second name, so both names of one kind share a number: s0.mp3 and
        // s0.wav.out. Both files stay in the folder for the count at the end.
        const std::string in = d.file("s" + std::to_string(i) + "." + k.ext), out = d.file("s" + std::to_string(i++) + ".wav.out");
        ASSERT_TRUE(mksound(in, 2.0, k.rate, k.chans, k.args));
        std::string err;
        // audiolen reports the length without decoding. Here it must be positive, with err
        // explaining otherwise, before decoding starts.
        const double len = audiolen(in, err);
        ASSERT_GT(len, 0) << err;
        ASSERT_EQ(decodeaudio(in, out, {}, err), decres::ok) << err;
        Cwavfil w(out);
        ASSERT_TRUE(w.openrd());
        EXPECT_EQ(w.srcfmt().rate, 44100u);
        EXPECT_EQ(w.srcfmt().chans, 2u);
        EXPECT_EQ(w.srcfmt().bits, 16u);
        w.closerd();
        const std::vector<int16_t> v = wavframes(out);
        // Frames times 1e6 / 44100 gives microseconds, so 88200 frames are 2e6. The 60 ms
        // allowance is for encoder delay and padding. len must then agree with the decoded length
        // to within 30 ms.
        const double decoded = double(v.size() / 2) * 1e6 / 44100;
        // The codecs' own padding aside, two seconds; the length told without decoding agrees.
        EXPECT_NEAR(decoded, 2e6, 60e3);
        EXPECT_NEAR(len, decoded, 30e3);
        // Each side carries its own tone at the level it was made (the mono one on both, not 3 dB down).
        const size_t a = 4410, b = v.size() / 2 - 4410;
        EXPECT_NEAR(freq(v, 0, a, b), 440, 6);
        // Channels swapped by the decoder would show 1000 Hz on channel 0 and fail the line above.
        // A mono file must show 440 Hz on both channels.
        EXPECT_NEAR(freq(v, 1, a, b), k.chans == 1 ? 440 : 1000, 6);
        EXPECT_NEAR(peak(v, 0, a, b), 4096, 600);  // the sine source's level, 1/8 of full scale
        EXPECT_NEAR(peak(v, 1, a, b), 4096, 600);
    }
    // Each kind leaves exactly its input and its .wav.out. Any further name is something the
    // decoder failed to remove.
    EXPECT_EQ(entries(d.path()), 2 * std::size(kinds)) << "no temporary file is left";
}

TEST(Audiodec, APieceIsExactlyThoseFramesOfTheWhole) {
    if (!haveffmpeg()) GTEST_SKIP() << "no ffmpeg";
    Ctmpdir d;
    for (const char* ext : {"flac", "mp3"}) {
        SCOPED_TRACE(ext);
        const std::string in = d.file(std::string("s.") + ext);
        ASSERT_TRUE(mksound(in, 3.0, 48000, 2, std::string(ext) == "mp3" ? "-c:a libmp3lame" : "-c:a flac"));
        std::string err;
        ASSERT_EQ(decodeaudio(in, d.file("whole.wav"), {}, err), decres::ok) << err;
        Cdecopts o;
        // from and to are in microseconds. 0.5 s to 1.75 s at the 44100 output rate is frames
        // 22050 to 77175, which is 55125 frames, the size checked below.
        o.from = 500000;
        o.to = 1750000;
        ASSERT_EQ(decodeaudio(in, d.file("piece.wav"), o, err), decres::ok) << err;
        const std::vector<int16_t> whole = wavframes(d.file("whole.wav")), piece = wavframes(d.file("piece.wav"));
        ASSERT_EQ(piece.size(), size_t(55125) * 2);
        // The comparison is sample by sample, so the cut must land on the exact frame of the whole
        // decode, for the lossy mp3 as well as the flac.
        EXPECT_TRUE(std::equal(piece.begin(), piece.end(), whole.begin() + 22050 * 2));
        // To the end from a start.
        o.to = 0;
        ASSERT_EQ(decodeaudio(in, d.file("tail.wav"), o, err), decres::ok) << err;
        const std::vector<int16_t> tail = wavframes(d.file("tail.wav"));
        ASSERT_EQ(tail.size() + 22050 * 2, whole.size());
        EXPECT_TRUE(std::equal(tail.begin(), tail.end(), whole.begin() + 22050 * 2));

        // The same through the reader a block at a time, as the video maker takes it.
        Caudiodec dec;
        // open takes the same microsecond bounds. 777 does not divide 55125, so the last read
        // returns a short block. read returns a frame count, and each frame is two samples.
        ASSERT_TRUE(dec.open(in, 500000, 1750000)) << dec.error();
        std::vector<int16_t> got, buf(2 * 777);
        for (int64_t n; (n = dec.read(buf.data(), 777)) > 0;) got.insert(got.end(), buf.begin(), buf.begin() + 2 * n);
        // The loop also ends on a negative read, so only failed() staying false shows that it
        // ended cleanly.
        EXPECT_FALSE(dec.failed());
        EXPECT_EQ(got, piece);
        // position() ends at the piece's own frame count, not at 77175 frames from the start of
        // the file.
        EXPECT_EQ(dec.position(), 55125);
    }
}

TEST(Audiodec, BadInputAndFailedWritesSayWhichFileAndLeaveNothing) {
    if (!haveffmpeg()) GTEST_SKIP() << "no ffmpeg";
    Ctmpdir d;
    const std::string snd = d.file("s.flac"), out = d.file("out.wav");
    ASSERT_TRUE(mksound(snd, 1.0, 44100, 2, "-c:a flac"));
    // Text under an .mp3 name and an empty .ogg check that the content decides, not the extension.
    ASSERT_TRUE(writefile(d.file("text.mp3"), std::string("these are the lyrics, not the sound\n")));
    ASSERT_TRUE(writefile(d.file("empty.ogg"), std::string()));
    // out holds 13 bytes before any call, so the end of the test can check that no failure
    // replaced it.
    ASSERT_TRUE(writefile(out, std::string("an older file")));
    // A FIFO under an .mp3 name must be refused as not a file. Reading it would wait for a writer.
    ASSERT_EQ(::mkfifo(d.file("fifo.mp3").c_str(), 0600), 0);
    // A one-frame PNG is a file ffmpeg can open that holds no audio stream.
    ASSERT_EQ(std::system(("/usr/bin/ffmpeg -v error -f lavfi -i color=c=red:s=16x16 -frames:v 1 '" + d.file("picture.png") + "'").c_str()), 0);

    struct Ccase {
        std::string in, out, says;
        double from = 0, to = 0;
    };
    // says is only a prefix, so cases ending in ": " leave the system's own reason open. 5e6 µs
    // starts past the end of the one-second file. 5e5 to 2e5 is a reversed range.
    const Ccase cases[] = {
        {d.file("none.mp3"), out, d.file("none.mp3") + ": "},
        {d.file("text.mp3"), out, d.file("text.mp3") + ": not a sound file"},
        {d.file("empty.ogg"), out, d.file("empty.ogg") + ": not a sound file"},
        {d.file("picture.png"), out, d.file("picture.png") + ": no sound in this file"},
        {d.file("fifo.mp3"), out, d.file("fifo.mp3") + ": not a file"},
        {d.path(), out, d.path() + ": not a file"},
        {snd, out, snd + ": no sound after the start", 5e6, 0},
        {snd, out, snd + ": the piece to decode ends before it starts", 5e5, 2e5},
        {snd, d.file("no/such/folder/x.wav"), d.file("no/such/folder/x.wav") + ": "},
        {snd, snd, snd + ": the output is the input"},
    };
    for (const Ccase& c : cases) {
        SCOPED_TRACE(c.in + " -> " + c.out);
        std::string err;
        Cdecopts o;
        o.from = c.from;
        o.to = c.to;
        EXPECT_EQ(decodeaudio(c.in, c.out, o, err), decres::failed);
        // rfind(prefix, 0) returns 0 only when err begins with the prefix, which here is always
        // the path of the file at fault.
        EXPECT_EQ(err.rfind(c.says, 0), 0u) << err;
        EXPECT_EQ(err.find('\n'), std::string::npos) << err;
    }
    std::string err;
    // A failed length is negative, and its message differs from decodeaudio's.
    EXPECT_LT(audiolen(d.file("text.mp3"), err), 0);
    EXPECT_EQ(err, d.file("text.mp3") + ": not a sound file that can be read");
    EXPECT_EQ(readfile(out).size(), 13u) << "the older file is kept";

    // Stopped: nothing at out either, the older file as it was.
    std::atomic<bool> stop{false};
    Cdecopts o;
    o.stop = &stop;
    // The flag is set before the call, and the result must be stopped, not failed.
    stop = true;
    EXPECT_EQ(decodeaudio(snd, out, o, err), decres::stopped);
    EXPECT_EQ(readfile(out).size(), 13u);
    // s.flac, out.wav, text.mp3, empty.ogg, fifo.mp3 and picture.png make six names. Nothing
    // appeared at none.mp3 or under no/such/folder.
    EXPECT_EQ(entries(d.path()), 6u) << "no temporary file is left";
}

TEST(Audiodec, ACutShortFileGivesWhatItHolds) {
    if (!haveffmpeg()) GTEST_SKIP() << "no ffmpeg";
    Ctmpdir d;
    const std::string mp3 = d.file("s.mp3"), cut = d.file("cut.mp3");
    ASSERT_TRUE(mksound(mp3, 4.0, 44100, 2, "-c:a libmp3lame -b:a 128k"));
    std::vector<unsigned char> b = readfile(mp3);
    // The first half keeps its frames readable. The 3000 bytes of 0xFF that follow have every bit
    // set, as an MP3 frame sync does, so the decoder meets false frame starts and must still
    // return ok.
    b.resize(b.size() / 2);
    b.insert(b.end(), 3000, 0xFF);  // and garbage where the rest was
    ASSERT_TRUE(writefile(cut, b));
    std::string err;
    int calls = 0;
    Cdecopts o;
    // Only calls with done above zero count. At least two such calls show that progress was
    // reported during the decode.
    o.progress = [&](double done, double) { calls += done > 0; };
    ASSERT_EQ(decodeaudio(cut, d.file("cut.wav"), o, err), decres::ok) << err;
    const double secs = double(wavframes(d.file("cut.wav")).size() / 2) / 44100;
    // Half of a four-second file is about 2 s. The 0.3 s allows for the cut landing mid-frame and
    // for the header.
    EXPECT_NEAR(secs, 2.0, 0.3);
    EXPECT_GE(calls, 2);
}
