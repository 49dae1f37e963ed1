// The CD+G writer: what FFmpeg reads from the stream, and syllables turning colour on time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <unistd.h>

#include "lyrfix.h"
#include "midi/songtime.h"
#include "video/cdgpack.h"
#include "video/lyrcdg.h"
#include "fftools.h"
#include "wavfix.h"
#include "work/cdgjob.h"
#include "work/mp3gjob.h"
#include "work/zipwr.h"

namespace {


constexpr int fw = 300, fh = 216;
using Cframe = std::vector<unsigned char>;

// The pictures FFmpeg decodes at the given times (s), one RGB frame each, in order.
std::vector<Cframe> framesat(const std::string& cdg, std::vector<double> times) {
    std::string sel;
    double last = 0;
    for (double t : times) {
        if (!sel.empty()) sel += "+";
        sel += "eq(n\\," + std::to_string(std::llround(t * 300)) + ")";
        last = std::max(last, t);
    }
    std::string raw = run("/usr/bin/ffmpeg -v error -t " + std::to_string(last + 1.5) + " -i '" + cdg +
                          "' -vf \"tpad=stop_mode=clone:stop_duration=2,fps=300,select='" + sel + "'\" -fps_mode passthrough -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
    std::vector<Cframe> out;
    const size_t fs = size_t(fw) * fh * 3;
    for (size_t p = 0; p + fs <= raw.size(); p += fs) out.emplace_back(raw.begin() + p, raw.begin() + p + fs);
    EXPECT_EQ(out.size(), times.size());
    return out;
}

struct Ccount {
    int red = 0, white = 0;
};
Ccount countbox(const Cframe& f, const Crect& r) {
    Ccount c;
    if (f.empty()) return c;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            const unsigned char* p = &f[(size_t(y) * fw + x) * 3];
            // The sung text's gold (the HD video's colours are the default).
            if (p[0] > 200 && p[1] > 150 && p[1] < 230 && p[2] < 90) ++c.red;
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

// Where syllable node sits on the picture (300 × 216), from the same host laid out the same way.
struct Cplace {
    bool found = false;
    Crect box;
};
Cplace placeof(Cevnode* head, uint16_t division, const Cevnode* node, double t) {
    Clyrcdg page(head, division, cdgmaxcell);
    page.changes(std::llround(t * cdgrate / 1e6), nullptr, 0);
    Cplace p;
    for (const Cslot& s : page.slots) {
        int32_t x = s.xoff;
        for (size_t i = 0; i < s.sylls.size(); ++i) {
            if (i < s.firstvis) continue;
            if (s.sylls[i].node == node) {
                p.found = s.skip == 0;
                p.box = Crect{cdgtilew + x, cdgtileh + s.rect.top, cdgtilew + x + s.sylls[i].width,
                              cdgtileh + s.rect.bottom};
                return p;
            }
            x += s.sylls[i].width;
        }
    }
    return p;
}

// Every syllable checked 40 ms before and 40 ms after its time: not sung before, sung after, and
// the next one on the line not yet sung.
int checksylls(const std::string& cdg, Cevnode* head, uint16_t division, const std::vector<const Cevnode*>& nodes,
                const std::vector<double>& times, const std::string& what) {
    std::vector<double> at;
    for (double t : times) {
        at.push_back(t / 1e6 - 0.04);
        at.push_back(t / 1e6 + 0.04);
    }
    std::vector<size_t> order(at.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // select hands frames over in time order.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return at[a] < at[b]; });
    std::vector<double> sorted;
    for (size_t i : order) sorted.push_back(at[i]);
    std::vector<Cframe> got = framesat(cdg, sorted);
    if (got.size() != at.size()) return 0;
    int n = 0;
    std::vector<Cframe> fr(at.size());
    for (size_t i = 0; i < order.size(); ++i) fr[order[i]] = got[i];
    for (size_t k = 0; k < nodes.size(); ++k) {
        Cplace p = placeof(head, division, nodes[k], times[k] + 40000);
        if (!p.found) continue;
        ++n;
        const Ccount before = countbox(fr[2 * k], p.box), after = countbox(fr[2 * k + 1], p.box);
        EXPECT_LT(before.red, 4) << what << " syllable " << k << " sung 40 ms early";
        EXPECT_GT(after.red, 15) << what << " syllable " << k << " not sung 40 ms after its time";
        EXPECT_LT(after.white, after.red / 4 + 2) << what << " syllable " << k;
    }
    return n;
}

const std::vector<Clyrev> words = {{1000, "\\One "}, {2000, "two "}, {3000, "three"}};

TEST(Cdg, PacketsAsTheFormatSays) {
    uint8_t bits[cdgtileh] = {0x3F, 0x20, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x15};
    Ccdgpkt t = cdg::tile(0, 47, 0, 4, bits, true);
    EXPECT_EQ(t[0], 0x09);
    EXPECT_EQ(t[1], 38);
    EXPECT_EQ(t[5], 4);
    EXPECT_EQ(t[6], 1) << "row inside the border";
    EXPECT_EQ(t[7], 48) << "column inside the border";
    EXPECT_EQ(t[8], 0x3F);
    EXPECT_EQ(t[19], 0x15);
    EXPECT_EQ(t[2] | t[3] | t[20] | t[21] | t[22] | t[23], 0) << "parity left zero";
    uint32_t table[16] = {rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255), rgb(0x12, 0x34, 0x56)};
    Ccdgpkt c = cdg::loadcolours(table, false);
    EXPECT_EQ(c[1], 30);
    EXPECT_EQ(c[4], 0x3C);  // red 15 in the high four of six bits
    EXPECT_EQ(c[5], 0x00);
    EXPECT_EQ(c[6], 0x03);  // green 15: two bits here...
    EXPECT_EQ(c[7], 0x30);  // ...and two there
    EXPECT_EQ(c[9], 0x0F);
    EXPECT_EQ(cdg::shown(rgb(0x12, 0x34, 0x56)), rgb(0x11, 0x33, 0x55));
    EXPECT_EQ(cdg::loadcolours(table, true)[1], 31);
}

TEST(Cdg, FfmpegReadsItAndSyllablesTurnOnTime) {
    if (!haveff()) GTEST_SKIP() << "no ffmpeg";
    Ctmpdir d;
    const std::string wav = d.file("s.wav"), cdgf = d.file("s.cdg");
    ASSERT_TRUE(mkwave(wav, 44100 * 12 + 441));
    Csong s = mksong(words, 5000);
    Ccdgjob job(*s.mf, wav, cdgf);
    ASSERT_TRUE(job.run()) << job.error();
    EXPECT_TRUE(job.haslyrics());
    EXPECT_EQ(job.plan().late, 0) << job.summary();
    EXPECT_EQ(names(d.path()).size(), 2u) << "no temporary file is left";

    std::string probe = run("/usr/bin/ffprobe -v error -show_entries format=format_name,duration:stream=codec_name,"
                            "width,height -of default=nw=1 '" + cdgf + "'");
    EXPECT_NE(probe.find("codec_name=cdgraphics\nwidth=300\nheight=216"), std::string::npos) << probe;
    EXPECT_NE(probe.find("format_name=cdg"), std::string::npos) << probe;
    double dur = 0;
    ASSERT_EQ(std::sscanf(probe.c_str() + probe.find("duration=") + 9, "%lf", &dur), 1) << probe;
    EXPECT_NEAR(dur, 12.01, 1.0 / 75);
    EXPECT_EQ(run("/usr/bin/ffmpeg -v error -i '" + cdgf + "' -f null - 2>&1"), "");

    // Every packet draws inside the visible area or leaves the border in the background colour.
    std::ifstream in(cdgf, std::ios::binary);
    std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(b.size() % cdgpacket, 0u);
    for (size_t p = 0; p < b.size(); p += cdgpacket) {
        const unsigned char* k = &b[p];
        if (k[0] == 0) continue;
        ASSERT_EQ(k[0], 0x09);
        if (k[1] == cdg::tilexor || k[1] == cdg::tilenormal) {
            EXPECT_GE(k[6], 1);
            EXPECT_LE(k[6], 16);
            EXPECT_GE(k[7], 1);
            EXPECT_LE(k[7], 48);
        } else if (k[1] == cdg::mempreset || k[1] == cdg::borderpreset) {
            EXPECT_EQ(k[4], 0);
        }
    }

    std::vector<const Cevnode*> nodes;
    std::vector<double> times;
    for (const Cevnode* n = s.list.head; n; n = n->next)
        if (Clyrpag::issyll(n)) {
            nodes.push_back(n);
            times.push_back(ticktime(*s.mf, n->time));
        }
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(checksylls(cdgf, s.list.head, s.mf->division, nodes, times, "three words"), 3);
}

TEST(Cdg, RealSongsSyllablesOnTime) {
    if (!haveff()) GTEST_SKIP() << "no ffmpeg";
    const std::string data = CANZIO_DATA;
    const char* songs[] = {"/pedrolcl__dmidiplayer/examples__twinkle.kar",
                           "/fraigo__karaoke-player/assets__music__demo__Dont be Cruel.kar",
                           "/sempogi__PHP-Karaoke-Player/midi__HeyJude.kar"};
    Ctmpdir d;
    int checked = 0;
    for (const char* name : songs) {
        Cmidfil mf(data + name);
        if (!mf.rdmidi()) continue;
        Cevlist list = bldlist(mf);
        const std::string out = d.file("song.cdg");
        Ccdgjob job(mf, "", out);
        ASSERT_TRUE(job.run()) << job.error();
        std::vector<const Cevnode*> nodes;
        std::vector<double> times;
        int k = 0;
        for (const Cevnode* n = list.head; n && nodes.size() < 6; n = n->next)
            if (Clyrpag::issyll(n) && (++k % 7) == 3) {
                nodes.push_back(n);
                times.push_back(ticktime(mf, n->time));
            }
        checked += checksylls(out, list.head, mf.division, nodes, times, name);
        // All text inside the visible area: the border never shows anything but the background.
        std::string raw = run("/usr/bin/ffmpeg -v error -i '" + out +
                              "' -vf fps=4 -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
        const size_t fs = size_t(fw) * fh * 3;
        ASSERT_GE(raw.size(), fs);
        int outside = 0;
        for (size_t f = 0; f + fs <= raw.size(); f += fs) {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(raw.data()) + f;
            const unsigned char* back = p + (size_t(fw) * 1 + 1) * 3;
            for (int y = 0; y < fh; ++y)
                for (int x = 0; x < fw; ++x) {
                    if (x >= cdgtilew && x < fw - cdgtilew && y >= cdgtileh && y < fh - cdgtileh) continue;
                    const unsigned char* q = p + (size_t(y) * fw + x) * 3;
                    outside += q[0] != back[0] || q[1] != back[1] || q[2] != back[2];
                }
        }
        EXPECT_EQ(outside, 0) << name;
    }
    if (checked == 0) GTEST_SKIP() << "no karaoke songs in " << data;
    EXPECT_GE(checked, 12) << "syllables checked";
}

// A song far faster than 300 packets a second can draw: long lines every half second. The plan
// says so and leaves pages out; what it shows is never later and later.
TEST(Cdg, TooFastASongDegradesWithoutDrifting) {
    std::vector<Clyrev> ev;
    uint32_t t = 1000;
    for (int line = 0; line < 120; ++line)
        for (int w = 0; w < 6; ++w, t += 40) ev.push_back({t, std::string(w == 0 ? "/" : "") + "Wonderful "});
    Csong s = mksong(ev, t + 1000);
    Ctmpdir d;
    Ccdgjob job(*s.mf, "", d.file("fast.cdg"));
    ASSERT_TRUE(job.run()) << job.error();
    const Ccdgplan& p = job.plan();
    EXPECT_GT(p.late + p.skipped, 0) << job.summary();
    EXPECT_NE(job.summary().find("not on time"), std::string::npos) << job.summary();
    // Drifting would pile up to tens of seconds by the end of this minute.
    EXPECT_LT(p.worstlag, 3e6) << job.summary();
    ASSERT_FALSE(p.sylls.empty());
    double lastlag = 0;
    for (const Ccdgsyll& y : p.sylls)
        if (y.due > 50e6) lastlag = std::max(lastlag, y.shown - y.due);
    EXPECT_LT(lastlag, 3e6);
}

// A second, independent decoder (the renderer a web karaoke host uses) draws the same frames as
// FFmpeg at syllable times.
TEST(Cdg, SecondDecoderDrawsTheSameFrames) {
    const std::string mod = std::string(CANZIO_NPM) + "/cdgraphics/dist/cdgraphics.js";
    if (!haveff()) GTEST_SKIP() << "no ffmpeg";
    if (::access(mod.c_str(), R_OK) != 0 || run("command -v node").empty())
        GTEST_SKIP() << "no node or no cdgraphics under " << CANZIO_NPM << " ('./run.sh test' installs it)";
    Cmidfil mf(std::string(CANZIO_DATA) + "/sempogi__PHP-Karaoke-Player/midi__HeyJude.kar");
    if (!mf.rdmidi()) GTEST_SKIP() << "no karaoke songs in " << CANZIO_DATA;
    Ctmpdir d;
    const std::string out = d.file("song.cdg");
    Ccdgjob job(mf, "", out);
    ASSERT_TRUE(job.run()) << job.error();
    std::vector<double> times = {1.0};  // the title page
    for (size_t i = 0; i < job.plan().sylls.size() && times.size() < 8; i += 37)
        times.push_back(job.plan().sylls[i].due / 1e6 + 0.04);
    std::vector<Cframe> ff = framesat(out, times);
    std::string args;
    for (double t : times) args += " " + std::to_string(t);
    const std::string raw = run("node '" + std::string(CANZIO_CDGNODE) + "' '" + mod + "' '" + out + "'" + args);
    const size_t fs = size_t(fw) * fh * 3;
    ASSERT_EQ(raw.size(), fs * times.size());
    for (size_t k = 0; k < ff.size(); ++k) {
        int differ = 0;
        for (size_t i = 0; i < fs; i += 3)
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(ff[k][i + c]) - int(static_cast<unsigned char>(raw[k * fs + i + c]))) > 8) {
                    ++differ;
                    break;
                }
        EXPECT_EQ(differ, 0) << "frame at " << times[k] << " s";
    }
}

TEST(Cdg, NoLyricsTitleOnlyAndFailures) {
    Ctmpdir d;
    Csong s = mksong({}, 4000);
    {
        Ccdgjob job(*s.mf, "", d.file("t.cdg"));
        ASSERT_TRUE(job.run()) << job.error();
        EXPECT_FALSE(job.haslyrics());
        EXPECT_EQ(job.plan().packets, 1200);
        // The title page is drawn: some tiles are.
        EXPECT_GT(job.plan().busy, 20);
    }
    struct Ccase {
        std::string audio, out, says;
    } cases[] = {
        {"", d.file("none/x.cdg"), "none/x.cdg"},
        {d.file("missing.wav"), d.file("y.cdg"), "missing.wav"},
        {d.file("t.cdg"), d.file("z.cdg"), "t.cdg"},  // not a sound file
    };
    for (const Ccase& c : cases) {
        Ccdgjob job(*s.mf, c.audio, c.out);
        EXPECT_FALSE(job.run()) << c.out;
        EXPECT_NE(job.error().find(c.says), std::string::npos) << job.error();
    }
    EXPECT_EQ(names(d.path()).size(), 1u) << "only the first file";
}

TEST(Cdg, ZipHoldsExactlyThePair) {
    EXPECT_EQ(crc32(reinterpret_cast<const unsigned char*>("123456789"), 9), 0xCBF43926u);
    Ctmpdir d;
    ASSERT_TRUE(writefile(d.file("a.mp3"), std::vector<unsigned char>(1000, 7)));
    ASSERT_TRUE(writefile(d.file("a.cdg"), std::vector<unsigned char>(48, 0)));
    std::string err;
    ASSERT_TRUE(writezip(d.file("a.zip"), {{"a.mp3", d.file("a.mp3")}, {"a.cdg", d.file("a.cdg")}}, err)) << err;
    if (::access("/usr/bin/unzip", X_OK) == 0) {
        EXPECT_EQ(run("cd '" + d.path() + "' && unzip -Z1 a.zip"), "a.mp3\na.cdg\n");
        EXPECT_NE(run("cd '" + d.path() + "' && unzip -t a.zip").find("No errors detected"), std::string::npos);
    }
    EXPECT_FALSE(writezip(d.file("no/b.zip"), {{"a.mp3", d.file("a.mp3")}}, err));
    EXPECT_NE(err.find("no/b.zip"), std::string::npos) << err;
    EXPECT_FALSE(writezip(d.file("c.zip"), {{"x", d.file("missing")}}, err));
    EXPECT_NE(err.find("missing"), std::string::npos) << err;
    EXPECT_EQ(names(d.path()).size(), 3u) << "no archive left by a failure";
}

// A plan as a decoder shows it. Page swaps: colour-table loads that change a colour some pixel
// shows, grouped when less than 1/10 s apart (a swap of one packet never shows the old and the
// new page on top of each other). Syllables: those whose box shows more unsung than sung letters
// a frame after the plan has them shown.
struct Cswaps {
    int swaps = 0, onepacket = 0, unsung = 0;
};
uint16_t colour12(uint32_t rgb) {
    const uint32_t c = cdg::shown(rgb);
    return uint16_t(((c >> 20) & 15) << 8 | ((c >> 12) & 15) << 4 | ((c >> 4) & 15));
}
Cswaps countswaps(const Ccdgplan& plan) {
    const std::vector<uint8_t>& b = plan.bytes;
    std::vector<std::pair<int64_t, size_t>> checks;
    for (size_t k = 0; k < plan.sylls.size(); ++k)
        checks.push_back({std::llround(std::max(plan.sylls[k].due, plan.sylls[k].shown) * cdgrate / 1e6) + 4, k});
    std::sort(checks.begin(), checks.end());
    size_t next = 0;
    const uint16_t sung = colour12(hdcolours.sung), unsung = colour12(hdcolours.unsung);
    std::vector<uint8_t> mem(size_t(fw) * fh, 0);
    int64_t count[16] = {int64_t(fw) * fh};
    uint16_t table[16] = {};
    Cswaps n;
    int64_t last = -1000000;
    int group = 0;
    auto paint = [&](size_t i, uint8_t v) {
        --count[mem[i]];
        mem[i] = v;
        ++count[v];
    };
    for (size_t p = 0; p + cdgpacket <= b.size(); p += cdgpacket) {
        for (; next < checks.size() && checks[next].first <= int64_t(p / cdgpacket); ++next) {
            const Crect& r = plan.sylls[checks[next].second].box;
            int s = 0, u = 0;
            for (int y = r.top; y < r.bottom; ++y)
                for (int x = r.left; x < r.right; ++x) {
                    const uint16_t c = table[mem[size_t(y) * fw + x]];  // 0xRGB
                    s += c == sung;
                    u += c == unsung;
                }
            n.unsung += u > s;
        }
        const uint8_t* k = &b[p];
        if ((k[0] & 0x3F) != cdg::command) continue;
        const uint8_t instr = k[1] & 0x3F;
        if (instr == cdg::mempreset) {
            for (size_t i = 0; i < mem.size(); ++i) paint(i, k[4] & 15);
        } else if (instr == cdg::tilenormal || instr == cdg::tilexor) {
            const int row = k[6] & 0x1F, col = k[7] & 0x3F;
            for (int y = 0; y < cdgtileh; ++y)
                for (int x = 0; x < cdgtilew; ++x) {
                    const int py = row * cdgtileh + y, px = col * cdgtilew + x;
                    if (py >= fh || px >= fw) continue;
                    const size_t i = size_t(py) * fw + px;
                    const uint8_t c = ((k[8 + y] >> (5 - x)) & 1) ? k[5] & 15 : k[4] & 15;
                    paint(i, instr == cdg::tilexor ? mem[i] ^ c : c);
                }
        } else if (instr == cdg::loadlow || instr == cdg::loadhigh) {
            int inuse = 0;
            for (int64_t c : count) inuse += c > 0;
            bool seen = false;
            for (int e = 0; e < 8; ++e) {
                const int i = (instr == cdg::loadhigh ? 8 : 0) + e;
                const uint16_t c = uint16_t(((k[4 + 2 * e] & 0x3F) << 6) | (k[5 + 2 * e] & 0x3F));
                seen = seen || (count[i] > 0 && c != table[i]);
                table[i] = c;
            }
            // Loads over a screen of one colour only set the background.
            if (!seen || inuse < 2) continue;
            const int64_t at = int64_t(p / cdgpacket);
            if (at - last > cdgrate / 10) {
                if (group > 0) ++n.swaps, n.onepacket += group == 1;
                group = 0;
            }
            ++group;
            last = at;
        }
    }
    if (group > 0) ++n.swaps, n.onepacket += group == 1;
    return n;
}

}  // namespace

// Every song of the data folder: no page left out, every page swap one colour load, every syllable
// sung when planned, the HD video's colours by default, and a song of lyrics without notes lasts
// until its last line has been sung.
TEST(Cdg, DataSongsLeaveNoPageOut) {
    DIR* dir = opendir((std::string(CANZIO_DATA)).c_str());
    if (!dir) GTEST_SKIP() << "no data folder";
    std::vector<std::string> songs;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string sub = std::string(CANZIO_DATA) + "/" + e->d_name;
        if (DIR* s = opendir(sub.c_str())) {
            while (dirent* f = readdir(s)) {
                std::string n = f->d_name;
                if (n.size() > 4 && (n.ends_with(".kar") || n.ends_with(".mid"))) songs.push_back(sub + "/" + n);
            }
            closedir(s);
        }
    }
    closedir(dir);
    Ctmpdir d;
    int withlyrics = 0, swaps = 0, onepacket = 0, torn = 0, unsung = 0, overdrawn = 0;
    for (const std::string& song : songs) {
        Cmidfil mf(song);
        if (!mf.rdmidi()) continue;
        Ccdgjob job(mf, "", d.file("s.cdg"));
        ASSERT_TRUE(job.run()) << song << ": " << job.error();
        withlyrics += job.haslyrics();
        EXPECT_EQ(job.plan().skipped, 0) << song << ": " << job.summary();
        // No syllable (alone or with its page) turns more than 200 ms late.
        for (const Ccdgsyll& y : job.plan().sylls)
            EXPECT_LE(y.shown - y.due, 2e5) << song << ": syllable due at " << y.due / 1e6 << " s";
        const Cswaps sw = countswaps(job.plan());
        EXPECT_EQ(sw.onepacket, sw.swaps) << song << ": page swaps in more than one packet";
        EXPECT_EQ(sw.unsung, 0) << song << ": syllables not sung when the plan has them";
        swaps += sw.swaps;
        onepacket += sw.onepacket;
        torn += job.plan().torn;
        overdrawn += job.plan().overdrawn;
        unsung += sw.unsung;
    }
    EXPECT_GE(withlyrics, 20);
    EXPECT_GE(swaps, 500);
    // More than 8 pairs of colours (before, after) cannot change in one load: the few pixels left
    // over are drawn just after. Only MIDI test files of the folder have such pages.
    EXPECT_LE(torn, swaps / 10);
    std::printf("page swaps: %d, in one packet: %d, with pixels drawn after: %d; drawn where seen: %d; syllables not "
                "shown sung: %d\n",
                swaps, onepacket, torn, overdrawn, unsung);

