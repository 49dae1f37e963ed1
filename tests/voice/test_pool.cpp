// The voice pool: voices nobody can hear are retired (their envelope and what is left of their
// sample), a key struck again ends its older voices quickly, the polyphony limit gives up the least
// audible voice with a fade, and a rendering on several threads gives the same bytes as on one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "midi/midfil.h"
#include "platform/sysinfo.h"
#include "support/midiwriter.h"
#include "synth/chanel.h"
#include "synth/insply.h"
#include "synth/prsply.h"
#include "synth/prszon.h"
#include "synth/synth.h"
#include "synth/vocpool.h"
#include "synth/vocunits.h"
#include "vfixture.h"

namespace {

// A looped sine whose volume envelope decays to a sustain far below what 16 bits show (decay
// 1 s per 100 dB, sustain 144 dB down), released over 4 s.
Csf2writer fadingbank() {
    Csf2writer w = Csf2writer::simple(sine(100, 200));
    w.samples[0].lpstart = 0;
    w.samples[0].lpend = 19900;
    auto& z = w.insts[0].zones[0];
    z.insert(z.begin(), {{54, 1}, {36, 0}, {37, 1440}, {38, 2400}});
    return w;
}

struct Cpool : Cvfix {
    Ctmpdir dir;
    std::unique_ptr<Csf2file> bank;
    explicit Cpool(const Csf2writer& w = fadingbank()) {
        bank = loadbank(w, dir, cache);
        ctx.bank = bank.get();
    }
    double peak(int b, uint32_t from, uint32_t len) const {
        double p = 0;
        for (uint32_t i = from; i < from + len; ++i) p = std::max(p, double(std::fabs(ctx.mix[b][i])));
        return p;
    }
    // dB below full scale of the output, master volume and make-up gain included.
    double dbfs(double p) const { return 20 * std::log10(p + 1e-30) + set.mastervol + set.complevel; }
};

Czonply& zone(Cchanel& ch) { return *ch.player->nodes[0]->ins->zones[0]; }

}  // namespace

// A held note whose envelope sinks below the output's resolution is retired while still held; what
// it last added was below -96 dB full scale however loud the master volume is.
TEST(Pool, RetiredVoiceWasBelowTheFloor) {
    for (int master : {0, 12}) {
        Cpool t;
        t.set.mastervol = master;
        Cchanel ch(t.ctx, 0);
        ch.command(9, 60, 127);
        Cvoice* v = zone(ch).head;
        constexpr uint32_t step = 441;
        uint32_t at = 0;
        while (zone(ch).sounding > 0 && at + step <= blocklen) {
            t.ctx.wrpos = at;
            ch.player->render(step);
            at += step;
        }
        ASSERT_EQ(zone(ch).sounding, 0) << master;
        EXPECT_LT(v->volenv.stage, envrelease) << "retired, not ended by a release";
        EXPECT_LT(t.dbfs(t.peak(mixdryl, at - step, step)), -96) << master;
        // Not long after: 1.5 s of decay reach the sustain 144 dB down.
        EXPECT_LT(at, 66150u) << master;
        // Loud enough to hear a while before.
        EXPECT_GT(t.dbfs(t.peak(mixdryl, 22050, step)), -96 + 20) << master;
    }
}

