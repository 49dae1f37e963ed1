#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "audio/wavfil.h"
#include "audio/wavmaker.h"
#include "support/msgrec.h"
#include "support/smallfs.h"
#include "support/tmpdir.h"

namespace {

const char* const msgrd = "Cwavfil::openrd\nError while reading WAVE file";
const char* const msgwr = "Cwavfil::openwr\nError while writing WAVE file";
const char* const msgnorm = "Cwavfil::normalize\nError while rescaling WAVE file";

uint32_t at32(const std::vector<unsigned char>& b, size_t o) {
    return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 | uint32_t(b[o + 3]) << 24;
}
int16_t at16(const std::vector<unsigned char>& b, size_t o) { return int16_t(b[o] | b[o + 1] << 8); }

std::vector<int16_t> samples(const std::string& path) {
    auto b = readfile(path);
    std::vector<int16_t> v;
    for (size_t o = 44; o + 1 < b.size(); o += 2) v.push_back(at16(b, o));
    return v;
}

// Writes the given frames through putfrm and closes with the given trim/extra.
void writeframes(const std::string& path, const std::vector<std::pair<int16_t, int16_t>>& f, bool trim = false,
                 int32_t extra = 0, int32_t* peak = nullptr) {
    Cwavfil w(path);
    ASSERT_TRUE(w.openwr());
    for (auto [l, r] : f) w.putfrm(l, r);
    w.closewr(trim, extra);
    if (peak) *peak = w.getpeak();
}

// The names in a folder, sorted.
std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> v;
    for (const auto& e : std::filesystem::directory_iterator(dir)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

TEST(Wavfil, WritesCanonicalHeaderAndReadsBack) {
    Ctmpdir d;
    std::string p = d.file("out.wav");
    // More than one write buffer, so the flush at one second and the rest at close both count.
    const int n = 100000;
    {
        Cwavfil w(p);
        ASSERT_TRUE(w.openwr());
        EXPECT_TRUE(w.writing());
        for (int i = 0; i < n; ++i) w.putfrm(int16_t(i), int16_t(-i));
        // While writing the header holds sizes 0 and a reader takes the length from the file.
        w.closewr(false, 0);
        EXPECT_FALSE(w.writing());
        EXPECT_EQ(w.getframes(), n);
        EXPECT_EQ(w.fh, -1);
    }
    auto b = readfile(p);
    ASSERT_EQ(b.size(), 44u + 4u * n);
    const unsigned char hdr[] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                 16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xac, 0, 0, 0x10, 0xb1, 2, 0,
                                 4, 0, 16, 0, 'd', 'a', 't', 'a'};
    EXPECT_EQ(std::vector<unsigned char>(b.begin(), b.begin() + 4), std::vector<unsigned char>(hdr, hdr + 4));
    EXPECT_EQ(std::vector<unsigned char>(b.begin() + 8, b.begin() + 40), std::vector<unsigned char>(hdr + 8, hdr + 40));
    EXPECT_EQ(at32(b, 40), 4u * n);
    EXPECT_EQ(at32(b, 4), 4u * n + 36);
    EXPECT_EQ(at16(b, 44 + 4 * 90000), int16_t(90000));
    EXPECT_EQ(at16(b, 44 + 4 * 90000 + 2), int16_t(-90000));

    Cwavfil r(p);
    ASSERT_TRUE(r.openrd());
    EXPECT_EQ(r.getframes(), n);
    EXPECT_EQ(r.getrate(), 44100u);
    EXPECT_EQ(r.getfmt().align, 4);
    std::vector<int16_t> buf(2 * 60000, 7);
    EXPECT_TRUE(r.rddata(buf.data(), uint32_t(buf.size() * 2)));
    EXPECT_EQ(r.getcursor(), 60000);
    EXPECT_EQ(buf[2 * 59999], int16_t(59999));
    // The second read runs into the end: the 40000 frames left, then zeros, and false.
    std::fill(buf.begin(), buf.end(), 7);
    EXPECT_TRUE(r.rddata(buf.data(), uint32_t(buf.size() * 2)));
    EXPECT_EQ(buf[2 * 39999 + 1], int16_t(-99999));
    EXPECT_EQ(buf[2 * 40000], 0);
    EXPECT_EQ(buf.back(), 0);
    EXPECT_EQ(r.getcursor(), n);
    std::fill(buf.begin(), buf.end(), 7);
    EXPECT_FALSE(r.rddata(buf.data(), 64));
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[31], 0);
    r.closerd();
    EXPECT_EQ(r.fh, -1);
}

