// MP3+G songs made into HD videos: the graphics as FFmpeg decodes them, scaled into the frame, on time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "mp3gfix.h"
#include "song/song.h"
#include "support/midiwriter.h"
#include "support/tmpdir.h"
#include "work/cdgmp4.h"

using namespace mp3gfix;

namespace {

std::string str(const std::vector<uint8_t>& v) { return {v.begin(), v.end()}; }

std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// The program folder of this build: the tests run from build/tests/bin.
std::string bindir() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string p(buf, size_t(std::max<ssize_t>(n, 0)));
    return p.substr(0, p.rfind('/')) + "/../../bin";
}

constexpr double usframe = 1e6 * 1001 / 30000;

// The times (µs) of the frames whose picture differs from the one before, read back by FFmpeg at a
// quarter of the frame's size in grey, each at its own time stamp: a still picture is one frame
// however long it stays, as a player shows it.
std::vector<double> changes(const std::string& mp4, int w, int h) {
    std::vector<double> at, pts;
    std::string stamps = run("/usr/bin/ffprobe -v error -select_streams v -show_entries frame=best_effort_timestamp_time "
                             "-of default=nw=1:nk=1 '" + mp4 + "'");
    for (size_t i = 0; i < stamps.size();) {
        const size_t e = std::min(stamps.find('\n', i), stamps.size());
        pts.push_back(std::atof(stamps.substr(i, e - i).c_str()) * 1e6);
        i = e + 1;
    }
    const size_t fsz = size_t(w) * h;
    FILE* p = popen(("/usr/bin/ffmpeg -v error -i '" + mp4 + "' -vsync passthrough -vf scale=" + std::to_string(w) + ":" +
                     std::to_string(h) + " -f rawvideo -pix_fmt gray - 2>/dev/null").c_str(), "r");
    if (!p) return at;
    std::vector<unsigned char> prev(fsz), cur(fsz);
    size_t k = 0;
    for (; fread(cur.data(), 1, fsz, p) == fsz; ++k) {
        int n = 0;
        for (size_t i = 0; i < fsz; ++i) n += std::abs(int(cur[i]) - int(prev[i])) > 24;
        // Compression's own noise moves no pixel that far.
        if (k < pts.size() && (k == 0 || n >= 2)) at.push_back(pts[k]);
        prev.swap(cur);
    }
    pclose(p);
    EXPECT_EQ(k, pts.size()) << "a time stamp for every frame";
    return at;
}

std::vector<unsigned char> rgbat(const std::string& mp4, double secs) {
    std::string raw = run("/usr/bin/ffmpeg -v error -ss " + std::to_string(secs) + " -i '" + mp4 +
                          "' -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
    return {raw.begin(), raw.end()};
}

size_t entries(const std::string& dir) { return dirnames(dir).size(); }

struct Clis : Cworklis {
    int steps = 0, last = -1;
    bool ended = false, ok = false;
    void progress(const Cworkstep& s) override {
        ++steps;
        EXPECT_GE(s.pct, last);
        last = s.pct;
    }
    void done(const Cworkend& e) override { ended = true, ok = e.ok; }
};

}  // namespace