// A plucked sample rings out into a loop 40 dB below its start: released, its voice is retired
// once that loop can no longer reach the output, seconds before its envelope alone would get
// there, and what it last added was still below -96 dB full scale.
TEST(Pool, ReleasedVoiceEndsWhenItsQuietLoopFallsBelowTheFloor) {
    std::vector<int16_t> data = sine(100, 100);
    const std::vector<int16_t> quiet = sine(100, 100, 160);
    data.insert(data.end(), quiet.begin(), quiet.end());
    Csf2writer w = Csf2writer::simple(data);
    w.samples[0].lpstart = 10000;
    w.samples[0].lpend = 19900;
    auto& z = w.insts[0].zones[0];
    z.insert(z.begin(), {{54, 1}, {38, 3600}});  // a release of 8 s per 100 dB
    Cpool t(w);
    Cchanel ch(t.ctx, 0);
    ch.command(9, 60, 127);
    constexpr uint32_t step = 441;
    uint32_t at = 0;
    double before = 0, last = 0;
    while (zone(ch).sounding > 0 && at < 20 * 44100) {
        if (at == 22050) ch.command(8, 60, 0);
        for (int b = 0; b < nmix; ++b) std::fill(t.ctx.mix[b], t.ctx.mix[b] + step, 0.0f);
        t.ctx.wrpos = 0;
        ch.player->render(step);
        last = t.peak(mixdryl, 0, step);
        if (at == 22050 + 44100) before = last;
        at += step;
    }
    ASSERT_EQ(zone(ch).sounding, 0);
    EXPECT_LT(t.dbfs(last), -96);
    EXPECT_GT(t.dbfs(before), -96 + 6) << "still sounding 1 s into the release";
    // The envelope alone reaches -94 dB 7.5 s into the release; the loop, 40 dB down, 4.3 s.
    EXPECT_LT(at, 22050u + 5 * 44100) << at / 44100.0;
}

// A zone whose end address reaches past its sample into the loud one after it: its voice is not
// retired on the first sample's quiet frames, though the level table, made when another zone
// loaded the sample at its own length, covers only those.
TEST(Pool, VoiceReadingPastItsSampleIsNotRetiredOnItsQuietFrames) {
    Csf2writer w = Csf2writer::simple(sine(100, 44, 16));  // 4 400 frames 66 dB down
    w.samples.push_back({"Loud", sine(100, 2000), 0, 0, 44100, 60});
    // The zone plays past the end, into the loud sample; it decays to a sustain 40 dB down at once.
    auto& z = w.insts[0].zones[0];
    z.insert(z.begin(), {{1, 32000}, {36, uint16_t(-4800)}, {37, 400}});
    Cpool t(w);
    // Loaded first at its own length (for another zone, say), which is what the tables cover.
    ASSERT_NE(t.cache.getsmp(t.bank->samples[0], false), nullptr);
    Cchanel ch(t.ctx, 0);
    ch.command(9, 60, 127);
    Cvoice* v = zone(ch).head;
    ASSERT_NE(v, nullptr);
    for (uint32_t at = 0; at < 22050; at += 441) {
        for (int b = 0; b < nmix; ++b) std::fill(t.ctx.mix[b], t.ctx.mix[b] + 441, 0.0f);
        t.ctx.wrpos = 0;
        ch.player->render(441);
    }
    ASSERT_FALSE(v->finished()) << "retired while its loud frames were ahead";
    EXPECT_GT(v->smpply.pos, 4446u);
    EXPECT_GT(t.dbfs(t.peak(mixdryl, 0, 441)), -70);
}

// A note started silent under expression 0 and swelled in later is held, not retired.
TEST(Pool, SilentHeldNoteThatSwellsStays) {
    Csf2writer w = Csf2writer::simple(sine(100, 200));
    w.samples[0].lpstart = 0;
    w.samples[0].lpend = 19900;
    w.insts[0].zones[0].insert(w.insts[0].zones[0].begin(), {54, 1});
    Cpool t(w);
    Cchanel ch(t.ctx, 0);
    ch.command(11, 11, 0);
    ch.command(9, 60, 100);
    t.ctx.wrpos = 0;
    ch.player->render(44100);
    ASSERT_EQ(zone(ch).sounding, 1);
    ch.command(11, 11, 127);
    t.ctx.wrpos = 44100;
    ch.player->render(22050);
    EXPECT_GT(t.dbfs(t.peak(mixdryl, 44100 + 11025, 441)), -30);
}

