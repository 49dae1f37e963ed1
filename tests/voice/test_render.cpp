// Notes through channels into the mix buffers: timing to the frame and pitch by FFT.
#include <gtest/gtest.h>

#include <fstream>

#include "midi/midev.h"
#include "synth/chanel.h"
#include "synth/prsply.h"
#include "vfixture.h"

namespace {

struct Cnotes : Cvfix {
    Ctmpdir dir;
    std::unique_ptr<Csf2file> bank;
    std::vector<std::unique_ptr<Cchanev>> evs;
    void add(Cchanel& ch, uint32_t tick, uint8_t stat, uint8_t d1, uint8_t d2) {
        evs.push_back(std::make_unique<Cchanev>(int32_t(tick), stat, d1, d2));
        ch.events.addnode(evs.back().get(), tick);
        ch.cursor = ch.events.head;
    }
};

// Renders key on channel 0 of bank for n frames (from frame 0) and returns the dry left buffer.
std::vector<float> play(Cnotes& t, int prog, int key, uint32_t n, int vel = 100) {
    Cchanel ch(t.ctx, 0);
    t.add(ch, 0, 0xc0, uint8_t(prog), 0);
    t.add(ch, 0, 0x90, uint8_t(key), uint8_t(vel));
    t.ctx.spt = 1;
    t.ctx.tps = 1;
    t.ctx.wrpos = 0;
    ch.render(n);
    return std::vector<float>(t.ctx.mix[mixdryl], t.ctx.mix[mixdryl] + n);
}

}  // namespace

TEST(Render, NotesStartOnTheFrameOfTheirTick) {
    Cnotes t;
    Csf2writer w = Csf2writer::simple(std::vector<int16_t>(20000, 5000));
    t.bank = loadbank(w, t.dir, t.cache);
    t.ctx.bank = t.bank.get();
    // 500 000 µs per quarter at 480 ticks: 45.9375 frames per tick.
    t.ctx.spt = 500000.0 * 44100 / 480 * 0.000001;
    t.ctx.tps = 480 * 22.675736961451246 / 500000;
    Cchanel ch(t.ctx, 0);
    t.add(ch, 100, 0x90, 60, 127);
    t.add(ch, 1000, 0x80, 60, 0);
    ch.render(50000);
    // trunc(100 x 45.9375) = 4593, then four silent chunks of the default envelope
    EXPECT_EQ(t.firstsound(mixdryl, 50000), 4593 + 80);
}

TEST(Render, SineSampleMeasures440Hz) {
    Cnotes t;
    // 100 frames per cycle recorded at 44 000 Hz: 440 Hz at root key 69.
    Csf2writer w = Csf2writer::simple(sine(100, 200));
    w.samples[0].rate = 44000;
    w.samples[0].root = 69;
    w.samples[0].lpstart = 0;
    w.samples[0].lpend = 20000;
    w.insts[0].zones[0].push_back({54, 1});
    t.bank = loadbank(w, t.dir, t.cache);
    t.ctx.bank = t.bank.get();
    auto x = play(t, 0, 69, 70000);
    x.erase(x.begin(), x.begin() + 4000);
    EXPECT_NEAR(peakfreq(x, 300, 600), 440.0, 0.5);
}

namespace {
// dB of the energy between lo and hi Hz of x.
double banddb(const std::vector<float>& x, double lo, double hi) {
    const size_t n = 1 << 15;
    auto sp = spectrum(x.data(), std::min(x.size(), n), n);
    double e = 1e-30;
    for (size_t k = size_t(lo * n / 44100); k <= size_t(hi * n / 44100); ++k) e += std::norm(sp[k]);
    return 10 * std::log10(e);
}
}  // namespace

// A preset of two velocity layers, each with its own cutoff: a soft note sounds through its layer's
// filter as a SoundFont player gives it (as bright, relative to its low band, as the same zone at
// full velocity), while the classic dynamics close the filter further by velocity.
TEST(Render, SoftNotesOfAVelocityLayerKeepItsCutoff) {
    std::vector<int16_t> noise(20000);
    uint32_t seed = 7;
    for (auto& v : noise) v = int16_t(int32_t((seed = seed * 1664525 + 1013904223) >> 16) % 12000);
    auto layered = [&](bool two) {
        Csf2writer w = Csf2writer::simple(noise);
        w.samples[0].lpend = 20000;
        // Soft layer (0..63): cutoff 8400 cents, about 1.1 kHz; loud layer: 10800 cents.
        const uint16_t softvel = two ? 0 | 63 << 8 : 0 | 127 << 8;
        w.insts[0].zones = {{{43, 0x7f00}, {44, softvel}, {8, 8400}, {54, 1}, {53, 0}}};
        if (two) w.insts[0].zones.push_back({{43, 0x7f00}, {44, 64 | 127 << 8}, {8, 10800}, {54, 1}, {53, 0}});
        return w;
    };
    // Energy of 2-4 kHz against 100-400 Hz, the same zone alone at velocity 127.
    auto shape = [](const std::vector<float>& x) { return banddb(x, 2000, 4000) - banddb(x, 100, 400); };
    double want = 0;
    {
        Cnotes t;
        t.bank = loadbank(layered(false), t.dir, t.cache);
        t.ctx.bank = t.bank.get();
        auto x = play(t, 0, 60, 40000, 127);
        x.erase(x.begin(), x.begin() + 4000);
        want = shape(x);
    }
    for (bool classic : {false, true}) {
        Cnotes t;
        t.set.classicdyn = classic;
        t.bank = loadbank(layered(true), t.dir, t.cache);
        t.ctx.bank = t.bank.get();
        auto x = play(t, 0, 60, 40000, 60);
        x.erase(x.begin(), x.begin() + 4000);
        if (classic)
            EXPECT_LT(shape(x), want - 6) << "classic: soft notes close the filter";
        else
            EXPECT_NEAR(shape(x), want, 0.5);
    }
}

TEST(Render, PianoA4Measures440Hz) {
    std::vector<std::string> banks = {"/usr/share/sounds/sf2/FluidR3_GM.sf2",
                                      datafile("debian__csound-soundfont/usr__share__sounds__sf2__sf_GMbank.sf2")};
    int tried = 0;
    for (const auto& path : banks) {
        if (!std::ifstream(path)) continue;
        ++tried;
        Cnotes t;
        t.bank = std::make_unique<Csf2file>(path, &t.cache);
        ASSERT_TRUE(t.bank->rdfile()) << path;
        t.ctx.bank = t.bank.get();
        auto x = play(t, 0, 69, 70000);
        x.erase(x.begin(), x.begin() + 2000);
        EXPECT_NEAR(peakfreq(x, 300, 600), 440.0, 0.5) << path;
    }
    if (tried == 0) GTEST_SKIP() << "no General MIDI bank here";
}