// Known drawings at known times: the picture changes on the first frame at or after each, fills the
// frame's height in the middle with the border's colour beside it, and the sound sets the length.
TEST(Mp3gmp4, PicturesOnTimeScaledIntoTheFrame) {
    if (!haveffmpeg()) GTEST_SKIP() << "no ffmpeg";
    Ctmpdir d;
    const std::vector<double> draws = {1.0, 2.0, 2.51, 3.0};
    ASSERT_TRUE(mkmp3(d.file("a.mp3"), 4.0));
    std::vector<unsigned char> mp3 = readfile(d.file("a.mp3"));
    ASSERT_TRUE(writefile(d.file("A - B.zip"), mkzip({{"a.mp3", {mp3.begin(), mp3.end()}}, {"a.cdg", str(mkcdg(5.0, draws)), true}})));
    Csong s;
    std::string err;
    ASSERT_TRUE(opensong(d.file("A - B.zip"), {}, s, err)) << err;
    for (int height : {720, 1080}) {
        SCOPED_TRACE(height);
        const std::string out = d.file("v" + std::to_string(height) + ".mp4");
        Ccdgmp4opts o;
        o.height = height;
        Ccdgmp4 job(s, out, o);
        ASSERT_TRUE(job.start()) << job.error();
        Clis lis;
        ASSERT_TRUE(job.run(&lis)) << job.error();
        EXPECT_TRUE(lis.ended && lis.ok);
        EXPECT_GT(lis.steps, 100);
        EXPECT_EQ(lis.last, 100);
        EXPECT_EQ(job.changes(), 1 + int64_t(draws.size()));
        // A new picture is encoded, a still one again only after a second and at its last frame.
        EXPECT_LE(job.writer().pictures(), 2 * job.changes() + 5) << "of " << job.writer().frames() << " frames";

        const std::string probe = run("/usr/bin/ffprobe -v error -show_entries stream=codec_name,width,height,sample_rate,"
                                      "channels,duration -of default=nw=1 '" + out + "'");
        const int w = height * 16 / 9;
        EXPECT_NE(probe.find("codec_name=h264\nwidth=" + std::to_string(w) + "\nheight=" + std::to_string(height)), std::string::npos) << probe;
        EXPECT_NE(probe.find("codec_name=aac\nsample_rate=44100\nchannels=2"), std::string::npos) << probe;
        double vdur = 0;
        ASSERT_EQ(std::sscanf(probe.c_str() + probe.find("duration=") + 9, "%lf", &vdur), 1);
        EXPECT_NEAR(vdur, 4.0, 0.05) << "as long as the sound, not the graphics";

        const std::vector<double> ch = changes(out, w / 4, height / 4);
        ASSERT_EQ(ch.size(), 1 + draws.size());
        for (size_t i = 0; i < draws.size(); ++i) {
            EXPECT_GE(ch[i + 1], draws[i] * 1e6 - 1) << i;
            EXPECT_LT(ch[i + 1], draws[i] * 1e6 + usframe) << i;
        }
        // The last picture: blue sides, black screen, the white tiles at the top left of the
        // picture (row 1, columns 1 to 4 of 6 × 12 pixels), scaled by height / 216.
        const std::vector<unsigned char> f = rgbat(out, 3.8);
        ASSERT_EQ(f.size(), size_t(w) * height * 3);
        auto px = [&](double x, double y) {
            const unsigned char* q = &f[(size_t(y) * w + size_t(x)) * 3];
            return std::vector<int>{q[0], q[1], q[2]};
        };
        const double k = height / 216.0, ox = (w - 300 * k) / 2;
        auto near = [](std::vector<int> got, std::vector<int> want) {
            for (int c = 0; c < 3; ++c)
                if (std::abs(got[c] - want[c]) > 24) return false;
            return true;
        };
        EXPECT_TRUE(near(px(ox / 2, height / 2), {0, 0, 255})) << "the side";
        EXPECT_TRUE(near(px(ox + 3 * k, height / 2), {0, 0, 255})) << "the graphics' own border";
        EXPECT_TRUE(near(px(ox + 150 * k, 108 * k), {0, 0, 0})) << "the screen";
        for (int col = 1; col <= 4; ++col)
            EXPECT_TRUE(near(px(ox + (col * 6 + 3) * k, 18 * k), {255, 255, 255})) << "tile " << col;
        EXPECT_TRUE(near(px(ox + (5 * 6 + 3) * k, 18 * k), {0, 0, 0})) << "no fifth tile";
    }
    EXPECT_EQ(entries(d.path()), 4u) << "no temporary file is left";
}