// Struck again, a key's older voice ends within 2 s, half its own release (4 s), whether the
// pedal holds it or not. The older voice may sit in another zone than the new note's (velocity
// layers).
TEST(Pool, RestruckKeyEndsItsOlderVoice) {
    Csf2writer w = Csf2writer::simple(sine(100, 200));
    w.samples[0].lpstart = 0;
    w.samples[0].lpend = 19900;
    auto& z = w.insts[0].zones[0];
    z.insert(z.begin(), {{54, 1}, {38, 2400}});
    Csf2writer layered = w;
    auto& lz = layered.insts[0].zones;
    lz.push_back(lz[0]);
    lz[0].insert(lz[0].begin(), {44, 80 << 8});
    lz[1].insert(lz[1].begin(), {44, 81 | 127 << 8});
    struct Ccase {
        bool pedal;
        bool layers;
    };
    for (Ccase c : {Ccase{true, false}, Ccase{false, false}, Ccase{true, true}, Ccase{false, true}}) {
        Cpool t(c.layers ? layered : w);
        Cchanel ch(t.ctx, 0);
        if (c.pedal) ch.command(11, 64, 127);
        // The voice the channel's latest note started, whichever zone holds it.
        auto newest = [&] {
            Cvoice* n = nullptr;
            for (auto& zp : ch.player->nodes[0]->ins->zones)
                if (zp->head && (!n || zp->head->serial > n->serial)) n = zp->head;
            return n;
        };
        ch.command(9, 60, 60);
        Cvoice* first = newest();
        ASSERT_NE(first, nullptr);
        t.ctx.wrpos = 0;
        ch.player->render(4410);
        ch.command(8, 60, 0);
        ch.command(9, 60, 100);
        Cvoice* second = newest();
        ASSERT_NE(second, nullptr);
        ASSERT_NE(first, second);
        t.ctx.wrpos = 4410;
        ch.player->render(11025);
        EXPECT_FALSE(first->finished()) << "a release, not a cut";
        t.ctx.wrpos = 4410 + 11025;
        ch.player->render(88200);
        EXPECT_TRUE(first->finished()) << c.pedal << c.layers;
        EXPECT_FALSE(second->finished());
        EXPECT_LT(second->volenv.stage, envrelease);
        // The pedal coming up later leaves the newer voice held by nothing but its key.
        ch.command(11, 64, 0);
        EXPECT_LT(second->volenv.stage, envrelease);
    }
}

namespace {

// Every 16-bit frame a rendering hands over.
struct Cmemsink : Csink {
    std::vector<int16_t> frames;
    bool put(const int16_t* f, uint32_t n) override {
        frames.insert(frames.end(), f, f + 2 * n);
        return true;
    }
};

std::unique_ptr<Cmidfil> tosong(const Cmidiwriter& w) {
    auto mf = std::make_unique<Cmidfil>("song.mid");
    auto b = w.bytes();
    EXPECT_TRUE(mf->rdmidi(b.data(), b.size()));
    return mf;
}

// Renders a song whole (tail and drained effects included) with the given settings.
std::vector<int16_t> render(const Cmidfil& mf, Csf2file* bank, const Csettings& set) {
    Crendctx ctx;
    Cchaninfo ci;
    Cmemsink sink;
    ctx.settings = &set;
    ctx.chaninfo = &ci;
    ctx.bank = bank;
    ctx.sink = &sink;
    Csynth syn(ctx);
    EXPECT_EQ(rndwork(syn, mf, nullptr), 0);
    return std::move(sink.frames);
}

double rmsdb(const std::vector<int16_t>& s, size_t from, size_t to) {
    double a = 0;
    for (size_t i = from; i < to; ++i) a += double(s[i]) * s[i];
    return 10 * std::log10(a / double(to - from) + 1e-30);
}

}  // namespace

