// The HD video: what ffprobe and a decoder see in the MP4, and the sung part in the right place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <unistd.h>

#include "audio/wavfil.h"
#include "lyrfix.h"
#include "support/smallfs.h"
#include "fftools.h"
#include "wavfix.h"
#include "work/mp4job.h"

namespace {


// One decoded RGB frame at t seconds.
std::vector<unsigned char> frameat(const std::string& mp4, double t, int w, int h) {
    std::string raw = run("/usr/bin/ffmpeg -v error -ss " + std::to_string(t) + " -i '" + mp4 +
                          "' -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
    EXPECT_EQ(raw.size(), size_t(w) * h * 3);
    return {raw.begin(), raw.end()};
}

// Pixels of the default sung colour (golden) and of the unsung white.
struct Ccount {
    int red = 0, white = 0;
};
Ccount countbox(const std::vector<unsigned char>& f, int w, const Crect& r) {
    Ccount c;
    if (f.empty()) return c;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            const unsigned char* p = &f[(size_t(y) * w + x) * 3];
            if (p[0] > 200 && p[1] > 150 && p[1] < 240 && p[2] < 110) ++c.red;
            if (p[0] > 200 && p[1] > 200 && p[2] > 200) ++c.white;
        }
    return c;
}

std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> v;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.' || (e->d_name[1] && e->d_name[1] != '.')) v.push_back(e->d_name);
        closedir(d);
    }
    return v;
}

const std::vector<Clyrev> words = {{1000, "\\One "}, {2000, "two "}, {3000, "three"}};

TEST(Mp4, StreamsDurationsAndSyllableColours) {
    if (!haveff()) GTEST_SKIP() << "no ffmpeg";
    Ctmpdir d;
    const std::string wav = d.file("s.wav"), mp4 = d.file("s.mp4");
    ASSERT_TRUE(mkwave(wav, 44100 * 6));
    Csong s = mksong(words, 5000);
    Cwavfil wave(wav);
    Cmp4opts o;
    o.fpsnum = 25;
    o.fpsden = 1;
    Cmp4job job(s.list, s.mf->division, wave, mp4, o, 0);
    ASSERT_EQ(job.start(), avires::ok) << job.error();
    ASSERT_TRUE(job.run(nullptr)) << job.error();
    EXPECT_EQ(job.writer().frames(), 150);
    EXPECT_EQ(names(d.path()).size(), 2u) << "no temporary file is left";

    std::string probe = run("/usr/bin/ffprobe -v error -show_entries stream=codec_name,width,height,sample_rate,"
                            "channels,duration -of default=nw=1 '" + mp4 + "'");
    EXPECT_NE(probe.find("codec_name=h264\nwidth=1280\nheight=720"), std::string::npos) << probe;
    EXPECT_NE(probe.find("codec_name=aac\nsample_rate=44100\nchannels=2"), std::string::npos) << probe;
    double vdur = 0;
    ASSERT_EQ(std::sscanf(probe.c_str() + probe.find("duration=") + 9, "%lf", &vdur), 1);
    EXPECT_NEAR(vdur, 6.0, 0.04);
    EXPECT_EQ(run("/usr/bin/ffmpeg -v error -i '" + mp4 + "' -f null - 2>&1"), "");

    // Where the syllables stand: the same page laid out by the same host at the same size.
    Clyravi page(s.list.head, s.mf->division, 0, 1280, 720, true);
    Cmp4job::style(page, o, 720);
    page.tick(2500000);
    int k = 0;
    while (k < 3 && page.slots[k].sylls.empty()) ++k;
    const Cslot& line = page.slots[k];
    ASSERT_EQ(line.sylls.size(), 3u);
    Crect one = line.rect, two = line.rect;
    one.left = line.xoff;
    one.right = two.left = line.xoff + line.sylls[0].width;
    two.right = two.left + line.sylls[1].width;

    auto at15 = frameat(mp4, 1.5, 1280, 720), at25 = frameat(mp4, 2.5, 1280, 720);
    Ccount a1 = countbox(at15, 1280, one), a2 = countbox(at15, 1280, two);
    Ccount b1 = countbox(at25, 1280, one), b2 = countbox(at25, 1280, two);
    EXPECT_GT(a1.red, 100);
    EXPECT_LT(a1.white, a1.red / 10);
    EXPECT_GT(a2.white, 100);
    EXPECT_LT(a2.red, a2.white / 10);
    EXPECT_GT(b2.red, 100);
    EXPECT_LT(b2.white, b2.red / 10);
    EXPECT_GT(b1.red, 100);
}