TEST(Wavfil, QuietFramesAndPeak) {
    struct {
        int16_t l, r;
        bool quiet;
        int32_t peak;
    } cases[] = {
        {13, 13, true, 0},   {-13, -13, true, 0},     {14, 0, false, 14},      {0, -14, false, 14},
        {-13, 14, false, 14}, {-32768, 5, false, 32768}, {1000, -2000, false, 2000},
    };
    for (auto c : cases) {
        Cwavfil w("unused");
        w.trackfrm(c.l, c.r);
        EXPECT_EQ(w.getqrun(), c.quiet ? 1 : 0) << c.l << "," << c.r;
        EXPECT_EQ(w.getpeak(), c.peak) << c.l << "," << c.r;
    }
    // A loud frame ends the run; the peak only counts loud frames.
    Ctmpdir d;
    Cwavfil w(d.file("q.wav"));
    ASSERT_TRUE(w.openwr());
    w.putfrm(5, 5);
    w.putfrm(300, -400);
    w.putfrm(13, -13);
    w.putfrm(0, 0);
    EXPECT_EQ(w.getqrun(), 2);
    EXPECT_EQ(w.getpeak(), 400);
    w.closewr(false, 0);
}

// Frames handed over in runs (across a buffer's end, a run quiet throughout, a loud frame last or
// first) leave the same file, peak and quiet tail as the same frames one at a time.
TEST(Wavfil, RunsOfFramesAsFramesOneAtATime) {
    std::vector<int16_t> f(2 * 100000, 0);
    for (size_t i = 0; i < f.size(); ++i) f[i] = int16_t((i * 7919) % 29) - 14;  // mostly quiet
    f[2 * 30000] = -9000;
    f[2 * 44099 + 1] = 700;
    f[2 * 44100] = 800;
    f[2 * 70000 + 1] = 20;
    Ctmpdir d;
    const std::string one = d.file("one.wav"), runs = d.file("runs.wav");
    Cwavfil a(one), b(runs);
    ASSERT_TRUE(a.openwr());
    ASSERT_TRUE(b.openwr());
    size_t at = 0;
    for (uint32_t n : {1u, 30000u, 14099u, 1u, 25899u, 29999u}) {
        for (uint32_t i = 0; i < n; ++i) a.putfrm(f[2 * (at + i)], f[2 * (at + i) + 1]);
        b.putfrms(f.data() + 2 * at, n);
        at += n;
        EXPECT_EQ(b.getpeak(), a.getpeak()) << at;
        EXPECT_EQ(b.getqrun(), a.getqrun()) << at;
        EXPECT_EQ(b.getframes(), a.getframes()) << at;
    }
    ASSERT_TRUE(a.closewr(true, 0));
    ASSERT_TRUE(b.closewr(true, 0));
    EXPECT_EQ(readfile(runs), readfile(one));
}

