// The voice and its modules, on samples made in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "synth/smpply.h"
#include "synth/vocunits.h"
#include "synth/voice.h"
#include "vfixture.h"

namespace {

Cnoteparm note(int key, int vel = 127) {
    Cnoteparm p;
    p.key = key;
    p.vel = vel;
    return p;
}

std::vector<int16_t> ramp(int n) {
    std::vector<int16_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[size_t(i)] = static_cast<int16_t>(i * 7 - 3000);
    return v;
}

}  // namespace

TEST(Smpply, RecordedPitchCopiesFramesWithoutInterpolation) {
    Cvfix f;
    auto s = memsample(ramp(500), 44100, 69);
    Csmpply p(s.get());
    p.start(69, true, &f.cache, false);
    EXPECT_EQ(p.base, 1.0);
    EXPECT_TRUE(p.noint);
    float out[20];
    ASSERT_EQ(p.read(out, 20), 20);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(out[i], s->data[size_t(i)]) << i;  // 16-bit units
    EXPECT_EQ(p.pos, 20u);
}

TEST(Smpply, StepFromKeyTableAndTuning) {
    Cvfix f;
    auto s = memsample(ramp(500), 44100, 60);
    Csmpply p(s.get());
    p.start(72, true, &f.cache, false);
    EXPECT_DOUBLE_EQ(p.base, 523.251 / 261.626);
    EXPECT_FALSE(p.noint);

    // A sample at 22 050 Hz plays at half the step; a drum plays at its recorded pitch.
    auto h = memsample(ramp(500), 22050, 60);
    Csmpply q(h.get());
    q.start(60, true, &f.cache, false);
    EXPECT_NEAR(q.base, 0.5, 1e-12);
    q.start(90, false, &f.cache, false);
    EXPECT_NEAR(q.base, 0.5, 1e-12);

    // Coarse +12 doubles the step, fine tune -1200 halves it.
    Csmpply c(s.get());
    c.coarse = 12;
    c.start(60, true, &f.cache, false);
    EXPECT_NEAR(c.base, 2.0, 1e-12);
    c.coarse = 0;
    c.fine = -1200;
    c.start(60, true, &f.cache, false);
    EXPECT_NEAR(c.base, 0.5, 1e-12);
}

TEST(Smpply, InterpolatesLoopsAndStops) {
    Cvfix f;
    std::vector<int16_t> d(100);
    for (int i = 0; i < 100; ++i) d[size_t(i)] = static_cast<int16_t>(i * 100);
    auto s = memsample(d, 22050, 60, 0, 20, 60);
    Csmpply p(s.get());
    p.mode = 1;
    p.start(60, true, &f.cache, false);
    ASSERT_EQ(p.state, plloop);
    float out[20];
    p.read(out, 2);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[1], 50.0f);  // halfway between frames 0 and 1
    // Many chunks later the position is still inside the loop, and each read matches the data.
    for (int k = 0; k < 50; ++k) ASSERT_EQ(p.read(out, 20), 20);
    EXPECT_GE(p.pos, 20u);
    EXPECT_LT(p.pos, 60u);
    // Across the loop end the second point comes from the loop start.
    while (p.pos != 59 || p.frac != 0.5) p.read(out, 1);
    p.read(out, 1);
    EXPECT_FLOAT_EQ(out[0], 5900 + 0.5f * (2000 - 5900));
    // Unlooped, it stops at the end.
    Csmpply u(s.get());
    u.start(60, true, &f.cache, false);
    int total = 0;
    for (int k = 0; k < 20 && u.state != plstop; ++k) total += u.read(out, 20);
    EXPECT_EQ(u.state, plstop);
    EXPECT_EQ(total, 200);  // 100 frames at half speed
}