TEST(Mp4, PictureColoursAndRefusals) {
    if (!haveff()) GTEST_SKIP() << "no ffmpeg";
    Ctmpdir d;
    const std::string wav = d.file("s.wav"), png = d.file("back.png");
    ASSERT_TRUE(mkwave(wav, 44100));
    run("/usr/bin/ffmpeg -v error -f lavfi -i color=c=0x2040C0:s=64x48 -frames:v 1 '" + png + "'");
    Csong s = mksong(words, 500);

    Cmp4opts o;
    o.picture = png;
    o.height = 1080;
    o.colours = Clyrcols{rgb(0, 0, 0), rgb(255, 255, 0), rgb(0, 255, 0)};
    {
        Cwavfil wave(wav);
        Cmp4job job(s.list, s.mf->division, wave, d.file("p.mp4"), o, 0);
        ASSERT_EQ(job.start(), avires::ok) << job.error();
        ASSERT_TRUE(job.run(nullptr)) << job.error();
        auto f = frameat(d.file("p.mp4"), 0.5, 1920, 1080);
        ASSERT_FALSE(f.empty());
        const unsigned char* p = &f[(size_t(5) * 1920 + 5) * 3];
        EXPECT_NEAR(p[0], 0x20, 12);
        EXPECT_NEAR(p[1], 0x40, 12);
        EXPECT_NEAR(p[2], 0xC0, 12);
    }
    struct Ccase {
        std::string out, picture;
        const char* says;
    } cases[] = {
        {d.file("none/x.mp4"), "", "none/x.mp4"},
        {d.file("q.mp4"), d.file("missing.png"), "missing.png"},
        {d.file("r.mp4"), wav, "s.wav"},
        {wav, "", "s.wav"},
    };
    for (const Ccase& c : cases) {
        Cwavfil wave(wav);
        Cmp4opts co;
        co.picture = c.picture;
        Cmp4job job(s.list, s.mf->division, wave, c.out, co, 0);
        EXPECT_NE(job.start(), avires::ok) << c.out;
        EXPECT_NE(job.error().find(c.says), std::string::npos) << job.error();
    }
    auto left = names(d.path());
    EXPECT_EQ(left.size(), 3u) << "only the inputs and the first video";
}