TEST(Wavfil, CloseTrimsTrailingQuietAndAppendsSilence) {
    Ctmpdir d;
    std::string p = d.file("t.wav");
    std::vector<std::pair<int16_t, int16_t>> f = {{0, 0}, {100, 100}, {200, -200}, {13, 0}, {0, -13}, {1, 1}};
    struct {
        bool trim;
        int32_t extra;
        std::vector<int16_t> want;
    } cases[] = {
        {false, 0, {0, 0, 100, 100, 200, -200, 13, 0, 0, -13, 1, 1}},
        {true, 0, {0, 0, 100, 100, 200, -200}},
        {true, 2, {0, 0, 100, 100, 200, -200, 0, 0, 0, 0}},
        {false, 1, {0, 0, 100, 100, 200, -200, 13, 0, 0, -13, 1, 1, 0, 0}},
    };
    for (auto& c : cases) {
        writeframes(p, f, c.trim, c.extra);
        EXPECT_EQ(samples(p), c.want) << c.trim << " " << c.extra;
        auto b = readfile(p);
        EXPECT_EQ(at32(b, 40), c.want.size() * 2);
        EXPECT_EQ(at32(b, 4), c.want.size() * 2 + 36);
    }
    // A file that is quiet throughout keeps all its frames.
    writeframes(p, {{1, 2}, {3, 4}, {13, 13}}, true, 0);
    EXPECT_EQ(samples(p), (std::vector<int16_t>{1, 2, 3, 4, 13, 13}));
    // Trimming a long quiet tail that reaches back over a buffer flush cuts the file that was written.
    std::vector<std::pair<int16_t, int16_t>> longf(50000, {0, 0});
    longf[0] = {500, 500};
    writeframes(p, longf, true, 0);
    EXPECT_EQ(readfile(p).size(), 48u);
}