TEST(Smpply, FastPathMatchesFrameByFrameReference) {
    // The untested inner loop must give what the plain per-frame algorithm gives, across loop
    // wraps, for steps below and above 1.
    Cvfix f;
    const int16_t* d = nullptr;
    auto s = memsample(sine(97, 40), 44100, 60, 0, 500, 3000);
    d = s->data.get();
    for (int key : {61, 67, 84, 40}) {
        Csmpply a(s.get());
        a.mode = 1;
        a.start(key, true, &f.cache, false);
        const double step = a.base;
        uint32_t pos = 0;
        double frac = 0;
        float oa[20];
        for (int k = 0; k < 400; ++k) {
            ASSERT_EQ(a.read(oa, 20), 20);
            for (int j = 0; j < 20; ++j) {
                float x = d[pos], y = pos + 1 >= 3000 ? d[500] : d[pos + 1];
                float want = x + float(frac) * (y - x);
                ASSERT_NEAR(oa[j], want, 0.05) << "key " << key << " chunk " << k << " frame " << j;
                frac += step;
                while (frac >= 1) {
                    frac -= 1;
                    if (++pos >= 3000) pos = 500;
                }
            }
            ASSERT_EQ(a.pos, pos);
        }
    }
}

TEST(Smpply, HostileAddressesStayInsideTheBuffer) {
    Cvfix f;
    auto s = memsample(ramp(64), 44100, 200, 0, 50, 10);  // root beyond the table, loop backwards
    Csmpply p(s.get());
    p.mode = 1;
    p.startofs = -500;
    p.endofs = 40000;
    p.lsofs = 100;
    p.coarse = -32768;
    p.start(127, true, &f.cache, false);
    EXPECT_EQ(p.state, plplay);  // a loop that holds no frame plays unlooped
    float out[20];
    for (int k = 0; k < 100 && p.state != plstop; ++k) p.read(out, 20);
    EXPECT_LE(p.end, int32_t(s->reslen));
}

TEST(Voice, DefaultVolumeEnvelopeOpensAfterFourChunks) {
    Cvfix f;
    auto s = memsample(std::vector<int16_t>(4000, 16384), 44100, 60, 0, 0, 3990);
    Cvoice v(f.ctx, s.get(), &f.cache);
    v.applygen(54, 1, false);
    v.finalize();
    v.start(note(60));
    v.render(200);
    const float* l = f.ctx.mix[mixdryl];
    for (int i = 0; i < 80; ++i) ASSERT_EQ(l[i], 0.0f) << i;
    // pan centre 0.5, sample 0.5
    EXPECT_NEAR(l[80] / 0.25f, 0.078, 0.001);
    EXPECT_EQ(l[99], l[80]);
    EXPECT_FLOAT_EQ(l[100], 0.25f);
    EXPECT_FLOAT_EQ(f.ctx.mix[mixdryr][150], 0.25f);
    EXPECT_EQ(f.ctx.wrpos, 0u);  // the voice leaves the write position alone
}

TEST(Voice, ShortRenderCallsKeepTheChunkRate) {
    // A channel whose messages come every few frames renders in short calls; its envelopes
    // must still tick every 20 frames, so the sound is the same as in calls of 990 frames (in
    // which a voice whose pitch holds still reads many chunks at once), to the bit. The note off
    // at frame 1500, the loop's ends, the sample's end and a voice falling below the floor come
    // inside the long calls.
    struct Case {
        const char* what;
        std::vector<int16_t> data;
        int32_t lpstart, lpend;
        int key;
        std::vector<std::pair<uint16_t, int16_t>> gens;
    };
    std::vector<int16_t> loudquiet = sine(50, 120);
    for (size_t i = 4400; i < loudquiet.size(); ++i) loudquiet[i] /= 400;
    const std::vector<Case> cases = {
        {"pitch and cutoff by the LFO", sine(50, 80), 100, 3900, 64,
         {{54, 1}, {34, 200}, {22, 300}, {5, 50}, {8, 9000}, {10, 600}}},
        {"loop until release, filter still", sine(50, 80), 100, 3900, 64,
         {{54, 3}, {8, 8000}, {9, 50}, {38, -2400}}},
        {"recorded pitch, short loop", sine(50, 80), 100, 400, 60, {{54, 1}, {38, -4800}}},
        {"sample ends, cutoff by the envelope", sine(50, 80), 0, 0, 67,
         {{8, 6000}, {9, 100}, {11, 3000}, {26, 1200}, {28, 1200}, {38, -1200}}},
        // It falls below only once its position reaches the quiet part, ahead of what a long call
        // has read.
        {"quiet end falls below the floor", loudquiet, 0, 0, 64, {{48, 600}, {38, -3600}}},
    };
    Cvfix f;
    for (const Case& c : cases) {
        auto s = memsample(c.data, 44100, 60, 0, c.lpstart, c.lpend);
        leveltabs(s->data.get(), s->pklen = uint32_t(c.data.size()), s->blkatt, s->sfxatt);
        std::vector<float> once, pieces;
        for (bool split : {false, true}) {
            f.clearmix();
            Cvoice v(f.ctx, s.get(), &f.cache);
            for (auto [oper, amount] : c.gens) v.applygen(oper, uint16_t(amount), false);
            v.finalize();
            v.start(note(c.key, 90));
            for (uint32_t done = 0; done < 6000;) {
                const uint32_t until = done < 1500 ? 1500 : 6000;
                const uint32_t n = std::min<uint32_t>(split ? 7 + done % 5 : 990, until - done);
                f.ctx.wrpos = done;
                v.render(n);
                done += n;
                if (done == 1500) v.noteoff(0);
            }
            EXPECT_TRUE(v.finished()) << c.what;
            (split ? pieces : once).assign(f.ctx.mix[mixdryl], f.ctx.mix[mixdryl] + 6000);
        }
        for (int i = 0; i < 6000; ++i) ASSERT_EQ(pieces[size_t(i)], once[size_t(i)]) << c.what << " " << i;
    }
}