// The default look reads on a television and over any picture: each text colour at least 4.5 : 1
// against the background, text a twelfth of the frame high, and a dark outline around every glyph
// (shown here over a light picture, where white text alone would vanish).
TEST(Mp4, DefaultLookContrastSizeAndOutline) {
    EXPECT_NEAR(contrast(rgb(255, 255, 255), rgb(0, 0, 0)), 21.0, 1e-9);
    EXPECT_NEAR(contrast(colsung, colback), 1.6, 0.05);  // the video-CD palette, kept for the AVI
    const Clyrcols hd = Cmp4opts{}.colours;
    for (uint32_t text : {hd.unsung, hd.sung}) {
        EXPECT_GE(contrast(text, hd.back), 4.5) << std::hex << text;
        EXPECT_GE(contrast(text, hd.edge), 4.5) << std::hex << text;
    }
    EXPECT_EQ(Clyrcols{}.edgew, 0) << "the video-CD AVI keeps its three colours";
    EXPECT_NE(hd.edgew, 0);
    if (!haveff()) GTEST_SKIP() << "no ffmpeg";

    Ctmpdir d;
    const std::string wav = d.file("s.wav"), mp4 = d.file("s.mp4"), png = d.file("light.png");
    ASSERT_TRUE(mkwave(wav, 44100 * 4));
    run("/usr/bin/ffmpeg -v error -f lavfi -i color=c=0xD8D8D8:s=64x36 -frames:v 1 '" + png + "'");
    Csong s = mksong(words, 3500);
    Cwavfil wave(wav);
    Cmp4opts o;
    o.picture = png;
    o.fpsnum = 25, o.fpsden = 1;
    Cmp4job job(s.list, s.mf->division, wave, mp4, o, 0);
    ASSERT_EQ(job.start(), avires::ok) << job.error();
    ASSERT_TRUE(job.run(nullptr)) << job.error();

    Clyravi page(s.list.head, s.mf->division, 0, 1280, 720, true);
    Cmp4job::style(page, o, 720);
    EXPECT_EQ(page.cellheight(), 60);
    page.tick(1500000);
    int k = 0;
    while (k < 3 && page.slots[k].sylls.empty()) ++k;
    const Crect r = page.slots[k].rect;
    auto f = frameat(mp4, 1.5, 1280, 720);
    ASSERT_FALSE(f.empty());
    auto px = [&](int x, int y) { return &f[(size_t(y) * 1280 + x) * 3]; };
    auto light = [](const unsigned char* p) { return p[0] > 180 && p[1] > 140; };
    auto dark = [](const unsigned char* p) { return p[0] < 70 && p[1] < 70 && p[2] < 70; };
    // Along each row: the light picture, then the dark ring, then the glyph's light body.
    int rings = 0, ink = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left + 12; x < r.right; ++x) {
            if (dark(px(x, y))) ++ink;
            if (!light(px(x, y)) || !dark(px(x - 3, y))) continue;
            bool pic = false;
            for (int b = 4; b <= 10 && !pic; ++b) pic = light(px(x - b, y));
            rings += pic;
        }
    EXPECT_GT(rings, 40) << "outline pixels found between picture and glyph";
    EXPECT_GT(ink, 500);
    // Away from the text the picture is untouched.
    EXPECT_TRUE(light(px(5, 5)));
}

TEST(Mp4, StoppedJobLeavesAPlayableShorterFile) {
    if (!haveff()) GTEST_SKIP() << "no ffmpeg";
    Ctmpdir d;
    ASSERT_TRUE(mkwave(d.file("s.wav"), 44100 * 10));
    Csong s = mksong(words, 5000);
    Cwavfil wave(d.file("s.wav"));
    Cmp4job job(s.list, s.mf->division, wave, d.file("s.mp4"), Cmp4opts{}, 0);
    ASSERT_EQ(job.start(), avires::ok);
    struct Cstop : Cworklis {
        Cmp4job& j;
        explicit Cstop(Cmp4job& j) : j(j) {}
        void progress(const Cworkstep& s) override {
            if (s.pos >= 2e6) j.stopcode = stopbutton;
        }
    } stop(job);
    ASSERT_TRUE(job.run(&stop));
    EXPECT_EQ(run("/usr/bin/ffmpeg -v error -i '" + d.file("s.mp4") + "' -f null - 2>&1"), "");
    std::string dur = run("/usr/bin/ffprobe -v error -show_entries format=duration -of csv=p=0 '" + d.file("s.mp4") + "'");
    EXPECT_NEAR(std::atof(dur.c_str()), 2.0, 0.1);
}

