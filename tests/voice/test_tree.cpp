// Preset lookup, the player tree, controllers and pedals, through channels on small banks.
#include <gtest/gtest.h>

#include <cmath>

#include "support/msgrec.h"
#include "synth/chanel.h"
#include "synth/prsply.h"
#include "vfixture.h"

namespace {

using Cgens = Csf2writer::Cgens;

// A bank whose presets are (bank, program) pairs, each over instrument 0 (one looped sample).
Csf2writer presets(std::initializer_list<std::pair<uint16_t, uint16_t>> bp) {
    Csf2writer w = Csf2writer::simple(std::vector<int16_t>(1000, 1000));
    w.presets.clear();
    for (auto [b, p] : bp) w.presets.push_back({"P", p, b, {{{41, 0}}}});
    w.samples[0].lpstart = 100;
    w.samples[0].lpend = 900;  // a loop that ends before the sample does
    w.insts[0].zones[0].push_back({54, 1});
    return w;
}

struct Ctree : Cvfix {
    Ctmpdir dir;
    std::unique_ptr<Csf2file> bank;
    void use(const Csf2writer& w) {
        bank = loadbank(w, dir, cache);
        ASSERT_TRUE(bank->loaded);
        ctx.bank = bank.get();
    }
};

// Every zone player of a channel's tree, in traversal order.
std::vector<Czonply*> zones(const Cchanel& ch) {
    std::vector<Czonply*> out;
    if (!ch.player) return out;
    for (auto& n : ch.player->nodes)
        if (n->ins)
            for (auto& z : n->ins->zones) out.push_back(z.get());
    return out;
}

}  // namespace

TEST(Chanel, BankFallback) {
    for (bool with3 : {true, false}) {
        Ctree t;
        if (with3)
            t.use(presets({{0, 10}, {3, 10}}));
        else
            t.use(presets({{0, 10}}));
        Cchanel ch(t.ctx, 0);
        ch.command(11, 0, 5);
        ch.command(12, 10, 0);
        ch.command(9, 60, 100);
        EXPECT_EQ(ch.bank, with3 ? 3 : 0);
        EXPECT_EQ(ch.program, 10);
        EXPECT_TRUE(ch.player->sounding());
    }
}

// A missing kit plays the nearest kit below it in its group of eight (a variation its capital
// kit), and a kit from a group the bank lacks the standard kit: a song that asks for kit 80 has
// drums, not the sound effects of kit 56.
TEST(Chanel, DrumKitFallbackAndNoTransposition) {
    const struct {
        int asked, played;
    } cases[] = {{30, 25}, {17, 16}, {25, 25}, {63, 56}, {80, 0}, {127, 0}, {8, 0}};
    for (const auto& c : cases) {
        Ctree t;
        t.use(presets({{128, 0}, {128, 16}, {128, 25}, {128, 56}, {0, 0}}));
        t.set.transpose = 5;
        Cchanel ch(t.ctx, 9);
        ch.command(12, uint8_t(c.asked), 0);
        ch.command(9, 36, 100);
        EXPECT_EQ(ch.bank, 128);
        EXPECT_EQ(ch.program, c.played) << c.asked;
        ASSERT_FALSE(zones(ch).empty());
        ASSERT_NE(zones(ch)[0]->head, nullptr);
        EXPECT_EQ(zones(ch)[0]->head->key, 36);
    }
}

TEST(Chanel, MissingPresetIsSilentWithOptionalWarning) {
    Ctree t;
    t.use(presets({{0, 0}}));
    t.set.verbose = true;
    Cmsgrec rec;
    Cchanel ch(t.ctx, 0);
    ch.command(12, 5, 0);
    ch.command(9, 60, 100);
    EXPECT_TRUE(rec.has("Bank number 0 doesn't have preset number 5"));
    EXPECT_FALSE(ch.player->sounding());
}

TEST(Chanel, Transposition) {
    Ctree t;
    t.use(presets({{0, 0}}));
    t.set.transpose = 3;
    Cchanel ch(t.ctx, 0);
    ch.command(9, 125, 100);  // 128: no zone answers
    EXPECT_FALSE(ch.player->sounding());
    ch.command(9, 60, 100);
    EXPECT_EQ(zones(ch)[0]->head->key, 63);
    ch.player->render(1000);
    ch.command(8, 60, 0);
    EXPECT_EQ(zones(ch)[0]->head->volenv.stage, envrelease);
}