TEST(Voice, EnvelopeTimesAndSustain) {
    Cvfix f;
    auto s = memsample(std::vector<int16_t>(4000, 16384), 44100, 60, 0, 0, 3990);
    // A sustain of 1440 cB is silent: the voice is retired before its release.
    Cvoice v(f.ctx, s.get(), &f.cache);
    v.applygen(54, 1, false);
    v.applygen(48, 0, false);
    v.applygen(37, 1440, false);
    v.finalize();
    v.start(note(60));
    v.render(44100);
    EXPECT_TRUE(v.finished());
    EXPECT_LT(v.volenv.stage, envrelease);

    // Attack of 0 tc is one second: 2205 ticks.
    Cvoice a(f.ctx, s.get(), &f.cache);
    a.applygen(34, 0, false);
    a.applygen(35, 1200, false);  // hold 2 s
    a.applygen(39, 100, false);   // key-to-hold: key 72 is 12 keys above 60
    a.finalize();
    a.start(note(72));
    EXPECT_EQ(a.volenv.aticks, 2205);
    EXPECT_EQ(a.volenv.hticks, int32_t(4410 * std::exp2(-1.0)));
    EXPECT_EQ(envticks(-32768), 0);
    EXPECT_EQ(tcticks(-12000), 2);
}

TEST(Voice, LoopUntilReleaseThenPlaysToTheEnd) {
    Cvfix f;
    auto s = memsample(std::vector<int16_t>(100, 8000), 44100, 60, 0, 20, 60);
    Cvoice v(f.ctx, s.get(), &f.cache);
    v.applygen(54, 3, false);
    v.applygen(38, 0, false);  // release 1 s: the sample end comes first
    v.finalize();
    v.start(note(60));
    v.render(5000);
    EXPECT_FALSE(v.finished());
    EXPECT_EQ(v.smpply.state, plloop);
    v.releasenow();
    EXPECT_EQ(v.smpply.state, plplay);
    f.clearmix();
    v.render(200);
    EXPECT_TRUE(v.finished());
    EXPECT_LT(f.firstsound(mixdryl, 200), 60);
    for (int i = 100; i < 200; ++i) ASSERT_EQ(f.ctx.mix[mixdryl][i], 0.0f);
}