// The frames of a video as a player shows them: each from its time stamp on, here 16 × 9 RGB.
struct Cshown {
    std::vector<double> pts, keys;
    std::vector<std::string> rgb;
    uint32_t at(double t) const {
        size_t k = 0;
        while (k + 1 < pts.size() && pts[k + 1] <= t) ++k;
        if (k >= rgb.size()) return 0xFFFFFFFF;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(rgb[k].data()) + (4 * 16 + 8) * 3;
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};
Cshown shown(const std::string& mp4) {
    Cshown s;
    const std::string probe = run("/usr/bin/ffprobe -v error -select_streams v -show_entries packet=pts_time,flags "
                                  "-of csv=p=0 '" + mp4 + "' | sort -n");
    for (size_t i = 0; i < probe.size();) {
        const size_t e = std::min(probe.find('\n', i), probe.size());
        const std::string line = probe.substr(i, e - i);
        s.pts.push_back(std::atof(line.c_str()));
        if (line.find(",K") != std::string::npos) s.keys.push_back(s.pts.back());
        i = e + 1;
    }
    const std::string raw = run("/usr/bin/ffmpeg -v error -i '" + mp4 +
                                "' -vsync passthrough -vf scale=16:9 -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
    for (size_t i = 0; i + 16 * 9 * 3 <= raw.size(); i += 16 * 9 * 3) s.rgb.push_back(raw.substr(i, 16 * 9 * 3));
    EXPECT_EQ(s.rgb.size(), s.pts.size()) << "a time stamp for every frame";
    return s;
}

bool near(uint32_t a, uint32_t b) {
    for (int sh : {16, 8, 0})
        if (std::abs(int(a >> sh & 255) - int(b >> sh & 255)) > 24) return false;
    return true;
}

// A picture that stays is held rather than encoded again: a frame where the picture changes, at its
// own time on the frame rate's grid, and again after a second held and at its last frame; the last
// lasts to the video's end; a key picture at least every ten seconds of video however few pictures
// there are; a player shows at each time the picture set then, and a seek finds it.
TEST(Mp4, HeldPicturesAreEncodedOnceAndShownOnTime) {
    if (!haveff()) GTEST_SKIP() << "no ffmpeg";
    Ctmpdir d;
    constexpr int fps = 10, secs = 31;
    const std::vector<std::pair<double, uint32_t>> pics = {
        {0, 0xFF0000}, {0.5, 0x00FF00}, {0.6, 0x0000FF}, {2.0, 0xFFFFFF}, {12.0, 0xFF00FF}, {30.0, 0x00FFFF}};
    for (bool sparse : {false, true}) {
        SCOPED_TRACE(sparse);
        const std::string mp4 = d.file(sparse ? "sparse.mp4" : "full.mp4");
        Cmp4fmt f;
        f.fpsnum = fps;
        f.fpsden = 1;
        f.sparse = sparse;
        Cmp4wr wr;
        ASSERT_TRUE(wr.open(mp4, f)) << wr.error();
        Ccanvas cv(f.width, f.height);
        std::vector<int16_t> silence(size_t(44100 / fps) * 2, 0);
        size_t next = 0;
        for (int k = 0; k < fps * secs; ++k) {
            if (next < pics.size() && std::lround(pics[next].first * fps) == k) {
                cv.fill(Crect{0, 0, f.width, f.height}, pics[next++].second);
                wr.setrows(cv, 0, f.height);
                ASSERT_TRUE(wr.wrframe()) << wr.error();
            } else {
                ASSERT_TRUE(wr.hold()) << wr.error();
            }
            ASSERT_TRUE(wr.wraudio(silence.data(), uint32_t(silence.size() / 2)));
        }
        ASSERT_TRUE(wr.close()) << wr.error();
        EXPECT_EQ(wr.frames(), fps * secs);
        const std::string dur = run("/usr/bin/ffprobe -v error -select_streams v -show_entries stream=duration -of csv=p=0 '" + mp4 + "'");
        EXPECT_NEAR(std::atof(dur.c_str()), secs, 0.01) << "the last picture lasts to the end";

        const Cshown s = shown(mp4);
        ASSERT_EQ(int64_t(s.pts.size()), wr.pictures());
        if (sparse) {
            EXPECT_LE(wr.pictures(), 2 * int64_t(pics.size()) + secs);
            auto has = [&](double at) { return std::any_of(s.pts.begin(), s.pts.end(), [&](double t) { return std::abs(t - at) < 1e-3; }); };
            for (const auto& p : pics) {
                EXPECT_TRUE(has(p.first)) << p.first;
                if (p.first > 0) {
                    EXPECT_TRUE(has(p.first - 1.0 / fps)) << "the held picture at its last frame, " << p.first;
                }
            }
            for (size_t i = 1; i < s.pts.size(); ++i) EXPECT_LE(s.pts[i] - s.pts[i - 1], 1.0 + 1e-3) << s.pts[i];
            EXPECT_NEAR(s.pts.back(), secs - 1.0 / fps, 1e-3) << "the last picture again at the last frame";
        } else {
            EXPECT_EQ(wr.pictures(), fps * secs);
        }
        ASSERT_FALSE(s.keys.empty());
        for (size_t i = 1; i < s.keys.size(); ++i) EXPECT_LE(s.keys[i] - s.keys[i - 1], 10.0 + 1e-3) << s.keys[i];
        EXPECT_GE(s.keys.back(), secs - 10.0 - 1e-3);
        for (size_t i = 0; i < pics.size(); ++i) {
            const double from = pics[i].first, to = i + 1 < pics.size() ? pics[i + 1].first : secs;
            for (double t : {from, (from + to) / 2, to - 0.05})
                EXPECT_TRUE(near(s.at(t), pics[i].second)) << t << ": " << std::hex << s.at(t);
            // A seek lands on the first frame at or after its time: on any frame of a held
            // picture, it finds that picture, as in a file with every frame.
            const long f0 = std::lround(from * fps), f1 = std::lround(to * fps) - 1;
            for (long k : {f0, (f0 + f1) / 2, f1}) {
                const std::string raw = run("/usr/bin/ffmpeg -v error -ss " + std::to_string(double(k) / fps - 0.01) + " -i '" +
                                            mp4 + "' -frames:v 1 -vf scale=16:9 -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
                ASSERT_EQ(raw.size(), 16u * 9 * 3) << k;
                const unsigned char* p = reinterpret_cast<const unsigned char*>(raw.data()) + (4 * 16 + 8) * 3;
                const uint32_t got = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                EXPECT_TRUE(near(got, pics[i].second)) << "seek to frame " << k << ": " << std::hex << got;
            }
        }
    }
}

// A disk that fills while the pictures or the sound are written: one line naming the file, the
// writer's sound thread ends, and nothing is left.
TEST(Mp4, FullDiskFailsWithOneLineAndLeavesNothing) {
    Csmallfs fs(384);
    if (!fs.ok()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    for (bool noisy : {false, true}) {
        SCOPED_TRACE(noisy);
        const std::string out = fs.file("x.mp4");
        Cmp4fmt f;
        f.fpsnum = 10;
        f.fpsden = 1;
        f.sparse = true;
        Cmp4wr wr;
        ASSERT_TRUE(wr.open(out, f)) << wr.error();
        Ccanvas cv(f.width, f.height);
        std::vector<int16_t> snd(size_t(44100 / 10) * 2);
        uint32_t seed = 1;
        bool ok = true;
        // Flat pictures fill the disk with sound, noisy ones with pictures, long before a minute.
        for (int k = 0; ok && k < 600; ++k) {
            for (int16_t& v : snd) v = int16_t((seed = seed * 1664525 + 1013904223) >> 16);
            if (noisy) {
                for (int32_t y = 0; y < f.height; y += 8)
                    for (int32_t x = 0; x < f.width; x += 8)
                        cv.fill(Crect{x, y, x + 8, y + 8}, (seed = seed * 1664525 + 1013904223) >> 8);
                wr.setrows(cv, 0, f.height);
            }
            ok = (noisy ? wr.wrframe() : wr.hold()) && wr.wraudio(snd.data(), uint32_t(snd.size() / 2));
        }
        ok = ok && wr.close();
        EXPECT_FALSE(ok);
        EXPECT_EQ(wr.error(), out + ": disk full");
        EXPECT_FALSE(wr.isopen());
        EXPECT_TRUE(names(fs.path()).empty()) << names(fs.path()).front();
    }
}

}  // namespace