TEST(Chanel, ProgramChangeKeepsControllers) {
    Ctree t;
    t.use(presets({{0, 0}}));
    Cchanel ch(t.ctx, 0);
    ch.command(11, 7, 64);
    EXPECT_EQ(ch.ctl.volume, 64);
    ch.command(12, 0, 0);
    ch.command(9, 60, 127);
    EXPECT_EQ(zones(ch)[0]->ctl->volume, 64);
    EXPECT_NEAR(zones(ch)[0]->head->volume.chanatt, -400 * std::log10(64.0 / 127), 1e-3);
    // The mixer gain of the channel lowers the attenuation.
    t.ci[0].gain = 50;
    ch.command(11, 11, 127);
    EXPECT_NEAR(zones(ch)[0]->head->volume.target, -400 * std::log10(64.0 / 127) - 50, 1e-3);
    ch.command(11, 7, 0);
    EXPECT_NEAR(zones(ch)[0]->head->volume.chanatt, 1000 - 50, 1e-3);
}

TEST(Chanel, BendRangeByDataEntry) {
    Ctree t;
    t.use(presets({{0, 0}}));
    Cchanel ch(t.ctx, 0);
    ch.command(11, 101, 0);
    ch.command(11, 100, 0);
    ch.command(11, 6, 12);  // the MSB alone sets whole semitones
    EXPECT_EQ(ch.ctl.bendrange, 1200);
    ch.command(11, 38, 50);
    EXPECT_EQ(ch.ctl.bendrange, 1250);
    ch.command(11, 6, 2);
    EXPECT_EQ(ch.ctl.bendrange, 200);
    // Another parameter selected: data entry leaves the range alone.
    ch.command(11, 100, 1);
    ch.command(11, 6, 5);
    ch.command(11, 38, 0);
    EXPECT_EQ(ch.ctl.bendrange, 200);
    // A sounding note follows a new range at once.
    ch.command(11, 100, 0);
    ch.command(9, 60, 100);
    ch.command(14, 0, 0);
    EXPECT_EQ(zones(ch)[0]->head->smpply.bend, -200);
    ch.command(11, 6, 12);
    EXPECT_EQ(zones(ch)[0]->head->smpply.bend, -1200);
    // Reset all controllers: bend and selection reset; range and volume stay.
    ch.command(11, 7, 90);
    ch.command(11, 121, 0);
    EXPECT_EQ(zones(ch)[0]->head->smpply.bend, 0);
    EXPECT_EQ(ch.ctl.bendrange, 1200);
    EXPECT_EQ(ch.ctl.volume, 90);
    ch.command(11, 6, 3);
    EXPECT_EQ(ch.ctl.bendrange, 1200);
}

TEST(Chanel, PitchBendWhileSilentIsKept) {
    Ctree t;
    t.use(presets({{0, 0}}));
    Cchanel ch(t.ctx, 0);
    ch.command(9, 60, 100);
    ch.command(14, 0, 0x60);  // +4096: 100 cents
    EXPECT_EQ(zones(ch)[0]->head->smpply.bend, 100);
    ch.command(8, 60, 0);
    for (int i = 0; i < 10 && ch.player->sounding(); ++i) ch.player->render(4410);
    ASSERT_FALSE(ch.player->sounding());
    ch.command(14, 0, 0x40);  // centre, while nothing sounds
    ch.command(9, 62, 100);
    EXPECT_EQ(ch.ctl.bend, 0);
    EXPECT_EQ(zones(ch)[0]->head->smpply.bend, 0);
}

TEST(Chanel, ANoteOfNoLengthIsHeard) {
    // A note off in the same instant as its note on waits for 10 ms of sound.
    Ctree t;
    t.use(presets({{0, 0}}));
    Cchanel ch(t.ctx, 0);
    ch.command(9, 60, 100);
    ch.command(8, 60, 0);
    Cvoice* v = zones(ch)[0]->head;
    EXPECT_LT(v->volenv.stage, envrelease);
    ch.player->render(400);
    EXPECT_LT(v->volenv.stage, envrelease);
    t.ctx.wrpos = 400;
    ch.player->render(100);
    EXPECT_GE(v->volenv.stage, envrelease);
    EXPECT_EQ(t.firstsound(mixdryl, 500), 80);
}