TEST(Voice, FilterSwitching) {
    Cvfix f;
    auto s = memsample(ramp(100));
    struct Case {
        int fc, q, vel;
        bool classic;  // soft notes close the filter
        double hz;     // 0: off
    } cases[] = {{13500, 0, 127, false, 0}, {13500, 10, 127, false, 19912.1}, {14000, 10, 127, false, 0},
                 {6900, 0, 127, false, 440}, {6900, 0, 0, false, 440}, {6900, 0, 127, true, 440},
                 {6900, 0, 0, true, 440 * std::exp2(-2381 / 1200.0)}};
    for (const auto& c : cases) {
        f.set.classicdyn = c.classic;
        Cvoice v(f.ctx, s.get(), &f.cache);
        v.applygen(8, uint16_t(c.fc), false);
        v.applygen(9, uint16_t(c.q), false);
        v.finalize();
        v.start(note(60, c.vel));
        EXPECT_NEAR(v.filter.base, c.hz, 0.5) << c.fc << " " << c.q << " " << c.vel << " " << c.classic;
    }
}

TEST(Voice, FilterPassesDcAndDampsNyquist) {
    // At every cutoff, a hi-hat's near 20 kHz too, and with resonance.
    for (int32_t fc : {6900, 13000, 13499})
        for (int32_t q : {0, 100}) {
            Cmodenv env;
            Clfo lfo;
            Cfilter flt(env, lfo);
            flt.fc = fc;
            flt.q = q;
            flt.start(127);
            std::vector<float> dc(2000, 1.0f), ny(2000);
            for (size_t i = 0; i < ny.size(); ++i) ny[i] = (i & 1) ? -1.0f : 1.0f;
            flt.process(dc.data(), 2000);
            flt.start(127);
            flt.process(ny.data(), 2000);
            EXPECT_NEAR(dc.back(), 1.0, 1e-3) << fc << " " << q;
            EXPECT_LT(std::abs(ny.back()), 0.01) << fc << " " << q;
        }
}

TEST(Voice, FilterChunksMatchThePerFrameRecurrence) {
    // y = b0 (x + 2 x1 + x2) - a1 y1 - a2 y2, frame by frame, with the cutoff moving between
    // chunks of every length up to 20.
    Cmodenv env;
    Clfo lfo;
    Cfilter flt(env, lfo);
    flt.fc = 9000;
    flt.q = 30;
    flt.envtofc = 2400;
    flt.start(100);
    env.value = 0;
    double y1 = 0, y2 = 0, x1 = 0, x2 = 0;
    uint32_t seed = 1;
    for (int chunk = 0; chunk < 200; ++chunk) {
        int n = 1 + chunk % 20;
        float buf[20];
        double want[20];
        const double b0 = flt.b0, a1 = flt.a1, a2 = flt.a2;
        for (int i = 0; i < n; ++i) {
            seed = seed * 1664525 + 1013904223;
            buf[i] = float(int32_t(seed >> 16) % 20000);
            const double x = buf[i];
            const double y = b0 * (x + 2 * x1 + x2) - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            want[i] = y;
        }
        flt.process(buf, n);
        for (int i = 0; i < n; ++i) ASSERT_NEAR(buf[i], want[i], 1e-3 + 1e-6 * std::abs(want[i])) << chunk << " " << i;
        env.value = float(chunk % 7) / 7;
        flt.update();
    }
}

TEST(Voice, PanGeneratorAndController) {
    Cvfix f;
    auto s = memsample(ramp(100));
    Cvoice v(f.ctx, s.get(), &f.cache);
    v.applygen(17, uint16_t(-500), false);
    v.finalize();
    v.start(note(60));
    EXPECT_EQ(v.lgain, 1.0f);
    EXPECT_EQ(v.rgain, 0.0f);
    v.setpan(492);
    EXPECT_FLOAT_EQ(v.lgain, 0.508f);
    EXPECT_FLOAT_EQ(v.rgain, 0.492f);
}

TEST(Voice, BendMovesThePitchByExactlyItsCents) {
    // Down as far as up: an octave down halves the step rather than stopping the sample.
    Cvfix f;
    auto s = memsample(ramp(40000), 44100, 60, 0, 0, 39990);
    const double base = std::exp2(7 / 12.0);
    for (int32_t cents : {-2400, -1200, -926, -200, 200, 1200, 2400}) {
        Cvoice v(f.ctx, s.get(), &f.cache);
        v.finalize();
        Cnoteparm p = note(67);
        p.bend = cents;
        v.start(p);
        v.render(1000);
        EXPECT_NEAR(v.smpply.pos, 1000 * base * std::exp2(cents / 1200.0), 1.5) << cents;
        // And the same bend set while sounding.
        v.start(note(67));
        v.setbend(cents);
        v.render(1000);
        EXPECT_NEAR(v.smpply.pos, 1000 * base * std::exp2(cents / 1200.0), 1.5) << cents;
    }
}

