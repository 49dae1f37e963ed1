// The own synthesizer as a MIDI output: a note-on through the clock-paced null device.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/midiport.h"
#include "platform/pcm.h"
#include "vfixture.h"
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

}  // namespace

// A4 from a note-on sounds at 440 Hz and within 30 ms of being sent.
TEST(Liveport, NoteOnA4Sounds440Hz) {
    ASSERT_TRUE(plat::nullaudio());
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
    auto tap = std::make_unique<Ctap>(plat::openpcm(-1, false));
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