TEST(Chanel, RetriggerReleasesTheFirstVoice) {
    Ctree t;
    t.use(presets({{0, 0}}));
    Cchanel ch(t.ctx, 0);
    ch.command(9, 60, 100);
    Cvoice* first = zones(ch)[0]->head;
    ch.command(9, 60, 100);
    Cvoice* second = zones(ch)[0]->head;
    ASSERT_NE(first, second);
    EXPECT_EQ(first->volenv.stage, envrelease);
    EXPECT_LT(second->volenv.stage, envrelease);
}

TEST(Chanel, PanControllerAndUnknownControllerWarnsOnce) {
    Ctree t;
    Csf2writer w = presets({{0, 0}});
    w.insts[0].zones.push_back(w.insts[0].zones[0]);  // two zone players
    t.use(w);
    t.set.verbose = true;
    Cmsgrec rec;
    Cchanel ch(t.ctx, 0);
    for (auto [value, pan] : {std::pair{0, -500}, {64, 0}, {127, 492}}) {
        ch.command(11, 10, uint8_t(value));
        EXPECT_EQ(ch.ctl.pan, pan);
    }
    ch.command(11, 2, 5);
    ch.command(11, 94, 5);  // ignored without a word
    ch.command(11, 32, 5);
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].text, "Controller number: 2; Controller value: 5");
    EXPECT_EQ(rec.boxes[0].caption, "Invalid MIDI channel Control change");
}

TEST(Chanel, SustainAndSostenutoThroughTheChannel) {
    Ctree t;
    t.use(presets({{0, 0}}));
    Cchanel ch(t.ctx, 0);
    ch.command(9, 60, 100);
    ch.command(11, 64, 127);
    ch.command(9, 62, 100);  // started while the pedal is down: held as well
    ch.player->render(1000);
    ch.command(8, 60, 0);
    ch.command(8, 62, 0);
    Czonply* z = zones(ch)[0];
    Cvoice* v62 = z->head;
    Cvoice* v60 = v62->next;
    EXPECT_EQ(v60->pedal, pedrelsust);
    EXPECT_EQ(v62->pedal, pedrelsust);
    ch.command(11, 64, 0);
    EXPECT_EQ(v60->volenv.stage, envrelease);
    EXPECT_EQ(v62->volenv.stage, envrelease);

    // Sostenuto holds the note sounding when it goes down, not the one started after.
    ch.command(9, 64, 100);
    Cvoice* v64 = z->head;
    ch.command(11, 66, 127);
    ch.command(9, 65, 100);
    Cvoice* v65 = z->head;
    ch.player->render(1000);
    ch.command(8, 64, 0);
    ch.command(8, 65, 0);
    EXPECT_EQ(v64->pedal, pedrelsost);
    EXPECT_EQ(v65->volenv.stage, envrelease);
    ch.command(11, 66, 0);
    EXPECT_EQ(v64->volenv.stage, envrelease);
}

TEST(Tree, PresetGlobalZoneFineTuneAndKeyRanges) {
    Ctree t;
    Csf2writer w = Csf2writer::simple(std::vector<int16_t>(1000, 1000));
    w.samples[0].corr = -3;
    w.insts[0].zones[0].push_back({52, 5});
    w.insts.push_back({"I1", {{{53, 0}, {54, 1}}}});
    // global zone with fine tune +10, then two instrument zones; the first limited to keys 0-59
    w.presets[0].zones = {{{52, 10}, {54, 1}}, {{43, 0x3b00}, {41, 0}}, {{41, 1}}};
    t.use(w);
    Cchanel ch(t.ctx, 0);
    ch.command(9, 72, 100);
    auto zs = zones(ch);
    ASSERT_EQ(zs.size(), 2u);
    // nodes in reverse order: instrument 1 first; the preset zone's key range keeps key 72 from
    // instrument 0
    ASSERT_NE(zs[0]->head, nullptr);
    EXPECT_EQ(zs[1]->head, nullptr);
    EXPECT_EQ(zs[0]->head->smpply.fine, -3 + 10);
    ch.command(9, 50, 100);
    ch.player->render(1000);
    ASSERT_NE(zs[1]->head, nullptr);
    EXPECT_EQ(zs[1]->head->smpply.fine, 12);
    EXPECT_EQ(zs[1]->head->smpply.mode, 0);  // a preset-level sample mode does nothing
    // Note off reaches every sounding zone whatever the preset zone's range.
    ch.command(8, 50, 0);
    EXPECT_EQ(zs[1]->head->volenv.stage, envrelease);
}