TEST(Voice, GeneratorApplication) {
    Cvfix f;
    auto s = memsample(ramp(100), 44100, 60, -3);
    Cvoice v(f.ctx, s.get(), &f.cache);
    v.applygen(52, 5, false);    // instrument fine tune: plus the sample's correction
    v.applygen(52, 10, true);    // preset fine tune adds
    v.applygen(0, 7, false);     // a zone's own offset replaces its global zone's
    v.applygen(0, 3, false);
    v.applygen(4, 1, false);
    v.applygen(0, 50, true);     // instrument-only at preset level: ignored
    v.applygen(54, 1, true);
    v.applygen(58, 70, true);
    v.applygen(48, 100, false);
    v.applygen(48, 20, true);
    v.finalize();
    EXPECT_EQ(v.smpply.fine, 12);
    EXPECT_EQ(v.smpply.startofs, 3 + 32768);
    EXPECT_EQ(v.smpply.mode, 0);
    EXPECT_EQ(v.smpply.rootkey, 60);
    EXPECT_EQ(v.volume.initatt, 120);
}

TEST(Voice, PedalStates) {
    Cvfix f;
    auto s = memsample(std::vector<int16_t>(100, 100), 44100, 60, 0, 0, 90);
    Cvoice v(f.ctx, s.get(), &f.cache);
    v.applygen(54, 1, false);
    v.finalize();
    // Sustain holds a note that sounded when it went down.
    v.start(note(60));
    v.sustain(true);
    v.noteoff(64);
    EXPECT_EQ(v.pedal, pedrelsust);
    EXPECT_EQ(v.offvel, 64);
    EXPECT_LT(v.volenv.stage, envrelease);
    v.sustain(false);
    EXPECT_EQ(v.pedal, pedfree);
    EXPECT_EQ(v.volenv.stage, envrelease);
    // A note off on a free voice younger than 10 ms waits for them.
    v.start(note(60));
    v.noteoff(0);
    EXPECT_LT(v.volenv.stage, envrelease);
    v.render(460);
    EXPECT_EQ(v.volenv.stage, envrelease);
    // A sustain pedal already down holds a new note.
    Cnoteparm p = note(60);
    p.sustain = true;
    v.start(p);
    EXPECT_EQ(v.pedal, pedsustained);
    v.noteoff(0);
    EXPECT_EQ(v.pedal, pedrelsust);
    EXPECT_LT(v.volenv.stage, envrelease);
    // Sostenuto holds a note sounding when it goes down.
    v.start(note(60));
    v.sostenutoon();
    v.sustain(true);
    EXPECT_EQ(v.pedal, pedsostheld);
    v.noteoff(0);
    EXPECT_EQ(v.pedal, pedrelsost);
    EXPECT_LT(v.volenv.stage, envrelease);
    v.sostenutooff();
    EXPECT_EQ(v.volenv.stage, envrelease);
}

TEST(Voice, StereoPairFollowsTheDriver) {
    Cvfix f;
    auto ls = memsample(std::vector<int16_t>(3000, 8192), 44100, 60, 0, 0, 3000);
    auto rs = memsample(std::vector<int16_t>(2000, 16384), 44100, 60, 0, 0, 2000);
    Cvoice d(f.ctx, rs.get(), &f.cache), p(f.ctx, ls.get(), &f.cache);
    d.applygen(17, 500, false);
    p.applygen(17, uint16_t(-500), false);
    d.applygen(34, uint16_t(-32768), false);
    p.applygen(34, uint16_t(-32768), false);
    d.finalize();
    p.finalize();
    d.start(note(60));
    p.start(note(60));
    d.partner = &p;
    p.driver = &d;
    d.renderpair(p, 1000);
    EXPECT_FLOAT_EQ(f.ctx.mix[mixdryl][500], 0.25f);
    EXPECT_FLOAT_EQ(f.ctx.mix[mixdryr][500], 0.5f);
    EXPECT_EQ(p.smpply.pos, d.smpply.pos);
    // The shorter driver ends the pair.
    d.renderpair(p, 2000);
    EXPECT_TRUE(d.finished());
    EXPECT_TRUE(p.finished());
}

