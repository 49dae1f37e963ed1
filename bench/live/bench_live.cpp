// The live synthesizer on dense material: 20 000 notes in 3 minutes on 12 channels, rendered in
// 64-frame blocks as the MIDI output would, on the calling thread. Prints the real-time factor,
// the worst and the 99.9th-percentile block time (the longest wait from one block to the next),
// and the latency a message can see (the frames the output keeps queued, a block, the worst render). Block times are the thread's own CPU time (what
// rendering costs, whatever else the machine runs); wall-clock figures are printed beside them.
//
//   bench_live BANK [--write SONG.mid]
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bank/compsf.h"
#include "bank/sf2file.h"
#include "bank/smpcache.h"
#include "base/settings.h"
#include "midi/midev.h"
#include "midi/midfil.h"
#include "support/midiwriter.h"
#include "synth/livesyn.h"

namespace {

using clk = std::chrono::steady_clock;

double cputime() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

constexpr int notes = 20000;
constexpr double seconds = 180;
constexpr int channels = 12;
constexpr uint16_t division = 480;  // at the default 120 beats/min: 960 ticks per second
constexpr double aheadms = 20;  // what the MIDI output keeps queued: its device buffer (Csynthport::devicems)

// Format 0, one track: per channel a program, then notes of 0.1 to 1.5 s spread evenly over the
// time with random keys and velocities; channel 10 (index 9) plays drums.
std::vector<uint8_t> densesong() {
    struct Cev {
        uint32_t tick;
        std::vector<uint8_t> bytes;
    };
    std::vector<Cev> evs;
    const uint8_t progs[channels] = {0, 4, 24, 32, 48, 52, 56, 65, 73, 0, 88, 89};
    for (int c = 0; c < channels; ++c) {
        const int ch = c == channels - 1 ? 9 : (c == 9 ? 11 : c);
        evs.push_back({0, {uint8_t(0xc0 | ch), progs[c]}});
        evs.push_back({0, {uint8_t(0xb0 | ch), 91, 40}});
        evs.push_back({0, {uint8_t(0xb0 | ch), 93, 20}});
    }
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> key(36, 96), vel(50, 120), len(96, 1440), chan(0, channels - 1);
    const double step = seconds * 960 / notes;
    for (int i = 0; i < notes; ++i) {
        const uint32_t t = uint32_t(i * step);
        int c = chan(rng);
        const int ch = c == channels - 1 ? 9 : (c == 9 ? 11 : c);
        const uint8_t k = uint8_t(ch == 9 ? 35 + key(rng) % 47 : key(rng));
        evs.push_back({t, {uint8_t(0x90 | ch), k, uint8_t(vel(rng))}});
        evs.push_back({std::min<uint32_t>(t + uint32_t(len(rng)), uint32_t(seconds * 960)), {uint8_t(0x80 | ch), k, 0}});
    }
    std::stable_sort(evs.begin(), evs.end(), [](const Cev& a, const Cev& b) { return a.tick < b.tick; });
    Cmidiwriter w(division, 0);
    w.track();
    uint32_t now = 0;
    for (const Cev& e : evs) {
        w.event(e.tick - now, e.bytes);
        now = e.tick;
    }
    w.endtrack(960);
    return w.bytes();
}

class Cnull : public Csink {
public:
    bool put(const int16_t* f, uint32_t n) override {
        for (uint32_t i = 0; i < 2 * n; ++i) sum += f[i];
        return true;
    }
    int64_t sum = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_live BANK [--write SONG.mid]\n");
        return 2;
    }
    const std::string bankpath = argv[1];
    const std::vector<uint8_t> song = densesong();
    if (argc >= 4 && std::strcmp(argv[2], "--write") == 0) {
        FILE* f = std::fopen(argv[3], "wb");
        if (!f || std::fwrite(song.data(), 1, song.size(), f) != song.size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "cannot write %s\n", argv[3]);
            return 1;
        }
    }
    Cmidfil mf("dense.mid");
    if (!mf.rdmidi(song.data(), song.size())) return 1;
    // Messages with the frame each is due at.
    struct Cmsg {
        uint64_t frame;
        uint32_t word;
    };
    std::vector<Cmsg> msgs;
    for (const auto& trk : mf.tracks)
        for (const Cmidev* ev = trk->head; ev; ev = ev->next)
            if (ev->kind() == evchan)
                msgs.push_back({uint64_t(double(ev->time) * 44100 / 960),
                                uint32_t(ev->status()) | uint32_t(ev->data1()) << 8 | uint32_t(ev->data2()) << 16});

    std::unique_ptr<Csf2file> bank;
    if (bankpath.size() > 4 && bankpath.compare(bankpath.size() - 4, 4, ".csf") == 0)
        bank = std::make_unique<Ccompsf>(bankpath);
    else
        bank = std::make_unique<Csf2file>(bankpath);
    if (!bank->rdfile()) return 1;
    auto t0 = clk::now();
    for (Csample& s : bank->samples) smpcache().preload(s);
    const double loads = std::chrono::duration<double>(clk::now() - t0).count();

    Csettings set;
    effectdefaults(set);
    Cnull sink;
    auto syn = std::make_unique<Clivesyn>(set, bank.get(), &sink);
    Csmpcache::realtime(true);
    const uint64_t total = uint64_t((seconds + 1) * 44100);
    std::vector<double> times, walls;
    times.reserve(total / Clivesyn::maxblock + 1);
    walls.reserve(total / Clivesyn::maxblock + 1);
    size_t next = 0;
    const double cpu0 = cputime();
    const auto start = clk::now();
    for (uint64_t f = 0; f < total; f += Clivesyn::maxblock) {
        while (next < msgs.size() && msgs[next].frame < f + Clivesyn::maxblock) syn->post(msgs[next++].word);
        const double a = cputime();
        const auto wa = clk::now();
        syn->render(Clivesyn::maxblock);
        walls.push_back(std::chrono::duration<double>(clk::now() - wa).count());
        times.push_back(cputime() - a);
    }
    const double cpu = cputime() - cpu0;
    const double wall = std::chrono::duration<double>(clk::now() - start).count();
    const double audio = double(total) / 44100;
    auto stats = [](std::vector<double> v, double& p999, double& worst) {
        std::sort(v.begin(), v.end());
        p999 = v[v.size() * 999 / 1000];
        worst = v.back();
    };
    double p999, worst, wp999, wworst;
    const size_t worstat = size_t(std::max_element(times.begin(), times.end()) - times.begin());
    stats(times, p999, worst);
    stats(walls, wp999, wworst);
    const double blockms = Clivesyn::maxblock * 1000.0 / 44100;
    std::printf("live synthesizer, %s: %d notes, %.0f s, %d channels, %zu blocks of %u frames\n",
                bankpath.c_str(), notes, seconds, channels, times.size(), Clivesyn::maxblock);
    std::printf("bank made resident    %.2f s (ahead of playing, on the loader thread)\n", loads);
    std::printf("real-time factor      %.1f x on CPU time (%.2f s for %.0f s of audio); %.1f x on the wall clock\n",
                audio / cpu, cpu, audio, audio / wall);
    std::printf("block time            mean %.3f ms, 99.9%% %.3f ms, worst %.3f ms CPU; worst %.3f ms wall "
                "(a block plays %.2f ms); worst at %.2f s\n",
                cpu * 1000 / double(times.size()), p999 * 1000, worst * 1000, wworst * 1000, blockms,
                double(worstat) * Clivesyn::maxblock / 44100);
    const double latency = aheadms + blockms + worst * 1000;
    std::printf("block to block        %.3f ms worst (CPU), %.3f ms worst (wall)\n", worst * 1000, wworst * 1000);
    std::printf("message to sound      %.1f ms at most (queued %.1f ms + block %.2f ms + worst render %.3f ms)\n",
                latency, aheadms, blockms, worst * 1000);
    const bool ok = audio / cpu >= 5 && worst * 1000 < 30;
    std::printf("%s (checksum %lld)\n", ok ? "ok: >= 5x real time, block to block < 30 ms" : "FAILED the targets",
                static_cast<long long>(sink.sum));
    return ok ? 0 : 1;
}
