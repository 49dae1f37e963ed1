// The own synthesizer as a MIDI output: a note-on through the clock-paced null device.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/midiport.h"
#include "platform/pcm.h"
#include "vfixture.h"
#include "synth/livesyn.h"
#include "work/synthport.h"

namespace {

// The null device, keeping what it was handed and when.
class Ctap : public plat::Cpcm {
public:
    explicit Ctap(std::unique_ptr<plat::Cpcm> d) : dev(std::move(d)) {}
    int write(const int16_t* f, int n, int waitms) override {
        const int w = dev->write(f, n, waitms);
        if (w > 0) {
            std::lock_guard<std::mutex> lk(m);
            frames.insert(frames.end(), f, f + 2 * w);
        }
        return w;
    }
    int read(int16_t* f, int n, int waitms) override { return dev->read(f, n, waitms); }
    int64_t delay() override { return dev->delay(); }
    int64_t avail() override { return dev->avail(); }
    void pause(bool on) override { dev->pause(on); }
    void drop() override { dev->drop(); }
    double latency() const override { return dev->latency(); }
    // Frames handed so far and, of them, those not yet heard.
    void where(int64_t& handed, int64_t& queued) {
        std::lock_guard<std::mutex> lk(m);
        handed = int64_t(frames.size() / 2);
        queued = dev->delay();
    }
    size_t count() {
        std::lock_guard<std::mutex> lk(m);
        return frames.size() / 2;
    }
    std::mutex m;
    std::vector<int16_t> frames;
    std::unique_ptr<plat::Cpcm> dev;
};

// Default effects without reverb, chorus or delay.
Csettings dryset() {
    Csettings set;
    effectdefaults(set);
    set.revamt = set.choramt = set.dlyamt = 0;
    return set;
}

// frames of syn, rendered on a thread that may not read files, as the device's is.
void renderlive(Clivesyn& syn, uint32_t frames) {
    std::thread([&] {
        Csmpcache::realtime(true);
        for (uint32_t f = 0; f < frames; f += Clivesyn::maxblock) syn.render(Clivesyn::maxblock);
    }).join();
}

double rms(const std::vector<float>& x, size_t from, size_t n) {
    double e = 0;
    for (size_t i = from; i < from + n; ++i) e += double(x[i]) * x[i];
    return std::sqrt(e / double(n));
}

// A 440 Hz sine at key 69 with the instrument generators gens, as presets 0 and 1.
Csf2writer twopresets(const Csf2writer::Cgens& gens) {
    Csf2writer w;
    w.samples.push_back({"Sine", sine(100, 100), 100, 9900, 44000, 69});
    w.insts.push_back({"I0", {gens}});
    w.presets.push_back({"P0", 0, 0, {{{41, 0}}}});
    w.presets.push_back({"P1", 1, 0, {{{41, 0}}}});
    return w;
}

}  // namespace