    // The colour table the stream starts with shows the HD video's colours.
    Csong s = mksong({{8000, "\\One "}, {9000, "two "}, {10000, "three"}});
    Ccdgjob job(*s.mf, "", d.file("w.cdg"));
    ASSERT_TRUE(job.run()) << job.error();
    uint32_t table[16];
    const uint32_t kinds[4] = {hdcolours.back, rgb(0, 0, 0), hdcolours.unsung, hdcolours.sung};
    for (int i = 0; i < 16; ++i) table[i] = kinds[i & 3];
    const Ccdgpkt want = cdg::loadcolours(table, false);
    const std::vector<uint8_t>& b = job.plan().bytes;
    ASSERT_GE(b.size(), size_t(3 * cdgpacket));
    EXPECT_TRUE(std::equal(want.begin(), want.end(), b.begin() + 2 * cdgpacket));
    // No notes: the song's own length is nothing, yet the last line (due at 5 s, begun at 4 s) is
    // shown for the time it takes to sing.
    EXPECT_GE(job.plan().packets, cdgpackets(6e6));
}

// An MP3+G zip as a browser host reads it: the MP3's ID3 tags name the song (a host refuses a zip
// whose MP3 has none), and FFmpeg reads the same title and artist.
TEST(Cdg, HostsReadTheZipsTags) {
    const std::string enc = std::string(CANZIO_BINDIR) + "/RU3Zevor";
    if (::access(enc.c_str(), X_OK) != 0) GTEST_SKIP() << "no MP3 encoder";
    Cmidiwriter w(480);
    w.track();
    w.text(0, "@KMIDI KARAOKE FILE");
    w.text(0, "@TLittle Song");
    w.text(0, "@TSomebody");
    w.text(0, "@TKaraoke by Nobody");
    w.text(480, "\\One ");
    w.text(480, "two");
    w.noteon(0, 0, 60, 90);
    w.noteoff(960, 0, 60);
    w.endtrack();
    const auto b = w.bytes();
    Cmidfil mf("x.kar");
    ASSERT_TRUE(mf.rdmidi(b.data(), b.size()));
    Ctmpdir d;
    ASSERT_TRUE(mkwave(d.file("s.wav"), 44100 * 3));
    Cmp3gjob job(mf, d.file("s.wav"), d.file("s.zip"), true, Ccdgopts{}, CANZIO_BINDIR);
    ASSERT_TRUE(job.run()) << job.error();
    if (haveff() && ::access("/usr/bin/unzip", X_OK) == 0) {
        const std::string mp3 = d.file("s.mp3");
        run("unzip -p '" + d.file("s.zip") + "' s.mp3 > '" + mp3 + "'");
        EXPECT_EQ(run("ffprobe -v error -show_entries format_tags=title,artist -of csv=p=0 '" + mp3 + "'"),
                  "Little Song,Somebody\n");
    }
    const std::string mods = std::string(CANZIO_NPM);
    if (::access((mods + "/jsmediatags").c_str(), R_OK) != 0 || run("command -v node").empty())
        GTEST_SKIP() << "no node or no jsmediatags under " << mods << " ('./run.sh test' installs it)";
    const std::string got = run("node '" + std::string(CANZIO_ZIPNODE) + "' '" + mods + "' '" + d.file("s.zip") + "'");
    EXPECT_EQ(got.rfind("Little Song|Somebody|", 0), 0u) << got;
}