TEST(Wavfil, PutrawKeepsOrderAndCountsFrames) {
    Ctmpdir d;
    std::string p = d.file("raw.wav");
    Cwavfil w(p);
    ASSERT_TRUE(w.openwr());
    w.putfrm(1, 2);
    const int16_t raw[] = {3, 4, 5, 6};
    w.putraw(raw, sizeof raw);
    // Asking the duration in the middle does not disturb the writing.
    EXPECT_DOUBLE_EQ(w.getdur(), 3 * 1e6 / 44100);
    EXPECT_TRUE(w.writing());
    w.putfrm(7, 8);
    EXPECT_EQ(w.getframes(), 4);
    EXPECT_EQ(w.getpeak(), 0);  // putraw does no level tracking
    w.closewr(false, 0);
    EXPECT_EQ(samples(p), (std::vector<int16_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// Files of other programs: LIST/INFO, fact and bext chunks (odd lengths padded) before the data,
// and chunks after it, are skipped; the data chunk's own size counts.
TEST(Wavfil, ReadsFilesWithOtherChunks) {
    Ctmpdir d;
    std::vector<int16_t> s = {1, 2, 3, 4, 5, 6, 7, 8};
    std::string between = std::string("LIST\x0b\0\0\0INFOISFT\0\0\0", 19) + '\0' +
                          std::string("fact\4\0\0\0\4\0\0\0", 12) + "bext" + std::string("\x20\0\0\0", 4) +
                          std::string(32, 'b');
    auto b = mkwav({.between = between}, s);
    const std::string tail = "LIST\4\0\0\0abcd";
    b.insert(b.end(), tail.begin(), tail.end());
    std::string p = d.file("other.wav");
    ASSERT_TRUE(writefile(p, b));
    Cmsgrec rec;
    Cwavfil w(p);
    ASSERT_TRUE(w.openrd());
    EXPECT_EQ(w.getframes(), 4);
    EXPECT_DOUBLE_EQ(w.getdur(), 4 * 1e6 / 44100);
    int16_t v[4];
    ASSERT_TRUE(w.rddata(v, 8));
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[3], 4);
    ASSERT_TRUE(w.seekus(3.5 * 1e6 / 44100));
    ASSERT_TRUE(w.rddata(v, 4));
    EXPECT_EQ(v[0], 7);
    EXPECT_FALSE(w.rddata(v, 4));  // the chunk after the data is not audio
    EXPECT_TRUE(rec.boxes.empty());

    // A format that cannot be read is refused, and the command line can say why.
    ASSERT_TRUE(writefile(p, mkwav({.tag = 2, .bits = 4, .align = 1, .between = between}, s)));
    Cwavfil f(p);
    EXPECT_FALSE(f.openrd());
    EXPECT_EQ(f.rdproblem(), "format 2 with 2 channels of 4 bits; PCM of 8 to 32 bits or float, mono or stereo, is read");
}

// What microphones and editors write is read as 16-bit stereo at the file's rate.
TEST(Wavfil, OtherSampleFormatsAreConverted) {
    Ctmpdir d;
    auto le = [](std::vector<unsigned char>& b, uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    auto f32 = [](float f) { uint32_t u; std::memcpy(&u, &f, 4); return uint64_t(u); };
    auto f64 = [](double f) { uint64_t u; std::memcpy(&u, &f, 8); return u; };
    struct {
        const char* what;
        uint16_t tag, chans, bits;
        std::vector<uint64_t> raw;  // samples as stored, frame by frame
        std::vector<int16_t> want;  // left, right of each frame
    } cases[] = {
        {"8-bit mono", 1, 1, 8, {128, 255, 0}, {0, 0, 32512, 32512, -32768, -32768}},
        {"16-bit mono", 1, 1, 16, {1000, uint16_t(-2000)}, {1000, 1000, -2000, -2000}},
        {"24-bit stereo", 1, 2, 24, {0x123456, 0xFEDCBA}, {0x1234, int16_t(0xFEDC)}},
        {"32-bit stereo", 1, 2, 32, {0x12345678, 0x80000000}, {0x1234, -32768}},
        {"float mono", 3, 1, 32, {f32(0.5f), f32(-1.5f)}, {16384, 16384, -32768, -32768}},
        {"double stereo", 3, 2, 64, {f64(-0.25), f64(1.0)}, {-8192, 32767}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint16_t align = uint16_t(c.chans * c.bits / 8);
        std::vector<unsigned char> raw;
        for (uint64_t v : c.raw) le(raw, v, c.bits / 8);
        auto b = mkwav({.tag = c.tag, .chans = c.chans, .bits = c.bits, .align = align, .rate = 48000,
                        .datasize = uint32_t(raw.size())}, {});
        b.insert(b.end(), raw.begin(), raw.end());
        const std::string p = d.file("f.wav");
        ASSERT_TRUE(writefile(p, b));
        Cmsgrec rec;
        Cwavfil w(p);
        ASSERT_TRUE(w.openrd()) << w.rdproblem();
        const int n = int(c.want.size() / 2);
        EXPECT_EQ(w.getframes(), n);
        EXPECT_EQ(w.getfmt().bits, 16);
        EXPECT_EQ(w.getfmt().chans, 2);
        EXPECT_EQ(w.getfmt().rate, 48000u);
        EXPECT_EQ(w.srcfmt().bits, c.bits);
        EXPECT_DOUBLE_EQ(w.getdur(), n * 1e6 / 48000);
        std::vector<int16_t> got(c.want.size() + 2, 7);
        w.rddata(got.data(), uint32_t(got.size() * 2));  // false: it asked for more than there is
        for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(got[i], c.want[i]) << i;
        EXPECT_EQ(got[c.want.size()], 0);  // past the end: zeros
        // A seek lands on a whole frame of the file's own size.
        if (n >= 2) {
            ASSERT_TRUE(w.seekus(1.5e6 / 48000));
            int16_t one[2];
            ASSERT_TRUE(w.rddata(one, 4));
            EXPECT_EQ(one[0], c.want[2]);
        }
        EXPECT_TRUE(rec.boxes.empty());
    }
}

TEST(Wavfil, OpenrdRefusesWhatItCannotPlay) {
    Ctmpdir d;
    std::vector<int16_t> s(8, 100);
    struct {
        const char* what;
        std::vector<unsigned char> bytes;
        uint32_t rate;  // format values kept from the header (0: none read)
        uint16_t bits, chans;
    } cases[] = {
        {"six channels", mkwav({.chans = 6, .align = 12, .rate = 22050}, s), 22050, 16, 6},
        {"12-bit", mkwav({.chans = 1, .bits = 12, .align = 2, .rate = 22050}, s), 22050, 12, 1},
        {"compressed", mkwav({.tag = 2, .bits = 4, .align = 1}, s), 44100, 4, 2},
        {"frame size wrong", mkwav({.tag = 3, .bits = 32, .align = 4}, s), 44100, 32, 2},
        {"chunk longer than the file", mkwav({.between = std::string("LIST\377\0\0\0abcd", 12)}, s), 44100, 16, 2},
        {"not RIFF", [&] { auto b = mkwav({}, s); b[0] = 'X'; return b; }(), 0, 0, 0},
        {"short header", [&] { auto b = mkwav({}, s); b.resize(43); return b; }(), 44100, 16, 2},
        {"empty", {}, 0, 0, 0},
    };
    for (auto& c : cases) {
        std::string p = d.file("bad.wav");
        ASSERT_TRUE(writefile(p, c.bytes));
        Cmsgrec rec;
        Cwavfil w(p);
        EXPECT_FALSE(w.openrd()) << c.what;
        ASSERT_EQ(rec.boxes.size(), 1u) << c.what;
        EXPECT_EQ(rec.boxes[0].text, msgrd);
        EXPECT_EQ(rec.boxes[0].caption, "Error!");
        EXPECT_EQ(rec.boxes[0].icon, plat::mbicon::error);
        EXPECT_EQ(w.fh, -1) << c.what;
        EXPECT_EQ(w.getfmt().rate, c.rate) << c.what;
        EXPECT_EQ(w.getfmt().bits, c.bits) << c.what;
        EXPECT_EQ(w.getfmt().chans, c.chans) << c.what;
        // getdur refuses the same file with the same message and yields 0.
        EXPECT_EQ(w.getdur(), 0.0);
        EXPECT_EQ(rec.boxes.size(), 2u);
    }
    // Missing files, folders and pipes are refused without blocking.
    ASSERT_EQ(mkfifo(d.file("pipe.wav").c_str(), 0600), 0);
    std::filesystem::create_directory(d.file("dir.wav"));
    for (const char* name : {"nothere.wav", "dir.wav", "pipe.wav"}) {
        Cmsgrec rec;
        Cwavfil w(d.file(name));
        EXPECT_FALSE(w.openrd()) << name;
        EXPECT_EQ(rec.last(), msgrd) << name;
    }
}

TEST(Wavfil, OtherRatesUseTheirOwnRate) {
    Ctmpdir d;
    std::string p = d.file("22k.wav");
    std::vector<int16_t> s(2 * 44100);  // two seconds at 22050 Hz
    for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(i / 2);
    ASSERT_TRUE(writefile(p, mkwav({.rate = 22050}, s)));
    Cmsgrec rec;
    Cwavfil w(p);
    EXPECT_DOUBLE_EQ(w.getdur(), 2000000.0);
    ASSERT_TRUE(w.openrd());
    EXPECT_EQ(w.getframes(), 44100);
    EXPECT_TRUE(w.seekus(1500000.0));  // frame 33075
    EXPECT_EQ(w.getcursor(), 33075);
    int16_t fr[2];
    EXPECT_TRUE(w.rddata(fr, 4));
    EXPECT_EQ(fr[0], int16_t(33075));
    EXPECT_EQ(w.getcursor(), 33076);
    EXPECT_TRUE(w.seekus(0.0));
    EXPECT_EQ(w.getcursor(), 0);
    EXPECT_TRUE(rec.boxes.empty());
}

TEST(Wavfil, FrameCountFromFileWhenHeaderSaysNothingOrTooMuch) {
    Ctmpdir d;
    std::string p = d.file("big.wav");
    // Data size 0 (never finished): 1,000,044 bytes give 250,000 frames.
    auto b = mkwav({.datasize = 0}, {});
    b.resize(1000044, 0);
    ASSERT_TRUE(writefile(p, b));
    Cwavfil w(p);
    ASSERT_TRUE(w.openrd());
    EXPECT_EQ(w.getframes(), 250000);
    EXPECT_DOUBLE_EQ(w.getdur(), 250000 * 1e6 / 44100);
    // The reading state survived getdur.
    EXPECT_GE(w.fh, 0);
    EXPECT_EQ(w.getframes(), 250000);
    w.closerd();

    // A header that promises more than the file holds (a cut-off download) counts what is there,
    // so a reader looping until the cursor reaches the count always ends.
    ASSERT_TRUE(writefile(p, mkwav({.datasize = 4000}, std::vector<int16_t>(20, 1))));
    ASSERT_TRUE(w.openrd());
    EXPECT_EQ(w.getframes(), 10);
    // A smaller declared size is kept (trailing chunks after the data are not samples).
    auto t = mkwav({.datasize = 8}, std::vector<int16_t>(20, 1));
    ASSERT_TRUE(writefile(p, t));
    ASSERT_TRUE(w.openrd());
    EXPECT_EQ(w.getframes(), 2);
}

TEST(Wavfil, ZeroBlockAlignOrRateGivesNoDuration) {
    Ctmpdir d;
    std::string p = d.file("z.wav");
    Cmsgrec rec;
    ASSERT_TRUE(writefile(p, mkwav({.align = 0}, std::vector<int16_t>(8, 1))));
    Cwavfil w(p);
    EXPECT_EQ(w.getdur(), 0.0);
    ASSERT_TRUE(writefile(p, mkwav({.rate = 0}, std::vector<int16_t>(8, 1))));
    EXPECT_EQ(w.getdur(), 0.0);
    ASSERT_TRUE(w.openrd());
    EXPECT_TRUE(w.seekus(1e6));
    EXPECT_EQ(w.getcursor(), 0);
    EXPECT_TRUE(rec.boxes.empty());
}

TEST(Wavfil, SeekBeyondEndOrBeforeStart) {
    Ctmpdir d;
    std::string p = d.file("s.wav");
    writeframes(p, {{1, 1}, {2, 2}, {3, 3}});
    Cwavfil w(p);
    EXPECT_FALSE(w.seekus(0));  // not open
    ASSERT_TRUE(w.openrd());
    EXPECT_FALSE(w.seekus(-1e6));
    EXPECT_EQ(w.getcursor(), 0);
    EXPECT_TRUE(w.seekus(1e9));
    EXPECT_EQ(w.getcursor(), 3);
    int16_t fr[2] = {9, 9};
    EXPECT_FALSE(w.rddata(fr, 4));
    EXPECT_EQ(fr[0], 0);
}

TEST(Wavfil, OpenwrFailureShowsItsMessage) {
    Ctmpdir d;
    Cmsgrec rec;
    Cwavfil w(d.file("no/such/folder/out.wav"));
    EXPECT_FALSE(w.openwr());
    EXPECT_EQ(rec.last(), msgwr);
    EXPECT_EQ(rec.boxes[0].caption, "Error!");
    // Frames handed to a file that could not be created are dropped, not crashed on.
    w.putfrm(1000, 1000);
    w.closewr(true, 5);
    EXPECT_EQ(w.getframes(), 0);
}

TEST(Wavfil, DestroyingAWriterFinishesTheFile) {
    Ctmpdir d;
    std::string p = d.file("half.wav");
    {
        Cwavfil w(p);
        ASSERT_TRUE(w.openwr());
        w.putfrm(10, 20);
        w.putfrm(30, 40);
    }
    auto b = readfile(p);
    ASSERT_EQ(b.size(), 52u);
    EXPECT_EQ(at32(b, 40), 8u);
}

TEST(Wavfil, NormalizeScalesInPlace) {
    Ctmpdir d;
    std::string p = d.file("n.wav");
    std::vector<std::pair<int16_t, int16_t>> f = {{100, -100}, {16000, -16384}, {-1, 1}, {0, 3}};
    Cwavfil w(p);
    ASSERT_TRUE(w.openwr());
    for (auto [l, r] : f) w.putfrm(l, r);
    w.closewr(false, 0);
    EXPECT_EQ(w.getpeak(), 16384);
    EXPECT_EQ(normfactor(w.getpeak()), 2047);
    EXPECT_EQ(normfactor(0), 0);
    EXPECT_EQ(normfactor(32767), 0);  // 1024: nothing to do
    EXPECT_EQ(normfactor(14), 33553408 / 14);
    Cmsgrec rec;
    ASSERT_TRUE(w.normalize(2048));
    // Arithmetic shift: -1 * 2048 >> 10 = -2, and a factor of 1500 takes -1 to -2 (rounds down).
    EXPECT_EQ(samples(p), (std::vector<int16_t>{200, -200, 32000, -32768, -2, 2, 0, 6}));
    EXPECT_EQ(names(d.path()), std::vector<std::string>{"n.wav"});
    EXPECT_EQ(readfile(p).size(), 44u + 16u);
    ASSERT_TRUE(w.normalize(1500));
    EXPECT_EQ(samples(p)[4], -3);
    EXPECT_TRUE(rec.boxes.empty());
}

TEST(Wavfil, NormalizeLargerThanOneBuffer) {
    Ctmpdir d;
    std::string p = d.file("long.wav");
    Cwavfil w(p);
    ASSERT_TRUE(w.openwr());
    for (int i = 0; i < 100000; ++i) w.putfrm(int16_t(i % 1000), int16_t(-(i % 1000)));
    w.closewr(false, 0);
    ASSERT_TRUE(w.normalize(3072));
    auto s = samples(p);
    ASSERT_EQ(s.size(), 200000u);
    EXPECT_EQ(s[2 * 99999], 999 * 3);
    EXPECT_EQ(s[2 * 99999 + 1], -999 * 3);
}

// Only the finished file or nothing: the folder never holds a temporary file afterwards, and the
// names around the output (a user's own .tmp, a planted symlink) are left alone.
TEST(Wavfil, WritesBesideTheNameAndRenamesWhenComplete) {
    Ctmpdir d;
    std::string p = d.file("song.wav");
    writeframes(p, {{100, 100}});
    auto before = readfile(p);
    writefile(d.file("song.tmp"), std::string("the user's own"));
    std::filesystem::create_symlink(d.file("victim"), d.file(".song.wav.tmp"));
    {
        Cwavfil w(p);
        ASSERT_TRUE(w.openwr());
        w.putfrm(5000, 5000);
        w.putfrm(-5000, 5000);
        EXPECT_EQ(readfile(p), before);  // the old file stays whole while the new one is written
        ASSERT_TRUE(w.closewr(false, 0));
        ASSERT_TRUE(w.normalize(2048));
        EXPECT_EQ(w.wrerror(), 0);
    }
    EXPECT_EQ(samples(p), (std::vector<int16_t>{10000, 10000, -10000, 10000}));
    EXPECT_EQ(names(d.path()), (std::vector<std::string>{".song.wav.tmp", "song.tmp", "song.wav"}));
    EXPECT_FALSE(std::filesystem::exists(d.file("victim")));
    EXPECT_EQ(readfile(d.file("song.tmp")).size(), 14u);
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0044, 0u);  // readable as an ordinary new file, not 0600

    // A name at the folder's length limit still gets a temporary name that fits.
    std::string longname = d.file(std::string(251, 'x') + ".wav");
    writeframes(longname, {{100, 100}, {-100, 100}});
    Cwavfil l(longname);
    ASSERT_TRUE(l.openrd());
    l.closerd();
    EXPECT_TRUE(l.normalize(4096));
    EXPECT_EQ(samples(longname), (std::vector<int16_t>{400, 400, -400, 400}));
}

TEST(Wavfil, FullDiskFailsAndLeavesNoFileThatLooksComplete) {
    Csmallfs fs(256);
    if (!fs.ok()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    std::string p = fs.file("out.wav");
    // A good file of 1000 frames is there before; a render of 2 s does not fit beside it.
    writeframes(p, std::vector<std::pair<int16_t, int16_t>>(1000, {700, -700}));
    auto before = readfile(p);
    {
        Cmsgrec rec;
        Cwavfil w(p);
        ASSERT_TRUE(w.openwr());
        for (int i = 0; i < 88200; ++i) w.putfrm(int16_t(i), 1);
        EXPECT_EQ(w.wrerror(), ENOSPC);
        EXPECT_FALSE(w.closewr(false, 0));
        EXPECT_EQ(w.errtext(), p + ": disk full");
    }
    EXPECT_EQ(readfile(p), before);
    EXPECT_EQ(names(fs.path()), std::vector<std::string>{"out.wav"});

    // Normalising needs a second copy: on a full disk it fails, names the file, keeps the original.
    fs.fill();
    Cmsgrec rec;
    Cwavfil w(p);
    ASSERT_TRUE(w.openrd());
    w.closerd();
    EXPECT_FALSE(w.normalize(2048));
    EXPECT_EQ(rec.last(), msgnorm);
    EXPECT_EQ(w.errtext(), p + ": disk full");
    EXPECT_EQ(readfile(p), before);
    EXPECT_EQ(names(fs.path()), (std::vector<std::string>{"ballast", "out.wav"}));
}

TEST(Wavfil, NormalizeFailureKeepsTheOriginal) {
    Ctmpdir d;
    std::string p = d.file("keep.wav");
    writeframes(p, {{100, 100}, {200, 200}});
    auto before = readfile(p);

    // The object knows more frames than the file holds: the half-scaled copy must not replace it.
    {
        Cmsgrec rec;
        Cwavfil w(p);
        ASSERT_TRUE(w.openwr());
        for (int i = 0; i < 10; ++i) w.putfrm(1000, 1000);
        w.closewr(false, 0);
        ASSERT_TRUE(writefile(p, before));
        EXPECT_FALSE(w.normalize(2048));
        EXPECT_EQ(rec.last(), msgnorm);
    }
    EXPECT_EQ(readfile(p), before);
    EXPECT_EQ(names(d.path()), std::vector<std::string>{"keep.wav"});

    // A missing file.
    Cmsgrec rec;
    Cwavfil gone(d.file("gone.wav"));
    EXPECT_FALSE(gone.normalize(2048));
    EXPECT_EQ(rec.last(), msgnorm);
    EXPECT_EQ(names(d.path()), std::vector<std::string>{"keep.wav"});
}

// Sets or clears the immutable attribute; false where the file system or our rights do not allow it.
static bool setimmutable(const std::string& path, bool on) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
}

TEST(Wavfil, NormalizeWhoseRenameFailsKeepsTheOriginal) {
    Ctmpdir d;
    std::string p = d.file("locked.wav");
    writeframes(p, {{100, 100}, {200, 200}});
    auto before = readfile(p);
    // An immutable file can be read, and its folder takes the temporary file, but nothing may
    // replace it: only the final rename fails.
    if (!setimmutable(p, true)) GTEST_SKIP() << "cannot make files immutable here";
    Cmsgrec rec;
    Cwavfil w(p);
    ASSERT_TRUE(w.openrd());
    w.closerd();
    bool ok = w.normalize(2048);
    setimmutable(p, false);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(rec.boxes.empty());  // the caller shows its own message
    EXPECT_EQ(readfile(p), before);
    EXPECT_EQ(names(d.path()), std::vector<std::string>{"locked.wav"});
}

TEST(Wavfil, SetfmtIsTheDeviceFormat) {
    Cwavfil w("x.wav");
    w.setfmt();
    const Cwavfmt& f = w.getfmt();
    EXPECT_EQ(f.tag, 1);
    EXPECT_EQ(f.chans, 2);
    EXPECT_EQ(f.rate, 44100u);
    EXPECT_EQ(f.avgbps, 176400u);
    EXPECT_EQ(f.align, 4);
    EXPECT_EQ(f.bits, 16);
    EXPECT_EQ(f.extra, 0);
}