// A4 from a note-on sounds at 440 Hz and within 30 ms of being sent (through the null device in
// the suite; without CANZIO_AUDIO=null through the system's default output).
TEST(Liveport, NoteOnA4Sounds440Hz) {
    Ctmpdir dir;
    // 100 frames per cycle at a sample rate of 44 000 Hz: 440 Hz at its root key 69.
    Csf2writer w = Csf2writer::simple(sine(100, 100));
    w.samples[0].rate = 44000;
    w.samples[0].root = 69;
    w.samples[0].lpstart = 100;
    w.samples[0].lpend = 9900;
    w.insts[0].zones[0].push_back({54, 1});
    auto bytes = w.build();
    Csettings set;
    effectdefaults(set);
    set.bankpath = dir.file("sine.sf2");
    set.revamt = set.choramt = set.dlyamt = 0;
    writefile(set.bankpath, std::vector<unsigned char>(bytes.begin(), bytes.end()));
    ASSERT_NE(livebank(set), nullptr);

    plat::setnullspeed(2);
    auto tap = std::make_unique<Ctap>(plat::openpcm(-1, false, plat::pcmrate, nullptr, Csynthport::devicems));
    ASSERT_NE(tap->dev, nullptr);
    Ctap* t = tap.get();
    Csynthport port(set, std::move(tap));
    while (t->count() < 4410) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int64_t handed = 0, queued = 0;
    t->where(handed, queued);
    port.shortmsg(0x90 | 69 << 8 | 100 << 16);
    while (t->count() < size_t(handed) + 2 * 44100) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    port.close();
    plat::setnullspeed(1);
    EXPECT_TRUE(port.playing());

    std::lock_guard<std::mutex> lk(t->m);
    const auto& f = t->frames;
    size_t onset = 0;
    while (onset < f.size() / 2 && f[2 * onset] == 0) ++onset;
    ASSERT_LT(onset, f.size() / 2);
    // Heard at: what was still queued when the message was sent, plus the blocks until its own.
    const double latency = double(int64_t(onset) - (handed - queued)) / 44100;
    EXPECT_LT(latency, 0.030) << "onset " << onset << " handed " << handed << " queued " << queued;
    std::vector<float> x;
    for (size_t i = onset + 11025; i < onset + 11025 + 44100; ++i) x.push_back(f[2 * i] / 32768.0f);
    EXPECT_NEAR(peakfreq(x, 300, 600), 440.0, 0.5);
}

// Registered, the own synthesizer is MIDI output 0 and what "System default" falls back to.
TEST(Liveport, RegisteredAsOutputZero) {
    Csettings set;
    effectdefaults(set);
    set.bankpath = "/nonexistent/bank.sf2";
    Cmsgrec rec;
    regsynthport(set);
    auto p = plat::openmidiport(0);
    ASSERT_NE(p, nullptr);
    p->shortmsg(0x90 | 60 << 8 | 100 << 16);  // no bank: silence, no crash
    bool done = false;
    const uint8_t sysex[] = {0xf0, 0x7e, 0x7f, 0x09, 0x01, 0xf7};
    p->longmsg(sysex, sizeof sysex, [&] { done = true; });
    EXPECT_TRUE(done);
    p->reset();
    p->close();
    plat::setsynthport(nullptr);
}

// A program change reaches the render thread with its player built and its samples resident: the
// render thread, which never reads a file, sounds the new preset's first note at once.
TEST(Livesyn, ProgramChangeReadyBeforeItsNotes) {
    Ctmpdir dir;
    Csf2writer w;
    w.samples.push_back({"Sine", sine(100, 100), 100, 9900, 44000, 69});
    w.samples.push_back({"Other", sine(100, 100, 12000), 100, 9900, 44000, 69});
    w.insts.push_back({"I0", {{{54, 1}, {53, 0}}}});
    w.insts.push_back({"I1", {{{51, 12}, {54, 1}, {53, 1}}}});  // an octave up, on a sample of its own
    w.presets.push_back({"P0", 0, 0, {{{41, 0}}}});
    w.presets.push_back({"P1", 1, 0, {{{41, 1}}}});
    Csmpcache cache(1 << 24);
    auto bank = loadbank(w, dir, cache);
    ASSERT_TRUE(bank->loaded);
    Cleftsink out;
    Clivesyn syn(dryset(), bank.get(), &out);
    EXPECT_EQ(bank->samples[1].data, nullptr);  // program 0's sample only, so far
    syn.post(0xc0 | 1 << 8);
    EXPECT_NE(bank->samples[1].data, nullptr);
    syn.post(0x90 | 57 << 8 | 100 << 16);  // A3, an octave up: 440 Hz
    renderlive(syn, 25600);
    ASSERT_EQ(out.left.size(), 25600u);
    EXPECT_NE(out.left[200], 0.0f);  // sounding at once
    std::vector<float> x(out.left.begin() + 4410, out.left.end());
    EXPECT_NEAR(peakfreq(x, 300, 1000), 440.0, 1.0);
}