TEST(Mp3gmp4, FailuresSayWhyAndLeaveNothing) {
    if (!haveffmpeg()) GTEST_SKIP() << "no ffmpeg";
    Ctmpdir d;
    ASSERT_TRUE(mkmp3(d.file("a.mp3"), 2.0));
    Csong s;
    s.fmt = songfmt::mp3g;
    s.path = d.file("x.zip");
    s.cdg = mkcdg(2.0, {1.0});
    s.audio = d.file("a.mp3");
    {
        Ccdgmp4 job(s, d.file("no/such/dir/x.mp4"));
        EXPECT_FALSE(job.start());
        EXPECT_EQ(job.error().rfind(d.file("no/such/dir/x.mp4") + ": ", 0), 0u) << job.error();
    }
    {
        Ccdgmp4 job(s, d.file("a.mp3"));
        EXPECT_FALSE(job.start());
        EXPECT_EQ(job.error(), d.file("a.mp3") + ": the output is one of the input files");
    }
    {
        Csong t = s;
        t.audio = d.file("none.mp3");
        Ccdgmp4 job(t, d.file("x.mp4"));
        EXPECT_FALSE(job.start());
        EXPECT_EQ(job.error().rfind(d.file("none.mp3") + ": ", 0), 0u) << job.error();
    }
    // Stopped at once: a short playable file under the name, as the video maker keeps it.
    ASSERT_TRUE(writefile(d.file("old.mp4"), std::string("an older video")));
    {
        Ccdgmp4 job(s, d.file("old.mp4"));
        ASSERT_TRUE(job.start()) << job.error();
        job.stopcode = stopbutton;
        Clis lis;
        EXPECT_TRUE(job.run(&lis)) << job.error();
        EXPECT_EQ(job.writer().keptas(), d.file("old.partial.mp4"));
        EXPECT_EQ(readfile(d.file("old.mp4")).size(), 14u) << "the older file is kept";
    }
    EXPECT_EQ(entries(d.path()), 3u) << "no temporary file is left";
}

// The song of the host's own making: a karaoke MIDI made into an MP3+G by 'canzio make --mp3g', whose
// video must turn with the syllables.
TEST(Mp3gmp4, KarMadeIntoMp3gTurnsWithTheSyllables) {
    const std::string canzio = bindir() + "/canzio";
    const std::string bank = bindir() + "/DAVODezo.csf";
    if (!haveffmpeg() || ::access(canzio.c_str(), X_OK) != 0 || ::access(bank.c_str(), R_OK) != 0 ||
        ::access((bindir() + "/RU3Zevor").c_str(), X_OK) != 0)
        GTEST_SKIP() << "no canzio, bank, MP3 encoder or ffmpeg";
    Ctmpdir d;
    // Four lines of six syllables, one a beat at 120 a minute, on a piano melody.
    Cmidiwriter w(480);
    w.track();
    w.tempo(0, 500000);
    w.text(0, "@KMIDI KARAOKE FILE");
    w.text(0, "@TTurning Pages");
    w.text(0, "@TThe Testers");
    w.endtrack();
    w.track();
    w.program(0, 0, 0);
    const char* const words[] = {"Sing", "a", "long", "and", "turn", "the", "page", "when", "the", "line", "is", "done"};
    uint32_t gap = 1920;
    for (int i = 0; i < 24; ++i) {
        std::string t = std::string(words[i % 12]) + " ";
        if (i % 6 == 0) t = (i % 12 == 0 ? "\\" : "/") + t;
        w.text(gap, t);
        w.noteon(0, 0, uint8_t(60 + i % 7), 90);
        w.noteoff(400, 0, uint8_t(60 + i % 7));
        gap = i % 6 == 5 ? 80 + 960 : 80;
    }
    w.endtrack(960);
    ASSERT_TRUE(w.save(d.file("Turning Pages.kar")));

    const std::string zip = d.file("The Testers - Turning Pages.zip");
    ASSERT_EQ(std::system(("'" + canzio + "' make --quiet '" + d.file("Turning Pages.kar") + "' --mp3g -o '" + zip +
                           "' > '" + d.file("make.log") + "' 2>&1").c_str()), 0)
        << str(readfile(d.file("make.log")));
    Csong kar, song;
    std::string err;
    ASSERT_TRUE(opensong(d.file("Turning Pages.kar"), {}, kar, err)) << err;
    ASSERT_TRUE(opensong(zip, {}, song, err)) << err;
    EXPECT_EQ(song.lyr.title, "Turning Pages");
    EXPECT_EQ(song.lyr.artist, "The Testers");

    Ccdgmp4 job(song, d.file("v.mp4"));
    ASSERT_TRUE(job.start()) << job.error();
    ASSERT_TRUE(job.run()) << job.error();
    const std::vector<double> ch = changes(d.file("v.mp4"), 640, 360);
    int hit = 0, all = 0;
    std::string missed;
    for (const Cxline& l : kar.lyr.lines)
        for (const Cxsyl& y : l.sylls) {
            ++all;
            const bool on = std::any_of(ch.begin(), ch.end(), [&](double t) { return t >= y.t - 80e3 && t <= y.t + 120e3; });
            hit += on;
            if (!on) missed += " " + y.text + "@" + std::to_string(int(y.t / 1000));
        }
    ASSERT_EQ(all, 24);
    EXPECT_GE(hit * 10, all * 9) << hit << " of " << all << "; missed:" << missed;
    std::printf("the picture turned at %d of %d syllables\n", hit, all);

}