TEST(Tree, PresetZoneVelocityLayers) {
    // One instrument behind preset zones split by velocity, as General MIDI banks do.
    Ctree t;
    Csf2writer w = Csf2writer::simple(std::vector<int16_t>(1000, 1000));
    w.presets[0].zones = {{{44, 0x7f41}, {48, 10}, {41, 0}}, {{44, 0x4000}, {48, 300}, {41, 0}}};
    t.use(w);
    Cchanel ch(t.ctx, 0);
    ch.command(9, 60, 100);
    ch.command(9, 62, 30);
    auto zs = zones(ch);
    ASSERT_EQ(zs.size(), 2u);
    int n = 0;
    for (Czonply* z : zs)
        for (Cvoice* v = z->head; v; v = v->next) {
            ++n;
            EXPECT_EQ(v->volume.initatt, v->key == 60 ? 10 : 300);
        }
    EXPECT_EQ(n, 2);
}

TEST(Tree, PresetZoneSupersedesTheGlobalZone) {
    // A generator of the preset zone replaces the global zone's of the same kind; others add.
    Ctree t;
    Csf2writer w = Csf2writer::simple(std::vector<int16_t>(1000, 1000));
    w.insts.push_back({"I1", {{{53, 0}, {54, 1}}}});
    w.presets[0].zones = {{{48, 90}, {52, 10}}, {{48, 150}, {41, 0}}, {{41, 1}}};
    t.use(w);
    Cchanel ch(t.ctx, 0);
    ch.command(9, 60, 100);
    auto zs = zones(ch);
    ASSERT_EQ(zs.size(), 2u);
    for (Czonply* z : zs) {
        ASSERT_NE(z->head, nullptr);
        EXPECT_EQ(z->head->smpply.fine, 10);
    }
    // nodes in reverse order: instrument 1 (global attenuation only) first
    EXPECT_EQ(zs[0]->head->volume.initatt, 90);
    EXPECT_EQ(zs[1]->head->volume.initatt, 150);
}

TEST(Tree, InstrumentGlobalZoneAndPool) {
    Ctree t;
    Csf2writer w = Csf2writer::simple(std::vector<int16_t>(1000, 1000));
    w.insts[0].zones.insert(w.insts[0].zones.begin(), Cgens{{48, 100}, {54, 1}, {0, 100}, {2, 10}});
    w.insts[0].zones[1].insert(w.insts[0].zones[1].begin() + 1, {0, 20});
    w.presets[0].zones[0].insert(w.presets[0].zones[0].begin(), {0, 5});  // not a preset's to set
    t.use(w);
    Cchanel ch(t.ctx, 0);
    ch.command(9, 60, 100);
    auto zs = zones(ch);
    ASSERT_EQ(zs.size(), 2u);
    Czonply* z = zs[0]->sample ? zs[0] : zs[1];
    EXPECT_EQ(z->head->volume.initatt, 100);
    EXPECT_EQ(z->head->smpply.mode, 1);
    // Address offsets too: the zone's own start replaces the global one, the global loop start stays.
    EXPECT_EQ(z->head->smpply.startofs, 20);
    EXPECT_EQ(z->head->smpply.lsofs, 10);
    // Finished voices return to the pool and are taken again; a second note then needs a new one.
    ch.command(8, 60, 0);
    for (int i = 0; i < 10 && ch.player->sounding(); ++i) ch.player->render(4410);
    ASSERT_NE(z->pool, nullptr);
    Cvoice* pooled = z->pool;
    pooled->setvibdepth(33);
    ch.command(9, 60, 100);
    ch.command(9, 64, 100);
    EXPECT_EQ(z->head->next, pooled);
    EXPECT_NE(z->head, pooled);
    // A pooled voice starts afresh with its zone's depth.
    EXPECT_EQ(pooled->smpply.viblfotopitch, 0);
    EXPECT_EQ(z->head->smpply.viblfotopitch, 0);
}