// The bank's resonance is the height of the peak in cB: 90 cB stands 9 dB above the pass band
// (within the shape of a two-pole filter), not 20 dB and more; and as high at a low or middle
// cutoff as at a high one.
TEST(Voice, ResonancePeakHasTheBanksHeight) {
    for (int32_t fc : {5700, 9300, 12000, 13000})  // 220, 1760, 8870 and 12 540 Hz
        for (int q : {0, 90, 140}) {
            Cmodenv env;
            Clfo lfo;
            Cfilter flt(env, lfo);
            flt.fc = fc;
            flt.q = q;
            const double f = 440 * std::exp2((fc - 6900) / 1200.0);
            double peak = 0;
            for (double hz = 0.7 * f; hz < 1.3 * f; hz += f / 100) {
                flt.start(127);
                std::vector<float> x(12000);
                for (size_t i = 0; i < x.size(); ++i) x[i] = float(std::sin(2 * M_PI * hz * double(i) / 44100));
                flt.process(x.data(), int(x.size()));
                float top = 0;
                for (size_t i = 8000; i < x.size(); ++i) top = std::max(top, std::abs(x[i]));
                peak = std::max(peak, double(top));
            }
            EXPECT_NEAR(20 * std::log10(peak), q / 10.0, 1.5) << fc << " " << q;
        }
}

// The envelope and the LFO move the cutoff by their cents downwards as well as upwards.
TEST(Voice, CutoffModulationBothWays) {
    struct Case {
        int32_t lfocents, envcents;
        float lfo, env, ratio;
    } cases[] = {{0, -1200, 0, 1, 0.5f}, {0, 1200, 0, 0.5f, 1.41421f}, {1200, 0, -1, 0, 0.5f}, {1200, -2400, 1, 0.5f, 1}};
    for (const Case& c : cases) {
        Cmodenv env;
        Clfo lfo;
        Cfilter flt(env, lfo);
        flt.fc = 9300;
        flt.lfotofc = c.lfocents;
        flt.envtofc = c.envcents;
        flt.start(127);
        env.value = c.env;
        lfo.value = c.lfo;
        flt.update();
        EXPECT_NEAR(flt.cur / flt.base, c.ratio, 1e-3) << c.lfocents << " " << c.envcents;
    }
}

// A note's level from the bank's initial attenuation (0.4 of it as General MIDI banks are voiced;
// all of it with classic dynamics) and its resonance (half the peak's height taken off).
TEST(Voice, BankAttenuationAndResonanceLevels) {
    struct Case {
        int atten, q;
        bool classic;
        double db;
    } cases[] = {{0, 0, false, 0}, {100, 0, false, -4}, {100, 0, true, -10}, {0, 90, false, -4.5}, {0, 90, true, -4.5}};
    auto s = memsample(sine(100, 200), 44100, 60, 0, 0, 19900);
    auto level = [&](const Case& c) {
        Cvfix f;
        f.set.classicdyn = c.classic;
        Cvoice v(f.ctx, s.get(), &f.cache);
        v.applygen(54, 1, false);
        v.applygen(48, uint16_t(c.atten), false);
        v.applygen(9, uint16_t(c.q), false);
        v.finalize();
        v.start(note(60));
        v.render(12000);
        double e = 0;
        for (int i = 4000; i < 12000; ++i) e += double(f.ctx.mix[mixdryl][i]) * f.ctx.mix[mixdryl][i];
        return 10 * std::log10(e);
    };
    const double plain = level(cases[0]);
    for (const Case& c : cases) EXPECT_NEAR(level(c) - plain, c.db, 0.3) << c.atten << " " << c.q << " " << c.classic;
}