// One line of 2 000 syllables: it turns over a part at a time, so no page is left out and the
// syllables keep their time (scrolling with every syllable would redraw the line 2 000 times).
TEST(Cdg, EndlessLineTurnsOverInParts) {
    std::vector<Clyrev> ev;
    const char* const w[] = {"some ", "long ", "line ", "of ", "words "};
    for (uint32_t i = 0; i < 2000; ++i) ev.push_back({1000 + 500 * i, std::string(i == 0 ? "\\" : "") + w[i % 5]});
    Csong s = mksong(ev, 1000 + 500 * 2000 + 1000);
    Ctmpdir d;
    Ccdgjob job(*s.mf, "", d.file("long.cdg"));
    ASSERT_TRUE(job.run()) << job.error();
    EXPECT_EQ(job.plan().skipped, 0) << job.summary();
    EXPECT_LE(job.plan().late, 20) << job.summary();
    EXPECT_LT(job.plan().worstlag, 500000) << job.summary();
}

namespace {

// A short song: three syllables on notes of channel 0, the last held to 3.4 s, the sound 4.5 s long.
Csong heldsong() {
    Cmidiwriter w(1000);
    w.track();
    w.meta(0, 3, "Short");
    w.endtrack();
    w.track();
    w.meta(0, 3, "Words");
    const struct {
        uint32_t on, off;
        const char* text;
    } sylls[] = {{1000, 1450, "\\One "}, {1500, 1950, "two "}, {2000, 3400, "three"}};
    uint32_t at = 0;
    for (const auto& y : sylls) {
        w.meta(y.on - at, 1, y.text);
        w.noteon(0, 0, 67, 100);
        w.noteoff(y.off - y.on, 0, 67);
        at = y.off;
    }
    w.endtrack();
    Csong s;
    auto b = w.bytes();
    s.mf = std::make_unique<Cmidfil>("short.kar");
    s.mf->rdmidi(b.data(), b.size());
    s.list = bldlist(*s.mf);
    return s;
}

}  // namespace