TEST(Tree, ExclusiveClassReleasesAcrossZonesButNotItself) {
    Ctree t;
    Csf2writer w = Csf2writer::simple(std::vector<int16_t>(1000, 1000));
    w.insts[0].zones = {{{43, 0x3c00 | 0x3c}, {57, 1}, {53, 0}, {54, 1}},
                        {{43, 0x3e00 | 0x3e}, {57, 1}, {53, 0}, {54, 1}}};
    w.insts.push_back({"I1", {{{43, 0x4000 | 0x40}, {57, 1}, {53, 0}, {54, 1}}}});
    w.presets[0].zones = {{{41, 0}}, {{41, 1}}};
    t.use(w);
    Cchanel ch(t.ctx, 0);
    ch.command(9, 60, 100);
    auto zs = zones(ch);
    Cvoice* a = nullptr;
    for (Czonply* z : zs)
        if (z->head) a = z->head;
    ASSERT_NE(a, nullptr);
    ch.command(9, 62, 100);
    EXPECT_EQ(a->volenv.stage, envrelease);
    Cvoice* b = nullptr;
    for (Czonply* z : zs)
        if (z->keylo == 62) b = z->head;
    ASSERT_NE(b, nullptr);
    EXPECT_LT(b->volenv.stage, envrelease);
    ch.command(9, 64, 100);  // the other preset zone's instrument, same class
    EXPECT_EQ(b->volenv.stage, envrelease);
}

TEST(Tree, StereoPairsAndUnpairedLeft) {
    Ctree t;
    Csf2writer w;
    w.samples.push_back({"L", std::vector<int16_t>(3000, 8192), 0, 3000, 44100, 60, 0, 1, 4});
    w.samples.push_back({"R", std::vector<int16_t>(3000, 16384), 0, 3000, 44100, 60, 0, 0, 2});
    w.samples.push_back({"L2", std::vector<int16_t>(3000, 8192), 0, 3000, 44100, 60, 0, 9, 4});
    w.insts.push_back({"Pair", {{{53, 0}, {17, uint16_t(-500)}}, {{53, 1}, {17, 500}}}});
    w.insts.push_back({"Lonely", {{{53, 2}}}});
    w.presets.push_back({"P", 0, 0, {{{41, 0}}}});
    w.presets.push_back({"Q", 1, 0, {{{41, 1}}}});
    t.use(w);
    Cchanel ch(t.ctx, 0);
    ch.command(9, 60, 127);
    auto zs = zones(ch);
    ASSERT_EQ(zs.size(), 2u);
    Czonply* left = zs[0]->partner == zs[0] ? zs[0] : zs[1];
    Czonply* right = left == zs[0] ? zs[1] : zs[0];
    ASSERT_EQ(right->partner, left);
    ASSERT_NE(right->head, nullptr);
    ASSERT_NE(left->head, nullptr);
    EXPECT_EQ(right->head->partner, left->head);
    t.ctx.wrpos = 0;
    ch.player->render(1000);
    const float vol = (100.0f / 127) * (100.0f / 127);  // CC 7 at its initial 100, at 40 log10
    EXPECT_NEAR(t.ctx.mix[mixdryl][900], 0.25f * vol, 1e-5);
    EXPECT_NEAR(t.ctx.mix[mixdryr][900], 0.5f * vol, 1e-5);
    // Note off reaches both halves; both finish and go back to their pools.
    ch.command(8, 60, 0);
    for (int i = 0; i < 10 && ch.player->sounding(); ++i) ch.player->render(4410);
    EXPECT_FALSE(ch.player->sounding());
    EXPECT_NE(left->pool, nullptr);

    Cchanel lone(t.ctx, 1);
    lone.command(12, 1, 0);
    lone.command(9, 60, 127);
    auto lz = zones(lone);
    ASSERT_EQ(lz.size(), 1u);
    EXPECT_EQ(lz[0]->partner, nullptr);
    EXPECT_NE(lz[0]->head, nullptr);
}

TEST(Tree, InvalidGeneratorWarnsWhileVerbose) {
    Ctree t;
    Csf2writer w = presets({{0, 0}});
    w.insts[0].zones[0].push_back({70, 0xffff});
    t.use(w);
    Cchanel ch(t.ctx, 0);
    {
        Cmsgrec rec;
        ch.command(9, 60, 100);
        EXPECT_TRUE(rec.boxes.empty());
    }
    t.set.verbose = true;
    Cmsgrec rec;
    ch.command(12, 0, 0);
    ch.command(9, 60, 100);
    EXPECT_TRUE(rec.has("Generator number: 70; Generator value: 65535"));
}
