// The voice pitch tracker against known pitches: a sine sweep over a singer's range, sung-like
// tones (harmonics and vibrato), and a song's melody rendered with the "Voice Oohs" preset of a
// bank. Prints the median and 95th-percentile error in cents of the frames called voiced, the
// share of voiced frames found (recall, away from note edges), and the CPU time per second of
// audio, for the tracker's method (YIN through the FFT) beside aubio's plain YIN and YIN-FFT.
//
//   bench_sing [BANK SONG.kar]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "audio/wavfil.h"
#include "base/settings.h"
#include "midi/chaninfo.h"
#include "midi/midfil.h"
#include "sing/pitch.h"
#include "sing/score.h"
#include "support/midiwriter.h"
#include "work/midconv.h"

namespace {

double cputime() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Audio and the true key at every sample (0: nothing sung, or too near an edge to count).
struct Ccase {
    std::string name;
    std::vector<float> x;
    std::vector<float> key;
};

Ccase sweep() {
    Ccase c{"sine sweep 80-1000 Hz", {}, {}};
    const double secs = 20, f0 = 80, f1 = 1000;
    double ph = 0;
    for (size_t i = 0; i < size_t(secs * pitchrate); ++i) {
        const double t = double(i) / pitchrate, f = f0 * std::pow(f1 / f0, t / secs);
        ph += 2 * M_PI * f / pitchrate;
        c.x.push_back(0.3f * float(std::sin(ph)));
        c.key.push_back(float(69 + 12 * std::log2(f / 440)));
    }
    return c;
}

// Notes of a voice: five harmonics falling off, 5.5 Hz vibrato of 30 cents, 300 ms each with 50 ms
// gaps, over two octaves from G2.
Ccase sungtones() {
    Ccase c{"sung tones G2-G4", {}, {}};
    const int n = pitchrate * 3 / 10, gap = pitchrate / 20, edge = pitchrate / 20;
    double ph = 0;
    for (int k = 43; k <= 67; ++k) {
        for (int i = 0; i < n; ++i) {
            const double t = double(i) / pitchrate;
            const double cents = 30 * std::sin(2 * M_PI * 5.5 * t);
            const double f = 440 * std::pow(2.0, (k - 69 + cents / 100) / 12);
            ph += 2 * M_PI * f / pitchrate;
            double v = 0;
            for (int h = 1; h <= 5; ++h) v += std::sin(h * ph) / (h * h);
            c.x.push_back(0.25f * float(v));
            c.key.push_back(i < edge || i >= n - edge ? 0.f : float(k + cents / 100));
        }
        c.x.insert(c.x.end(), size_t(gap), 0.f);
        c.key.insert(c.key.end(), size_t(gap), 0.f);
    }
    return c;
}

// The melody of a song played by program 53 (Voice Oohs) of the bank.
bool voice(const std::string& bank, const std::string& song, Ccase& c) {
    Cmidfil mf(song);
    Csheet sh;
    std::string err;
    if (!mf.rdmidi() || !loadsheet(mf, -1, sh, err)) return false;
    Cmidiwriter mw(1000, 0);
    mw.track();
    mw.tempo(0, 1000000);
    mw.program(0, 0, 53);
    std::vector<std::pair<uint32_t, int>> ev;  // tick, key (negative: off)
    for (const Cmelnote& n : sh.mel.notes) {
        ev.emplace_back(uint32_t(n.off / 1000), -n.key - 1);
        ev.emplace_back(uint32_t(n.on / 1000), n.key);
    }
    std::stable_sort(ev.begin(), ev.end(), [](auto& a, auto& b) { return a.first < b.first || (a.first == b.first && a.second < b.second); });
    uint32_t at = 0;
    for (auto [t, k] : ev) {
        if (k >= 0) mw.noteon(t - at, 0, uint8_t(k), 100);
        else mw.noteoff(t - at, 0, uint8_t(-k - 1));
        at = t;
    }
    mw.endtrack(1000);
    auto b = mw.bytes();
    Cmidfil take("voice.mid");
    if (!take.rdmidi(b.data(), b.size())) return false;
    Csettings set;
    effectdefaults(set);
    converterdefaults(set);
    set.bankpath = bank;
    set.bankcsf = iscsfpath(bank);
    Cchaninfo ci;
    Cmidconv conv(set, &ci);
    const std::string path = "/tmp/bench_sing_voice.wav";
    Cwavfil w(path);
    if (!conv.convert(take, w, nullptr)) return false;
    Cwavfil r(path);
    if (!r.openrd()) return false;
    std::vector<int16_t> buf(size_t(r.getframes()) * 2);
    r.rddata(buf.data(), uint32_t(buf.size() * 2));
    r.closerd();
    std::remove(path.c_str());
    c.name = "rendered voice (" + std::to_string(sh.mel.notes.size()) + " notes)";
    c.x.resize(buf.size() / 2);
    c.key.assign(c.x.size(), 0.f);
    for (size_t i = 0; i < c.x.size(); ++i) c.x[i] = (buf[2 * i] + buf[2 * i + 1]) / 65536.f;
    // Only the held part of each note counts: 60 ms in from its start, 30 ms before its end.
    for (const Cmelnote& n : sh.mel.notes) {
        const size_t a = size_t((n.on + 60000) * pitchrate / 1e6), e = size_t(std::max(0.0, n.off - 30000) * pitchrate / 1e6);
        for (size_t i = a; i < e && i < c.key.size(); ++i) c.key[i] = float(n.key);
    }
    return true;
}

void measure(const Ccase& c, const char* method) {
    Cpitchtrk t(method);
    std::vector<Cpitch> fr(c.x.size() / pitchhop);
    const double t0 = cputime();
    const size_t n = t.feed(c.x.data(), fr.size() * pitchhop, fr.data(), fr.size());
    const double cpu = cputime() - t0;
    std::vector<double> err;
    size_t want = 0, found = 0;
    for (size_t k = 0; k < n; ++k) {
        const double centre = Cpitchtrack::time(k) * pitchrate / 1e6;
        // The truth over the frame's whole window must be one note.
        const long a = long(centre) - pitchwin / 4, b = long(centre) + pitchwin / 4;
        if (a < 0 || size_t(b) >= c.key.size() || c.key[size_t(a)] == 0 || c.key[size_t(b)] == 0) continue;
        const double truth = c.key[size_t(centre)];
        if (truth == 0 || std::fabs(c.key[size_t(a)] - c.key[size_t(b)]) > 0.5) continue;
        ++want;
        if (!fr[k].voiced()) continue;
        ++found;
        err.push_back(std::fabs(fr[k].key - truth) * 100);
    }
    std::sort(err.begin(), err.end());
    auto pct = [&](double p) { return err.empty() ? 0.0 : err[std::min(err.size() - 1, size_t(p * double(err.size())))]; };
    size_t octave = 0;
    for (double e : err) octave += e > 600;
    const double secs = double(c.x.size()) / pitchrate;
    std::printf("%-28s %-7s median %6.1f cents  p95 %7.1f  octave errors %5.2f %%  recall %5.1f %%  CPU %6.2f ms/s (%.0f x real time)\n",
                c.name.c_str(), method, pct(0.5), pct(0.95), err.empty() ? 0.0 : 100.0 * double(octave) / double(err.size()),
                want ? 100.0 * double(found) / double(want) : 0.0, cpu / secs * 1000, secs / std::max(cpu, 1e-9));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Ccase> cases{sweep(), sungtones()};
    if (argc >= 3) {
        Ccase v;
        if (voice(argv[1], argv[2], v))
            cases.push_back(std::move(v));
        else
            std::fprintf(stderr, "bench_sing: the voice of %s could not be rendered with %s\n", argv[2], argv[1]);
    }
    for (const Ccase& c : cases) {
        measure(c, "yinfast");
        measure(c, "yinfft");
        measure(c, "yin");
    }
    return 0;
}