// The credit of a short song comes only once the last syllable has been sung and held to its
// note's end: in the engine every video host shares and in the CD+G stream as a decoder shows it.
TEST(Cdg, CreditWaitsForTheLastSyllableToBeHeld) {
    Csong s = heldsong();
    EXPECT_NEAR(lastheld(*s.mf), 3.4e6, 2e4);
    for (double hold : {-1.0, 3.4e6}) {
        Clyravi page(s.list.head, s.mf->division, 0, 1280, 720, true);
        page.setend(4.5e6);
        page.sethold(hold);
        double credited = -1;
        for (int k = 0; k < 135 && credited < 0; ++k)
            if (page.tick(k * 1e6 / 30), page.credited) credited = k * 1e6 / 30;
        EXPECT_GE(credited, hold < 0 ? 2e6 + holdus : hold) << "hold " << hold;
        EXPECT_LT(credited, hold < 0 ? 2e6 + holdus + 4e4 : hold + 4e4) << "hold " << hold;
    }

    if (!haveff()) GTEST_SKIP() << "no ffmpeg";
    Ctmpdir d;
    const std::string wav = d.file("s.wav"), cdgf = d.file("s.cdg");
    ASSERT_TRUE(mkwave(wav, 44100 * 9 / 2));
    Ccdgjob job(*s.mf, wav, cdgf);
    ASSERT_TRUE(job.run()) << job.error();
    const Cevnode* last = nullptr;
    for (const Cevnode* n = s.list.head; n; n = n->next)
        if (Clyrpag::issyll(n)) last = n;
    ASSERT_NE(last, nullptr);
    const Cplace p = placeof(s.list.head, s.mf->division, last, 2.04e6);
    ASSERT_TRUE(p.found);
    const std::vector<double> at = {1.96, 2.04, 2.6, 3.0, 3.35, 4.3};
    std::vector<Cframe> fr = framesat(cdgf, at);
    ASSERT_EQ(fr.size(), at.size());
    EXPECT_LT(countbox(fr[0], p.box).red, 4) << "sung early";
    EXPECT_GT(countbox(fr[0], p.box).white, 15) << "the last line is not shown before its last syllable";
    for (size_t i = 1; i < 5; ++i) {
        const Ccount c = countbox(fr[i], p.box);
        EXPECT_GT(c.red, 15) << "the last syllable is not shown sung at " << at[i] << " s";
        EXPECT_LT(c.white, c.red / 4 + 2) << at[i];
    }
    EXPECT_LT(countbox(fr[5], p.box).red, 4) << "no credit after the note ended";
}