// The player a program change brings plays with the channel's controllers, set before it: a volume
// of 20 sounds 28 dB below the default 100, and a bend of a whole range (two semitones) holds.
TEST(Livesyn, ProgramChangeKeepsTheChannelsControllers) {
    Ctmpdir dir;
    Csmpcache cache(1 << 24);
    auto bank = loadbank(twopresets({{54, 1}, {53, 0}}), dir, cache);
    ASSERT_TRUE(bank->loaded);
    auto play = [&](bool controllers) {
        Cleftsink out;
        Clivesyn syn(dryset(), bank.get(), &out);
        if (controllers) {
            syn.post(0xb0 | 7 << 8 | 20 << 16);
            syn.post(0xe0 | 0x7f << 8 | 0x7f << 16);  // bend up a whole range
        }
        syn.post(0xc0 | 1 << 8);
        syn.post(0x90 | 69 << 8 | 100 << 16);
        renderlive(syn, 25600);
        return std::vector<float>(out.left.begin() + 4410, out.left.end());
    };
    const auto plain = play(false), set = play(true);
    EXPECT_NEAR(20 * std::log10(rms(set, 0, set.size()) / rms(plain, 0, plain.size())), 40 * std::log10(20 / 100.0), 1.0);
    EXPECT_NEAR(peakfreq(plain, 300, 1000), 440.0, 1.0);
    EXPECT_NEAR(peakfreq(set, 300, 1000), 440.0 * std::pow(2.0, 2.0 / 12), 2.0);
}

// A chord held across a program change or bank select keeps its level until its note-off, as the
// converter does; the render thread neither frees nor allocates for it (the player it lets go
// goes to the sender).
TEST(Livesyn, HeldNotesOutliveAProgramChange) {
    Ctmpdir dir;
    Csmpcache cache(1 << 24);
    auto bank = loadbank(twopresets({{54, 1}, {53, 0}}), dir, cache);  // no release: a note-off ends it
    ASSERT_TRUE(bank->loaded);
    for (uint32_t change : {0xc0u | 1u << 8, 0xb0u | 0u << 8 | 1u << 16}) {
        Cleftsink out;
        Clivesyn syn(dryset(), bank.get(), &out);
        for (uint32_t key : {57u, 61u, 64u}) syn.post(0x90 | key << 8 | 100 << 16);
        renderlive(syn, 8832);
        const double before = rms(out.left, 4410, 4410);
        syn.post(change);
        renderlive(syn, 44160);
        const size_t at = out.left.size();
        EXPECT_NEAR(20 * std::log10(rms(out.left, at - 4410, 4410) / before), 0, 2) << std::hex << change;
        for (uint32_t key : {57u, 61u, 64u}) syn.post(0x80 | key << 8);
        renderlive(syn, 8832);
        EXPECT_LT(rms(out.left, out.left.size() - 4410, 4410), 0.001 * before) << std::hex << change;
    }
}

// A device that goes away ends the playing; messages sent afterwards are dropped, never waited on.
TEST(Liveport, LostDeviceNeverHangsTheSender) {
    struct Cgone : plat::Cpcm {
        std::atomic<int> writes{0};
        int write(const int16_t*, int n, int) override { return ++writes > 3 ? plat::pcmlost : n; }
        int read(int16_t*, int, int) override { return plat::pcmlost; }
        int64_t delay() override { return 0; }
        int64_t avail() override { return 0; }
        void pause(bool) override {}
        void drop() override {}
        double latency() const override { return 0.2; }
    };
    Csettings set;
    effectdefaults(set);
    set.bankpath = "/nonexistent/bank.sf2";
    Cmsgrec rec;
    Csynthport port(set, std::make_unique<Cgone>());
    for (int i = 0; i < 200 && port.playing(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(port.playing());
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 20000; ++i) port.shortmsg(0x90 | (i & 127) << 8 | 100 << 16);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    port.close();
}