namespace {

std::string sh(const std::string& s) { return "'" + s + "'"; }

}  // namespace

// A song of another format goes through the one pipeline: an enhanced LRC with its audio becomes an
// HD video whose picture turns with its words.
TEST(Songpipeline, EnhancedLrcWithItsAudioBecomesAVideoThatTurnsWithTheWords) {
    const std::string canzio = bindir() + "/canzio";
    if (!haveffmpeg() || ::access(canzio.c_str(), X_OK) != 0) GTEST_SKIP() << "no canzio or ffmpeg";
    Ctmpdir d;
    ASSERT_EQ(std::system(("/usr/bin/ffmpeg -v error -y -f lavfi -i sine=frequency=330:duration=9 -ac 2 " +
                           sh(d.file("Song.mp3"))).c_str()), 0);
    std::string lrc = "[ti:Words On Time]\n[ar:The Testers]\n";
    const char* const words[] = {"Turn", " the", " words", " on", " time"};
    std::vector<double> due;
    for (int line = 0; line < 3; ++line) {
        char b[32];
        double t = 1.0 + line * 2.5;
        std::snprintf(b, sizeof b, "[%02d:%05.2f]", int(t) / 60, t - 60 * (int(t) / 60));
        lrc += b;
        for (int w = 0; w < 5; ++w, t += 0.4) {
            std::snprintf(b, sizeof b, "<%02d:%05.2f>", int(t) / 60, t - 60 * (int(t) / 60));
            lrc += std::string(b) + words[w];
            due.push_back(t * 1e6);
        }
        lrc += "\n";
    }
    ASSERT_TRUE(writefile(d.file("Song.lrc"), lrc));
    const std::string mp4 = d.file("v.mp4");
    ASSERT_EQ(std::system(("'" + canzio + "' make --quiet " + sh(d.file("Song.lrc")) + " --mp4 -o " + sh(mp4) + " > " +
                           sh(d.file("make.log")) + " 2>&1").c_str()), 0)
        << str(readfile(d.file("make.log")));
    const std::vector<double> ch = changes(mp4, 640, 360);
    int hit = 0;
    for (double t : due) hit += std::any_of(ch.begin(), ch.end(), [&](double c) { return c >= t - 80e3 && c <= t + 120e3; });
    EXPECT_GE(hit * 10, int(due.size()) * 9) << hit << " of " << due.size();
}

// KAR to UltraStar keeps every syllable's time, so that the graphics, videos and notes made from the
// UltraStar song are those of the KAR.
TEST(Songpipeline, KarThroughUltraStarKeepsTheSyllableTimes) {
    const std::string canzio = bindir() + "/canzio";
    if (::access(canzio.c_str(), X_OK) != 0) GTEST_SKIP() << "no canzio";
    Ctmpdir d;
    const std::string kar = datafile("pedrolcl__dmidiplayer/examples__Negra_Sombra.kar");
    const std::string txt = d.file("us.txt");
    ASSERT_EQ(std::system(("'" + canzio + "' lyrics --quiet " + sh(kar) + " --format ultrastar -o " + sh(txt) +
                           " > /dev/null 2>&1").c_str()), 0);
    Csong a, b;
    std::string err;
    ASSERT_TRUE(opensong(kar, {}, a, err)) << err;
    Csongopts o;
    o.audio = kar;  // the reader wants the sound the file names; any file stands for it here
    ASSERT_TRUE(opensong(txt, o, b, err)) << err;
    std::vector<double> ta, tb;
    for (const Cxline& l : a.lyr.lines)
        for (const Cxsyl& y : l.sylls)
            if (y.text.find_first_not_of(' ') != std::string::npos) ta.push_back(y.t);
    for (const Cxline& l : b.lyr.lines)
        for (const Cxsyl& y : l.sylls) tb.push_back(y.t);
    ASSERT_EQ(tb.size(), ta.size());
    for (size_t i = 0; i < ta.size(); ++i) EXPECT_NEAR(tb[i], ta[i], 10000) << i;
}