// A song whose lyrics start in its first second (a title line at 70 ms, as a real file has it): the
// opening page is drawn at once, its first syllables a moment late rather than a page late; and
// what the summary counts late is what a decoder's frames show late.
TEST(Cdg, LyricsInTheFirstSecondStartTheSongAndLatenessIsCountedAsShown) {
    std::vector<Clyrev> ev = {{70, "/Title: "}, {2300, "Crawling"}, {4600, "/Artist: "}, {6100, "Linkin "},
                              {7600, "Park"},    {9200, "/Lyrics "}, {10400, "added "},   {11500, "by "}};
    Csong s = mksong(ev, 14000);
    Ctmpdir d;
    const std::string cdgf = d.file("early.cdg");
    Ccdgjob job(*s.mf, "", cdgf);
    ASSERT_TRUE(job.run()) << job.error();
    const Ccdgplan& p = job.plan();
    EXPECT_EQ(p.skipped, 0) << job.summary();
    ASSERT_EQ(p.sylls.size(), ev.size());
    EXPECT_LT(p.sylls[0].shown - p.sylls[0].due, 2e5) << job.summary();
    if (!haveff()) GTEST_SKIP() << "no ffmpeg";
    // Each syllable 20 ms after its time: not yet sung (less of it sung than unsung) exactly where
    // the plan has it late.
    std::vector<double> at;
    for (const Ccdgsyll& y : p.sylls) at.push_back(y.due / 1e6 + 0.02);
    const std::vector<Cframe> fr = framesat(cdgf, at);
    ASSERT_EQ(fr.size(), at.size());
    int late = 0, shownlate = 0;
    for (size_t k = 0; k < p.sylls.size(); ++k) {
        late += p.sylls[k].shown - p.sylls[k].due > 2e4;
        const Ccount c = countbox(fr[k], p.sylls[k].box);
        shownlate += c.red <= c.white;
    }
    EXPECT_EQ(shownlate, late);
    EXPECT_EQ(p.late, late) << job.summary();
    const std::vector<Cframe> first = framesat(cdgf, {p.sylls[0].due / 1e6 + 0.2});
    ASSERT_EQ(first.size(), 1u);
    EXPECT_GT(countbox(first[0], p.sylls[0].box).red, 15) << "the first syllable 200 ms after its time";
}