// Past the limit the least audible voice goes, released before playing and quiet before loud, in
// a fade of some tens of milliseconds rather than a cut; the newest note stays however quiet.
TEST(Pool, LimitFadesTheLeastAudibleVoice) {
    Cpool t;
    t.set.polyphony = 3;
    Cchanel ch(t.ctx, 0);
    ch.command(9, 60, 127);
    ch.command(9, 62, 40);  // the quietest that plays
    ch.command(9, 64, 100);
    ch.command(9, 65, 120);
    t.ctx.wrpos = 0;
    ch.player->render(882);
    ch.command(8, 64, 0);   // released
    ch.command(9, 67, 10);  // the newest, silent still (its envelope's delay)
    t.ctx.wrpos = 882;
    ch.player->render(40);
    std::map<int, Cvoice*> byKey;
    for (Cvoice* v = zone(ch).head; v; v = v->next) byKey[v->key] = v;
    Cvocpool pool;
    Cchanel* chans[] = {&ch};
    EXPECT_EQ(pool.limit(chans, 1, t.ctx.polyphony()), 3);
    EXPECT_TRUE(byKey[64]->fading());
    EXPECT_TRUE(byKey[62]->fading());
    for (int k : {60, 65, 67}) EXPECT_FALSE(byKey[k]->fading()) << k;
    // The fade: the gain falls chunk by chunk, no step of more than 2 dB, gone within 50 ms.
    Cvoice* v = byKey[62];
    float before = v->volume.gain;
    int chunks = 0;
    for (uint32_t at = 922; !v->finished() && at < 2205 + 922; at += chunklen, ++chunks) {
        t.ctx.wrpos = at;
        ch.player->render(chunklen);
        if (v->finished()) break;
        EXPECT_LE(v->volume.gain, before);
        EXPECT_GT(v->volume.gain, before * 0.79f);
        before = v->volume.gain;
    }
    EXPECT_TRUE(v->finished());
    EXPECT_GT(chunks, 20);
    // A steady state under the limit takes nothing more.
    EXPECT_EQ(pool.limit(chans, 1, t.ctx.polyphony()), 3);
}

// A thousand notes at once on fifteen instruments of a General MIDI bank, held 3 s: with the
// default limit the level falls by no more than the voices given up can take away (a quarter
// of a thousand like voices is 5.9 dB less power), and the limit never makes it louder.
TEST(Pool, ThousandNotesKeepTheirLevelUnderTheLimit) {
    const std::string path = datafile("debian__csound-soundfont/usr__share__sounds__sf2__sf_GMbank.sf2");
    if (!plat::fileexists(path)) GTEST_SKIP() << "test data missing";
    Csmpcache cache(1u << 28);
    Csf2file bank(path, &cache);
    ASSERT_TRUE(bank.rdfile());
    Cmidiwriter m(480);
    m.track();
    int n = 0;
    for (uint8_t c = 0; c < 16; ++c) {
        if (c == 9) continue;
        m.program(0, c, uint8_t(c * 8));
        for (uint8_t k = 24; k < 24 + 67 && n < 1000; ++k, ++n) m.noteon(0, c, k, 100);
    }
    m.control(1440, 0, 7, 100);  // 3 s at the default tempo
    auto mf = tosong(m);
    Csettings set;
    set.threads = 1;
    const auto limited = render(*mf, &bank, set);
    set.polyphony = 0;
    const auto all = render(*mf, &bank, set);
    ASSERT_GT(limited.size(), 2u * 44100 * 3);
    ASSERT_GT(all.size(), 2u * 44100 * 3);
    const double a = rmsdb(limited, 2 * 22050, 2 * 132300), b = rmsdb(all, 2 * 22050, 2 * 132300);
    EXPECT_LT(b - a, 10 * std::log10(1000.0 / 256) + 1.0);
    EXPECT_LT(a, b + 0.5);
    EXPECT_GT(b, 60.0);  // well above silence
}

