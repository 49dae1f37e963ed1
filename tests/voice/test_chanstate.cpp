// Channel state through rendered notes: bend, controllers and pedals kept by the channel whether
// or not a note sounds and across program changes; pitch by FFT, levels by RMS.
#include <gtest/gtest.h>

#include <cmath>

#include "midi/midev.h"
#include "synth/chanel.h"
#include "synth/outstg.h"
#include "synth/prsply.h"
#include "vfixture.h"

namespace {

struct Cmsg {
    uint32_t frame;
    uint8_t stat, d1, d2;
};

// A looped 440 Hz sine at root key 69 (100 frames a cycle recorded at 44 000 Hz); presets 0 and 1
// over it, the second with a 0.5 s release.
Csf2writer sinebank() {
    Csf2writer w = Csf2writer::simple(sine(100, 200));
    w.samples[0].rate = 44000;
    w.samples[0].root = 69;
    w.samples[0].lpstart = 0;
    w.samples[0].lpend = 19900;  // whole cycles, short of the sample's end
    w.insts[0].zones[0].insert(w.insts[0].zones[0].begin(), {54, 1});
    w.insts.push_back(w.insts[0]);
    w.insts[1].zones[0].insert(w.insts[1].zones[0].begin(), {38, uint16_t(-1200)});
    w.presets.push_back(w.presets[0]);
    w.presets[1].preset = 1;
    w.presets[1].zones = {{{41, 1}}};
    return w;
}

struct Cchan : Cvfix {
    Ctmpdir dir;
    std::unique_ptr<Csf2file> bank;
    std::vector<std::unique_ptr<Cchanev>> evs;
    std::unique_ptr<Cchanel> ch;
    explicit Cchan(const Csf2writer& w = sinebank()) {
        bank = loadbank(w, dir, cache);
        ctx.bank = bank.get();
        ctx.spt = 1;  // one tick a frame
        ctx.tps = 1;
        ctx.wrpos = 0;
        ch = std::make_unique<Cchanel>(ctx, 0);
    }
    // Renders the messages (frames as ticks) for n frames from frame 0; n = 0 only dispatches them.
    void run(const std::vector<Cmsg>& ms, uint32_t n) {
        for (const Cmsg& m : ms) {
            evs.push_back(std::make_unique<Cchanev>(int32_t(m.frame), m.stat, m.d1, m.d2));
            ch->events.addnode(evs.back().get(), m.frame);
        }
        ch->cursor = ch->events.head;
        if (n == 0)
            ch->flush();
        else
            ch->render(n);
    }
    std::vector<float> part(int b, uint32_t from, uint32_t len) const {
        return std::vector<float>(ctx.mix[b] + from, ctx.mix[b] + from + len);
    }
    // Cents of the sound in [from, from + len) against key's equal-tempered pitch.
    double cents(uint32_t from, uint32_t len, int key) const {
        const double f = 440 * std::exp2((key - 69) / 12.0);
        auto x = part(mixdryl, from, len);
        return 1200 * std::log2(peakfreq(x, f / 4.5, f * 4.5) / f);
    }
    double rmsdb(int b, uint32_t from, uint32_t len) const {
        double s = 0;
        for (float v : part(b, from, len)) s += double(v) * v;
        return 10 * std::log10(s / len + 1e-30);
    }
};

constexpr uint8_t on = 0x90, off = 0x80, cc = 0xb0, pc = 0xc0, pb = 0xe0;

// RPN 0/0 (bend range) selected and its data entry MSB alone.
std::vector<Cmsg> range(uint32_t at, uint8_t semitones) {
    return {{at, cc, 101, 0}, {at, cc, 100, 0}, {at, cc, 6, semitones}};
}

std::vector<Cmsg> operator+(std::vector<Cmsg> a, const std::vector<Cmsg>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(Chanstate, BendIsTheChannelsWhetherOrNotANoteSounds) {
    struct {
        const char* what;
        std::vector<Cmsg> ms;
        double expected;  // cents of the note started at frame 20000
    } cases[] = {
        {"bend in silence", {{100, pb, 0, 0x60}}, 100},
        {"reset in silence",
         {{0, pb, 0, 0x60}, {0, on, 60, 100}, {5000, off, 60, 0}, {10000, pb, 0, 0x40}},
         0},
        {"bend before a program change", {{100, pb, 0, 0x20}, {200, pc, 1, 0}}, -100},
        {"full down at 2", range(0, 2) + std::vector<Cmsg>{{100, pb, 0, 0}}, -200},
        {"full up at 2", range(0, 2) + std::vector<Cmsg>{{100, pb, 0x7f, 0x7f}}, 200},
        {"full down at 12", range(0, 12) + std::vector<Cmsg>{{100, pb, 0, 0}}, -1200},
        {"half down at 12", range(0, 12) + std::vector<Cmsg>{{100, pb, 0, 0x20}}, -600},
        {"full up at 12", range(0, 12) + std::vector<Cmsg>{{100, pb, 0x7f, 0x7f}}, 1200},
        {"full down at 24", range(0, 24) + std::vector<Cmsg>{{100, pb, 0, 0}}, -2400},
        {"range with cents", range(0, 1) + std::vector<Cmsg>{{0, cc, 38, 50}, {100, pb, 0, 0}}, -150},
        {"reset all controllers in silence", {{100, pb, 0, 0x60}, {200, cc, 121, 0}}, 0},
        {"a non-registered parameter keeps the range",
         range(0, 12) + std::vector<Cmsg>{{10, cc, 99, 0}, {10, cc, 98, 0}, {10, cc, 6, 2}, {100, pb, 0, 0}},
         -1200},
    };
    for (auto& c : cases) {
        Cchan t;
        t.run(c.ms + std::vector<Cmsg>{{20000, on, 69, 100}}, 40000);
        EXPECT_NEAR(t.cents(24000, 16000, 69), c.expected, 4) << c.what;
    }
}

TEST(Chanstate, BendReachesASoundingNoteExactly) {
    for (int semis : {2, 12}) {
        Cchan t;
        t.run(range(0, uint8_t(semis)) +
                  std::vector<Cmsg>{{0, on, 69, 100}, {20000, pb, 0, 0}, {40000, pb, 0x7f, 0x7f}},
              60000);
        EXPECT_NEAR(t.cents(2000, 16000, 69), 0, 4) << semis;
        EXPECT_NEAR(t.cents(22000, 16000, 69), -100 * semis, 4) << semis;
        EXPECT_NEAR(t.cents(42000, 16000, 69), 100 * semis, 4) << semis;
    }
}

TEST(Chanstate, ControllersSurviveAProgramChange) {
    Cchan ref, t;
    ref.run({{0, on, 69, 100}}, 20000);
    t.run({{0, cc, 7, 64}, {0, cc, 10, 0}, {0, cc, 91, 127}, {0, cc, 11, 100}, {10, pc, 1, 0}, {20, on, 69, 100}},
          20000);
    // Volume 64 and expression 100 against 100 and 127: 40 log10(64 x 100 / (100 x 127)) dB; pan
    // hard left doubles the centre's half; the reverb send of 127 takes 19.8 % of the sound from the
    // dry part.
    const double drop = 40 * std::log10(64.0 * 100 / (100.0 * 127));
    const double dry = 20 * std::log10(1 - 0.198);
    EXPECT_NEAR(t.rmsdb(mixdryl, 5000, 10000) - ref.rmsdb(mixdryl, 5000, 10000), drop + 20 * std::log10(2.0) + dry, 1);
    EXPECT_LT(t.rmsdb(mixdryr, 5000, 10000), -200);
    EXPECT_NEAR(t.rmsdb(mixrevl, 5000, 10000) - t.rmsdb(mixdryl, 5000, 10000), 20 * std::log10(0.198) - dry, 1);
}

TEST(Chanstate, PedalDownBeforeTheNoteHoldsIt) {
    for (bool pedal : {false, true}) {
        Cchan t;
        std::vector<Cmsg> ms = {{0, on, 69, 100}, {10000, off, 69, 0}};
        if (pedal) ms.insert(ms.begin(), {0, cc, 64, 127});
        t.run(ms, 30000);
        const double held = t.rmsdb(mixdryl, 20000, 5000) - t.rmsdb(mixdryl, 2000, 5000);
        if (pedal)
            EXPECT_NEAR(held, 0, 1);
        else
            EXPECT_LT(held, -60);
        EXPECT_EQ(t.ch->sounding(), pedal);
    }
}

TEST(Chanstate, ModulationReachesASoundingNote) {
    // Vibrato of 49 cents at 8.2 Hz: short windows spread over a cycle find pitches far apart.
    for (bool wheel : {false, true}) {
        Cchan t;
        std::vector<Cmsg> ms = {{0, on, 69, 100}};
        if (wheel) ms.push_back({10000, cc, 1, 127});
        t.run(ms, 40000);
        double lo = 1e9, hi = -1e9;
        for (uint32_t at = 20000; at < 26000; at += 500) {
            const double c = t.cents(at, 1024, 69);
            lo = std::min(lo, c);
            hi = std::max(hi, c);
        }
        if (wheel)
            EXPECT_GT(hi - lo, 40);
        else
            EXPECT_LT(hi - lo, 4);
    }
}

TEST(Chanstate, ScaleTuningSpreadsTheKeys) {
    Csf2writer w = sinebank();
    w.insts[0].zones[0].insert(w.insts[0].zones[0].begin(), {56, 50});
    for (auto [key, expected] : {std::pair{69, 0.0}, {81, -600.0}, {57, 600.0}, {70, -50.0}}) {
        Cchan t(w);
        t.run({{0, on, uint8_t(key), 100}}, 20000);
        EXPECT_NEAR(t.cents(2000, 16000, key), expected, 4) << key;
    }
}

TEST(Chanstate, HeldNotesOutliveAProgramChange) {
    // A chord held across a program change or bank select keeps its level until its note-off; a
    // note of the new program sounds beside it, and the note-offs reach the old notes.
    for (std::vector<Cmsg> change : {std::vector<Cmsg>{{10000, pc, 1, 0}}, {{10000, cc, 0, 1}}}) {
        Cchan t;
        std::vector<Cmsg> ms = {{0, on, 57, 100}, {0, on, 61, 100}, {0, on, 64, 100}};
        ms = ms + change + std::vector<Cmsg>{{20000, on, 81, 100}, {40000, off, 57, 0}, {40000, off, 61, 0},
                                             {40000, off, 64, 0}};
        t.run(ms, 50000);
        const double before = t.rmsdb(mixdryl, 5000, 4410);
        EXPECT_NEAR(t.rmsdb(mixdryl, 10000, 4410), before, 2);
        EXPECT_NEAR(t.rmsdb(mixdryl, 14000, 4410), before, 2);
        EXPECT_GT(t.rmsdb(mixdryl, 30000, 4410), before);  // the new note joins it
        // Program 0 has no release: after the note-offs only the new note sounds, a third of the
        // chord's power.
        EXPECT_NEAR(t.rmsdb(mixdryl, 42000, 4410), before - 10 * std::log10(3.0), 1.5);
        EXPECT_NEAR(t.cents(42000, 8000, 81), 0, 4);
    }
}

TEST(Chanstate, HeldNotesOfAnEarlierProgramFollowThePedal) {
    Cchan t;
    t.run({{0, cc, 64, 127}, {0, on, 69, 100}, {5000, off, 69, 0}, {10000, pc, 1, 0}, {30000, cc, 64, 0}}, 60000);
    const double held = t.rmsdb(mixdryl, 2000, 2000);
    EXPECT_NEAR(t.rmsdb(mixdryl, 25000, 2000), held, 2);  // sustained past the program change
    EXPECT_LT(t.rmsdb(mixdryl, 40000, 2000), -200);        // the pedal let it go
    EXPECT_FALSE(t.ch->sounding());
    EXPECT_TRUE(t.ch->fading.empty());
}

// Velocity and volume as General MIDI devices play them: 40 log10 of the value's share of 127;
// the classic setting 20 log10.
TEST(Chanstate, DynamicsFollowTheirCurve) {
    for (bool classic : {false, true}) {
        auto level = [&](uint8_t vel, uint8_t vol) {
            Cchan t;
            t.set.classicdyn = classic;
            t.run({{0, cc, 7, vol}, {0, on, 69, vel}}, 20000);
            return t.rmsdb(mixdryl, 5000, 10000);
        };
        const double full = level(127, 127), slope = classic ? 20 : 40, tol = classic ? 0.5 : 1.0;
        for (int v : {64, 30, 10})
            EXPECT_NEAR(level(uint8_t(v), 127) - full, slope * std::log10(v / 127.0), tol) << classic << " vel " << v;
        for (int v : {64, 40, 20})
            EXPECT_NEAR(level(127, uint8_t(v)) - full, slope * std::log10(v / 127.0), tol) << classic << " CC7 " << v;
    }
}

// Reverb and chorus sends (CC 91 and 93) add to a note's whole dry sound, as SoundFont players
// play them, so raising them never makes the note quieter, with the delay or without; the classic
// dynamics take them out of the dry sound (1 - reverb - chorus). Either way the voice's dry part
// gives up the sends' share, so that the delay acts on the same sound in both.
TEST(Chanstate, EffectSendsAddToTheDrySound) {
    struct Clevels {
        double dry, out;
    };
    // Noise, whose echoes add to it: a lone sine would meet them in some fixed phase.
    Csf2writer noise = sinebank();
    uint32_t seed = 1;
    for (auto& v : noise.samples[0].data) {
        seed = seed * 1664525u + 1013904223u;
        v = int16_t(int32_t(seed >> 16) - 32768) / 3;
    }
    auto levels = [&noise](bool classic, uint8_t send, float delay) {
        Cchan t(noise);
        t.set.classicdyn = classic;
        t.set.dlyamt = delay;
        t.set.mastervol = -6;
        t.set.complevel = 0;  // no make-up gain: the output is the mix as it is
        Cleftsink sink;
        t.ctx.sink = &sink;
        t.ctx.outstg().start();
        t.run({{0, cc, 91, send}, {0, cc, 93, send}, {0, on, 69, 100}}, 100000);
        Clevels l{t.rmsdb(mixdryl, 20000, 10000), 0};
        t.ctx.outstg().wrblk(100000);
        t.ctx.outstg().drain();
        double e = 0;
        for (size_t i = 20000; i < 100000 && i < sink.left.size(); ++i) e += double(sink.left[i]) * sink.left[i];
        l.out = 10 * std::log10(e / 80000 + 1e-30);
        return l;
    };
    for (float delay : {0.0f, Csettings().dlyamt}) {
        for (bool classic : {false, true}) {
            const Clevels none = levels(classic, 0, delay);
            for (uint8_t send : {40, 127}) {
                const Clevels with = levels(classic, send, delay);
                const double share = 1 - 2 * (send * 200 / 128) / 1000.0;
                EXPECT_NEAR(with.dry - none.dry, 20 * std::log10(share), 0.05) << classic << " " << int(send);
                if (!classic) {
                    EXPECT_GT(with.out, none.out) << int(send) << " delay " << delay;
                }
            }
        }
    }
    // The classic rule takes 4.4 dB from the dry sound at full sends: the note ends up quieter.
    EXPECT_LT(levels(true, 127, 0).out - levels(true, 0, 0).out, levels(false, 127, 0).out - levels(false, 0, 0).out - 2);
    EXPECT_LT(levels(true, 127, 0).out, levels(true, 0, 0).out);
}

TEST(Chanstate, DenseMessagesLeaveTheSoundAsItWas) {
    // Filtered notes of one zone, started a few frames apart, render alike whether the channel's
    // calls run long (the voices read ahead and filter side by side) or a message without effect
    // (the bend at its centre) cuts them every 7 frames (one piece of a chunk after another).
    Csf2writer w = sinebank();
    auto& z = w.insts[0].zones[0];
    z.insert(z.begin(), {{8, 7000}, {9, 60}, {38, uint16_t(-2400)}});
    std::vector<Cmsg> notes = {{0, on, 69, 100}, {13, on, 72, 90}, {29, on, 76, 80}, {33, on, 60, 70},
                               {2000, off, 69, 0}, {2100, off, 72, 0}, {2200, off, 76, 0}, {2213, off, 60, 0}};
    std::vector<std::vector<float>> mix[2];
    for (int dense = 0; dense < 2; ++dense) {
        Cchan t(w);
        std::vector<Cmsg> ms = notes;
        if (dense)
            for (uint32_t f = 1; f < 6000; f += 7) ms.push_back({f, pb, 0, 64});
        t.run(ms, 6000);
        for (int b = 0; b < nmix; ++b) mix[dense].push_back(t.part(b, 0, 6000));
    }
    for (int b = 0; b < nmix; ++b)
        for (size_t i = 0; i < 6000; ++i) ASSERT_EQ(mix[1][size_t(b)][i], mix[0][size_t(b)][i]) << b << " " << i;
}

TEST(Chanstate, VoicesAreCapped) {
    // Notes without end at one instant: the channel keeps at most its limit, giving up released
    // voices first; below the limit nothing is taken.
    Cchan t;
    std::vector<Cmsg> ms;
    for (int i = 0; i < 3 * maxvoices; ++i) ms.push_back({0, on, uint8_t(i % 128), 100});
    t.run(ms, 0);
    const Czonply& z = *t.ch->player->nodes[0]->ins->zones[0];
    EXPECT_LE(z.sounding, maxvoices);
    int live = 0;
    for (Cvoice* v = z.head; v; v = v->next) live += v->volenv.stage < envrelease;
    EXPECT_EQ(live, 128);  // the last note of every key, none of them stolen

    Cchan u;
    std::vector<Cmsg> few;
    for (int i = 0; i < 200; ++i) few.push_back({0, on, uint8_t(i % 128), 100});
    u.run(few, 0);
    EXPECT_EQ(u.ch->player->nodes[0]->ins->zones[0]->sounding, 200);
}
