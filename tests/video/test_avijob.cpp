/*
 * Runs the whole AVI job on small made-up songs and checks the file it leaves. runjob makes a WAVE
 * of a given length, starts a Cavijob with an offset, runs it only when start accepts, with a
 * Cstopper listening, then reads the written file back together with the job's offset and total.
 * The tests compare frame counts and header fields against Caviwr::filesize and fixed byte
 * offsets. Offsets and totals are in microseconds throughout. Avioffset checks the parsing,
 * limiting and showing of offset text on its own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "audio/wavfil.h"
#include "lyrfix.h"
#include "support/msgrec.h"
#include "support/tmpdir.h"
#include "platform/sysinfo.h"
#include "work/avijob.h"
#include "wavfix.h"

namespace {

// Listener that counts progress calls and, on call number after, sets the job's stopcode so the
// job ends early; with after 0 the count, which is at least 1 when compared, never matches and the
// job runs to its end.
class Cstopper : public Cworklis {
public:
    Cstopper(Cavijob& j, int after) : job(j), after(after) {}
    void progress(const Cworkstep& s) override {
        ++calls;
        last = s.pos;
        tot = s.total;
        if (calls == after) job.stopcode = stopbutton;
    }
    // The tests expect exactly one end call per run, whether it was stopped or not.
    void done(const Cworkend& e) override {
        ++ends;
        stopped = e.aborted;
    }
    Cavijob& job;
    int after;
    int calls = 0, ends = 0;
    bool stopped = false;
    double last = 0, tot = 0;
};

struct Cjobrun {
    avires res;
    std::vector<unsigned char> avi;
    double offset, total;
    int progress;
    int ends;
    bool stopped;
};

// The listener is attached only when start returns ok; otherwise the counts stay at zero, and the
// output path is read back either way.
Cjobrun runjob(const Ctmpdir& d, Csong& s, uint32_t wavframes, bool pal, double offset, int stopafter = 0) {
    std::string wav = d.file("in.wav"), avi = d.file("out.avi");
    EXPECT_TRUE(mkwave(wav, wavframes));
    Cwavfil w(wav);
    Cavijob job(s.list, s.mf->division, w, avi, pal, offset);
    Cstopper l(job, stopafter);
    Cjobrun r;
    r.res = job.start();
    if (r.res == avires::ok) job.run(&l);
    r.avi = readfile(avi);
    r.offset = job.offset();
    r.total = job.total();
    r.progress = l.calls;
    r.ends = l.ends;
    r.stopped = l.stopped;
    return r;
}

// Division 1000 makes each tick a millisecond: syllables fall between 0.5 and 2.5 s, and a last
// note at 9 s sets the song's length.
Csong smallsong() { return mksong({{500, "La "}, {900, "la"}, {1500, "/lie"}, {2500, "/end"}}, 9000); }

}  // namespace

TEST(Avioffset, ParseLimitAndShow) {
    struct Ccase {
        const char* text;
        double d;  // WAVE length, s
        const char* shown;
        double total;  // s
    } cases[] = {
        {"0", 10, "0.00", 10},       {"2.00", 10, "2.00", 8},   {"-2", 10, "-2.00", 10},
        {"9", 10, "5.00", 5},        {"-9", 10, "-5.00", 10},   {"75", 1000, "1:15.00", 925},
        {"1:05.5", 1000, "1:5.50", 934.5}, {"-0:30", 100, "-30.00", 100}, {"abc", 10, "0.00", 10},
    };
    for (const auto& c : cases) {
        double total = 0;
        // The WAVE length goes in as microseconds, and limitoffset clamps the offset and sets
        // total. A positive offset is taken off the length (2 s of 10 leaves 8). A negative one
        // leaves the length whole. 9 s or -9 s on a 10 s WAVE is held to 5 s or -5 s.
        double o = limitoffset(parseoffset(c.text), c.d * 1e6, total);
        // Minutes are shown from 60 s on ("75" gives "1:15.00"), seconds after minutes are not
        // zero-padded ("1:5.50"), and unreadable text gives 0.
        EXPECT_EQ(fmtoffset(o), c.shown) << c.text;
        EXPECT_DOUBLE_EQ(total, c.total * 1e6) << c.text;
    }
    // Only whole seconds are shown: 65.9 s reads as 01:05.
    EXPECT_EQ(avitimetext(65.9e6, 180e6), "01:05 / 03:00");
}

TEST(Avijob, FrameAndChunkCounts) {
    Ctmpdir d;
    Csong s = smallsong();
    // 3 s at NTSC: ceil(3 × 29.97) = 90 frames, 3 audio seconds.
    Cjobrun r = runjob(d, s, 3 * 44100, false, 0);
    ASSERT_EQ(r.res, avires::ok);
    EXPECT_EQ(r.progress, 90);
    EXPECT_EQ(r.ends, 1);
    EXPECT_FALSE(r.stopped);
    // Byte 48 is the header's total frame count and byte 284 the audio stream's length in sample
    // frames.
    EXPECT_EQ(r.avi.size(), Caviwr::filesize(false, 90, 3, 176400));
    EXPECT_EQ(rd32(r.avi, 48), 90u);
    EXPECT_EQ(rd32(r.avi, 284), 3u * 44100);
    // A WAVE that is not a whole number of seconds gets one chunk more; PAL 2.5 s is 63 frames.
    r = runjob(d, s, 2 * 44100 + 22050 + 1, true, 0);
    ASSERT_EQ(r.res, avires::ok);
    EXPECT_EQ(rd32(r.avi, 48), 63u);
    EXPECT_EQ(r.avi.size(), Caviwr::filesize(true, 63, 3, 176400));
}

TEST(Avijob, PositiveOffsetSkipsAudio) {
    Ctmpdir d;
    Csong s = smallsong();
    Cjobrun r = runjob(d, s, 10 * 44100, true, 2e6);
    ASSERT_EQ(r.res, avires::ok);
    EXPECT_DOUBLE_EQ(r.offset, 2e6);
    EXPECT_DOUBLE_EQ(r.total, 8e6);
    EXPECT_EQ(rd32(r.avi, 48), 200u);
    // Audio chunks follow all video chunks. 2060 is the first chunk header, each PAL frame chunk
    // is 8 + 352 × 288 bytes, and the last 8 skips the first audio chunk's header.
    const size_t audio = 2060 + 200 * (8 + 101376) + 8;
    // The expected value is the fixture's sample at WAVE frame 88200, that is 2 s × 44100.
    EXPECT_EQ(rd16(r.avi, audio), 1 + (88200 & 0x7fff));  // the WAVE from 2 s on
    EXPECT_EQ(r.avi.size(), Caviwr::filesize(true, 200, 8, 176400));
}

TEST(Avijob, NegativeOffsetStartsLyricsLater) {
    Ctmpdir d;
    Csong s = smallsong();
    std::string wav = d.file("in.wav");
    ASSERT_TRUE(mkwave(wav, 10 * 44100));
    Cwavfil w(wav);
    Cavijob job(s.list, s.mf->division, w, d.file("o.avi"), true, -2e6);
    ASSERT_EQ(job.start(), avires::ok);
    EXPECT_DOUBLE_EQ(job.total(), 10e6);
    // Lyrics from 2 s into the song: "end" (2.5 s) is the first event due, 0.5 s into the video.
    ASSERT_NE(job.renderer(), nullptr);
    ASSERT_NE(job.renderer()->start, nullptr);
    EXPECT_EQ(job.renderer()->start->time, 2500u);
    // due is in microseconds of video time: the event at 2.5 s of song, less the 2 s the lyrics
    // are held back, is due at 0.5 s.
    EXPECT_DOUBLE_EQ(job.renderer()->due, 500000);
    job.run(nullptr);
    auto b = readfile(d.file("o.avi"));
    // The negative offset leaves the video the WAVE's full 10 s (250 PAL frames), and the audio
    // starts from its first sample.
    EXPECT_EQ(rd32(b, 48), 250u);
    EXPECT_EQ(rd16(b, 2060 + 250 * (8 + 101376) + 8), 1);  // audio from its start
}

TEST(Avijob, StopStillWritesAValidShorterFile) {
    Ctmpdir d;
    Csong s = smallsong();
    // Stopping on the fifth progress call at NTSC gives five frames, well under a second, so one
    // audio chunk of 44100 frames.
    Cjobrun r = runjob(d, s, 10 * 44100, false, 0, 5);
    ASSERT_EQ(r.res, avires::ok);
    EXPECT_EQ(r.progress, 5);
    EXPECT_EQ(r.ends, 1);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.avi.size(), Caviwr::filesize(false, 5, 1, 176400));
    // The RIFF size field is the file size less 8, so the header matches the shorter file.
    EXPECT_EQ(rd32(r.avi, 4), r.avi.size() - 8);
    EXPECT_EQ(rd32(r.avi, 48), 5u);
    EXPECT_EQ(rd32(r.avi, 284), 44100u);
    double dur = 0;
    EXPECT_TRUE(aviprobe(d.file("out.avi"), dur));
}

TEST(Avijob, RefusesBadInputsAndFilesPast4GiB) {
    Ctmpdir d;
    Csong s = smallsong();
    Cmsgrec rec;
    auto start = [&](const std::string& wav, bool pal) {
        Cwavfil w(wav);
        Cavijob job(s.list, s.mf->division, w, d.file("big.avi"), pal, 0);
        return job.start();
    };
    EXPECT_EQ(start(d.file("none.wav"), true), avires::wavemissing);
    ASSERT_TRUE(writefile(d.file("bad.wav"), std::string(100, 'x')));
    EXPECT_EQ(start(d.file("bad.wav"), true), avires::waveopen);
    ASSERT_TRUE(mkwave(d.file("empty.wav"), 0));
    EXPECT_EQ(start(d.file("empty.wav"), true), avires::waveempty);

    // 1 700 s of PAL video passes 4 GiB; the same at NTSC (fewer lines a frame) still fits.
    std::string big = d.file("long.wav");
    ASSERT_TRUE(mkwave(big, 0));
    const uint32_t frames = 1700u * 44100;
    int fd = ::open(big.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Writes the data size, frames × 4 little-endian, at byte 40 of the 44-byte header, then grows
    // the file with ftruncate. The WAVE then claims 1700 s of 4-byte frames without any samples
    // being written.
    unsigned char sz[4] = {uint8_t(frames * 4), uint8_t((frames * 4) >> 8), uint8_t((frames * 4) >> 16),
                           uint8_t((frames * 4) >> 24)};
    ASSERT_EQ(::pwrite(fd, sz, 4, 40), 4);
    ASSERT_EQ(::ftruncate(fd, 44 + off_t(frames) * 4), 0);
    ::close(fd);
    EXPECT_EQ(start(big, true), avires::toolarge);
    // A refused start leaves no output file behind.
    EXPECT_FALSE(plat::fileexists(d.file("big.avi")));
    EXPECT_STRNE(avimessage(avires::toolarge).text, "");
}

TEST(Avijob, FfprobeReadsTheFile) {
    if (::access("/usr/bin/ffprobe", X_OK) != 0) GTEST_SKIP() << "no ffprobe";
    for (bool pal : {true, false}) {
        Ctmpdir d;
        Csong s = smallsong();
        // 2 s and 100 frames, so the video runs a little past two seconds: ceil(2.00227 × 25) = 51
        // PAL frames, and ceil(2.00227 × 29.97) = 61 NTSC frames.
        Cjobrun r = runjob(d, s, 44100 * 2 + 100, pal, 0);
        ASSERT_EQ(r.res, avires::ok);
        std::string cmd = "/usr/bin/ffprobe -v error -count_frames -show_entries "
                          "stream=codec_name,pix_fmt,width,height,r_frame_rate,nb_read_frames,sample_rate,channels "
                          "-of default=noprint_wrappers=1 '" + d.file("out.avi") + "' 2>&1";
        FILE* f = ::popen(cmd.c_str(), "r");
        ASSERT_NE(f, nullptr);
        std::string out;
        char buf[256];
        while (std::fgets(buf, sizeof buf, f)) out += buf;
        ::pclose(f);
        // 2.0022675736961451 is 88300 / 44100, the WAVE's length in seconds.
        const int frames = static_cast<int>(std::ceil(2.0022675736961451 * (pal ? 25 : 29.97)));
        // Each wanted line is searched with its newline, so a value cannot match as the prefix of
        // a longer one.
        for (std::string want : {std::string("codec_name=rawvideo"), std::string("pix_fmt=pal8"),
                                 std::string("width=352"), std::string(pal ? "height=288" : "height=240"),
                                 std::string(pal ? "r_frame_rate=25/1" : "r_frame_rate=2997/100"),
                                 "nb_read_frames=" + std::to_string(frames), std::string("codec_name=pcm_s16le"),
                                 std::string("sample_rate=44100"), std::string("channels=2")})
            EXPECT_NE(out.find(want + "\n"), std::string::npos) << want << " in\n" << out;
    }
}