// The same song on 1, 2 and 3 threads: the same bytes, with voices given up to a small limit on
// the way (which voices go must not depend on the threads either).
TEST(Pool, ThreadsGiveTheSameBytes) {
    const std::string path = datafile("debian__csound-soundfont/usr__share__sounds__sf2__sf_GMbank.sf2");
    if (!plat::fileexists(path)) GTEST_SKIP() << "test data missing";
    Csmpcache cache(1u << 28);
    Csf2file bank(path, &cache);
    ASSERT_TRUE(bank.rdfile());
    // 16 channels of 16 programs, notes every 50 ms, the sustain pedal down on half of them.
    Cmidiwriter m(480);
    m.track();
    for (uint8_t c = 0; c < 16; ++c) {
        m.program(0, c, uint8_t(c * 8 + 1));
        if (c % 2) m.control(0, c, 64, 127);
    }
    for (int step = 0; step < 80; ++step)
        for (uint8_t c = 0; c < 16; ++c) {
            const uint8_t k = uint8_t(40 + (step * 7 + c * 5) % 40);
            m.noteon(c == 0 ? 24 : 0, c, k, uint8_t(60 + (step + c) % 60));
            if (step % 3 == 0) m.noteoff(0, c, uint8_t(40 + ((step + 1) * 7 + c * 5) % 40));
        }
    m.endtrack(480);
    auto mf = tosong(m);
    Csettings set;
    set.polyphony = 48;
    std::vector<int16_t> first;
    for (int n : {1, 2, 3}) {
        set.threads = n;
        auto out = render(*mf, &bank, set);
        if (first.empty()) {
            first = out;
            EXPECT_GT(rmsdb(out, 0, out.size()), 40.0);
        } else {
            ASSERT_EQ(out.size(), first.size()) << n;
            EXPECT_TRUE(out == first) << n;
        }
    }
}

// One channel holds a note while another, rendered on another thread, strikes keys whose zones
// reach ever further past the same sample's end: each note has the sample loaded again, larger.
// The held note keeps reading what it started with (no race, no change of its sound), and the
// bytes are the same on one thread and on two.
TEST(Pool, SampleLoadedAgainWhileAnotherThreadPlaysIt) {
    Csf2writer w = Csf2writer::simple(sine(100, 200));
    w.samples[0].lpstart = 0;
    w.samples[0].lpend = 19900;
    auto& zs = w.insts[0].zones;
    zs[0].insert(zs[0].begin() + 1, {54, 1});  // after the key range
    const auto plain = zs[0];
    zs[0][0].second = 63 << 8;
    constexpr int reloads = 30;
    for (int k = 1; k <= reloads; ++k) {
        auto z = plain;
        z[0].second = uint16_t((63 + k) | (63 + k) << 8);
        z.insert(z.begin() + 1, {1, uint16_t(1200 + 200 * k)});
        zs.push_back(z);
    }
    Ctmpdir dir;
    Csmpcache cache;
    auto bank = loadbank(w, dir, cache);
    auto song = [&](bool others) {
        Cmidiwriter m(480);
        m.track();
        m.noteon(0, 0, 60, 100);
        uint32_t at = 0;
        if (others)
            for (int k = 1; k <= reloads; ++k) {
                m.noteon(24, 1, uint8_t(63 + k), 100);
                m.noteoff(12, 1, uint8_t(63 + k));
                at += 36;
            }
        m.noteoff(2400 - at, 0, 60);
        m.endtrack(0);
        return tosong(m);
    };
    Csettings set;
    set.threads = 1;
    const auto alone = render(*song(false), bank.get(), set);
    std::vector<int16_t> first;
    for (int n : {1, 2}) {
        // Each rendering loads the sample afresh at its own length.
        Csmpcache fresh;
        auto b = loadbank(w, dir, fresh);
        set.threads = n;
        const auto out = render(*song(true), b.get(), set);
        if (first.empty()) {
            first = out;
            // The held note after the others ended sounds as it does alone: 1.5 s to 2 s.
            ASSERT_GE(out.size(), size_t(2 * 88200));
            ASSERT_GE(alone.size(), size_t(2 * 88200));
            EXPECT_NEAR(rmsdb(out, 2 * 66150, 2 * 88200), rmsdb(alone, 2 * 66150, 2 * 88200), 0.5);
        } else {
            EXPECT_TRUE(out == first) << n;
        }
    }
}