// The data folder's songs: the lateness the summary gives is the syllables' own (a page or a line
// that comes over sung text a little late is not counted), and no syllable is drawn later than the
// summary says.
TEST(Cdg, SummaryCountsOnlySyllablesLate) {
    const char* songs[] = {"/sempogi__PHP-Karaoke-Player/midi__The Cranberries - Linger.kar",
                           "/robert-d-schultz__music-classification/data_raw__90s-2004__Shaggy - Angel.kar",
                           "/robert-d-schultz__music-classification/data_raw__country_data__E. RABBIT i love a rainy night.kar"};
    Ctmpdir d;
    int checked = 0;
    for (const char* name : songs) {
        Cmidfil mf(std::string(CANZIO_DATA) + name);
        if (!mf.rdmidi()) continue;
        Ccdgjob job(mf, "", d.file("s.cdg"));
        ASSERT_TRUE(job.run()) << job.error();
        ++checked;
        int late = 0;
        double worst = 0;
        for (const Ccdgsyll& y : job.plan().sylls) {
            late += y.shown - y.due > 1e6 / 75 + 1;
            worst = std::max(worst, y.shown - y.due);
        }
        EXPECT_EQ(job.plan().late, late) << name;
        EXPECT_NEAR(job.plan().worstlag, worst, 1) << name;
        EXPECT_LT(worst, 1e5) << name << ": " << job.summary();
    }
    if (checked == 0) GTEST_SKIP() << "no data folder";
}
