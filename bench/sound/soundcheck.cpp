// Sound checks of whole songs through a canzio binary, no peer needed:
//
//   soundcheck features CANZIO BANK SONG...        per-second RMS and chroma of each rendering
//   soundcheck compare CANZIO BANK REFS.txt SONG... each rendering against the stored features
//   soundcheck pitch CANZIO BANK SONG...           each note's pitch against the bend its file asks for
//                                                  (SOUNDCHECK_VERBOSE=1 lists the notes that are off)
//
// The pitch check renders every melodic channel of a song alone (a copy of the song with only that
// channel's messages and the tempo map), then measures each note that sounds alone for at least
// 90 ms under one bend by FFT and counts those more than 30 cents from key + bend (percussive and
// sound-effect programs left out).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "midi/midfil.h"
#include "midi/songtime.h"
#include "support/midiwriter.h"
#include "support/spectrum.h"

namespace {

constexpr double rate = 44100;

std::string tmpdir;

// Renders song with the binary into a temporary WAVE and returns its frames as mono floats
// (empty on failure).
std::vector<float> render(const std::string& canzio, const std::string& bank, const std::string& song) {
    const std::string out = tmpdir + "/render.wav";
    std::remove(out.c_str());
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open("/dev/null", O_WRONLY);
        if (fd >= 0) dup2(fd, 1), dup2(fd, 2);
        execl(canzio.c_str(), canzio.c_str(), "render", song.c_str(), "-o", out.c_str(), "--bank", bank.c_str(),
              "--no-normalize", "-q", static_cast<char*>(nullptr));
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    std::vector<float> x;
    std::ifstream f(out, std::ios::binary);
    if (!f) return x;
    std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (b.size() < 44) return x;
    const size_t n = (b.size() - 44) / 4;
    x.resize(n);
    for (size_t i = 0; i < n; ++i) {
        int16_t l, r;
        std::memcpy(&l, &b[44 + 4 * i], 2);
        std::memcpy(&r, &b[46 + 4 * i], 2);
        x[i] = float((l + r) / 65536.0);
    }
    return x;
}

// The song's file name, as the references store it.
std::string name(const std::string& path) {
    std::string n = path.substr(path.find_last_of('/') + 1);
        return n;
}

struct Cnote {
    uint32_t on, off;  // frames
    int key;
    double cents;      // the bend the file asks for
    bool steady;       // one bend over the measured part
    int prog;
};

// The notes of channel ch with the bend each is to sound with, following the channel's messages
// as MIDI defines them: the bend and its range (RPN 0/0 by data entry, MSB semitones and LSB
// cents) are the channel's, whatever sounds or whichever program plays.
std::vector<Cnote> notes(const Cmidfil& mf, int ch) {
    struct Cev {
        uint32_t tick;
        const Cmidev* ev;
    };
    std::vector<Cev> evs;
    for (const auto& trk : mf.tracks)
        for (const Cmidev* e = trk->head; e; e = e->next)
            if (e->kind() == evchan && e->chan() == ch) evs.push_back({uint32_t(std::max(e->time, 0)), e});
    std::stable_sort(evs.begin(), evs.end(), [](const Cev& a, const Cev& b) { return a.tick < b.tick; });
    Ctickclock clock(mf);
    int bend = 0, range = 200, rpnm = -1, rpnl = -1, msb = 0, prog = 0;
    std::vector<Cnote> out;
    std::map<int, size_t> open;
    std::vector<std::pair<uint32_t, double>> bends;  // frame, cents
    auto cents = [&] { return bend < 0 ? bend * range / 8192.0 : bend * range / 8191.0; };
    for (const Cev& c : evs) {
        const uint32_t fr = uint32_t(clock.at(c.tick) / usperframe);
        const int cmd = c.ev->cmd(), d1 = c.ev->data1(), d2 = c.ev->data2();
        if (cmd == 9 && d2 > 0) {
            if (open.count(d1)) out[open[d1]].off = fr;
            open[d1] = out.size();
            out.push_back({fr, UINT32_MAX, d1, cents(), true, prog});
        } else if (cmd == 8 || cmd == 9) {
            if (open.count(d1)) {
                out[open[d1]].off = fr;
                open.erase(d1);
            }
        } else if (cmd == 12) {
            prog = d1;
        } else if (cmd == 14) {
            bend = d1 + 128 * d2 - 8192;
            bends.push_back({fr, cents()});
        } else if (cmd == 11) {
            if (d1 == 101) rpnm = d2;
            if (d1 == 100) rpnl = d2;
            if (d1 == 98 || d1 == 99) rpnm = rpnl = -1;
            if (d1 == 6 && rpnm == 0 && rpnl == 0) msb = d2, range = d2 * 100;
            if (d1 == 38 && rpnm == 0 && rpnl == 0) range = msb * 100 + d2;
            if (d1 == 121) bend = 0, rpnm = rpnl = -1;
            if (d1 == 121 || d1 == 6 || d1 == 38) bends.push_back({fr, cents()});
        }
    }
    for (Cnote& n : out)
        for (auto& b : bends)
            if (b.first > n.on && b.first < n.on + uint32_t(0.2 * rate) && b.second != n.cents) n.steady = false;
    return out;
}

// Writes song with only channel ch's messages (and the tempo map) to path.
bool solo(const Cmidfil& mf, int ch, const std::string& path) {
    Cmidiwriter w(mf.division);
    w.track();
    struct Cev {
        uint32_t tick;
        std::vector<uint8_t> b;
    };
    std::vector<Cev> evs;
    for (const auto& trk : mf.tracks)
        for (const Cmidev* e = trk->head; e; e = e->next) {
            const uint32_t t = uint32_t(std::max(e->time, 0));
            if (e->kind() == evchan && e->chan() == ch) {
                std::vector<uint8_t> b{uint8_t(e->status()), uint8_t(e->data1())};
                if (e->cmd() != 12 && e->cmd() != 13) b.push_back(uint8_t(e->data2()));
                evs.push_back({t, b});
            } else if (e->kind() == evmeta && e->tempo() > 0) {
                const uint32_t u = e->tempo();
                evs.push_back({t, {0xff, 0x51, 3, uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)}});
            }
        }
    std::stable_sort(evs.begin(), evs.end(), [](const Cev& a, const Cev& b) { return a.tick < b.tick; });
    uint32_t last = 0;
    for (const Cev& e : evs) {
        w.event(e.tick - last, e.b);
        last = e.tick;
    }
    w.endtrack();
    return w.save(path);
}

int pitch(const std::string& canzio, const std::string& bank, const std::vector<std::string>& songs) {
    long all = 0, bad = 0;
    for (const std::string& s : songs) {
        Cmidfil mf(s);
        if (!mf.rdmidi()) continue;
        long sn = 0, sb = 0;
        for (int ch = 0; ch < 16; ++ch) {
            if (ch == 9) continue;
            auto ns = notes(mf, ch);
            if (ns.empty()) continue;
            const std::string p = tmpdir + "/solo.mid";
            if (!solo(mf, ch, p)) continue;
            const auto x = render(canzio, bank, p);
            std::sort(ns.begin(), ns.end(), [](const Cnote& a, const Cnote& b) { return a.on < b.on; });
            for (size_t i = 0; i < ns.size(); ++i) {
                const Cnote& n = ns[i];
                const uint32_t from = n.on + uint32_t(0.03 * rate), to = std::min(n.off, n.on + uint32_t(0.25 * rate));
                // Percussive and sound-effect programs have no pitch of their key to measure.
                if (n.prog >= 112 || !n.steady || to < from + uint32_t(0.09 * rate) || to > x.size()) continue;
                // Alone: no other note of the channel sounds in the window.
                bool alone = true;
                for (size_t j = 0; j < ns.size() && alone; ++j)
                    if (j != i && ns[j].on < to + uint32_t(0.01 * rate) && int64_t(ns[j].off) > int64_t(n.on) - int64_t(0.3 * rate))
                        alone = false;
                if (!alone) continue;
                std::vector<float> seg(x.begin() + from, x.begin() + to);
                double e = 0;
                for (float v : seg) e += double(v) * v;
                if (e / double(seg.size()) < 1e-8) continue;  // too quiet to measure
                const double f = 440 * std::exp2((n.key - 69) / 12.0 + n.cents / 1200);
                // The fundamental or the second harmonic, whichever is stronger, within 350 cents.
                double err = 1e9;
                for (int h : {1, 2}) {
                    const double lo = h * f * std::exp2(-350 / 1200.0), hi = h * f * std::exp2(350 / 1200.0);
                    if (hi > 16000 || lo < 20) continue;
                    const double m = peakfreq(seg, lo, hi);
                    const double c = 1200 * std::log2(m / (h * f));
                    if (std::fabs(c) < std::fabs(err)) err = c;
                }
                if (err == 1e9) continue;
                ++sn;
                if (std::fabs(err) > 30) {
                    ++sb;
                    if (std::getenv("SOUNDCHECK_VERBOSE"))
                        std::printf("  channel %d at %.2f s key %d: %+.0f cents asked, %+.0f off\n", ch + 1,
                                    n.on / rate, n.key, n.cents, err);
                }
            }
        }
        std::printf("%6ld notes %6ld off  %s\n", sn, sb, name(s).c_str());
        std::fflush(stdout);
        all += sn;
        bad += sb;
    }
    std::printf("%6ld notes %6ld off  total\n", all, bad);
    return 0;
}

int compare(const std::string& canzio, const std::string& bank, const std::string& refs,
            const std::vector<std::string>& songs) {
    std::map<std::string, std::vector<std::vector<double>>> ref;
    std::ifstream in(refs);
    std::string line, song;
    while (std::getline(in, line)) {
        if (line.rfind("song ", 0) == 0) {
            song = line.substr(5);
            continue;
        }
        // second rms chroma: the pitch classes as hex digits
        std::istringstream ls(line);
        size_t sec = 0;
        double rms = 0;
        std::string hex;
        if (!(ls >> sec >> rms >> hex) || hex.size() != 12) continue;
        std::vector<double> row{rms};
        for (char c : hex) row.push_back(double(std::stoi(std::string(1, c), nullptr, 16)));
        ref[song].push_back(row);
    }
    int dropped = 0;
    for (const std::string& s : songs) {
        auto it = ref.find(name(s));
        if (it == ref.end()) {
            std::printf("no reference  %s\n", name(s).c_str());
            continue;
        }
        auto f = features(render(canzio, bank, s));
        for (auto& row : f) {
            const double top = *std::max_element(row.begin() + 1, row.end());
            for (size_t k = 1; k < 13; ++k) row[k] = top > 0 ? double(std::lround(15 * row[k] / top)) : 0;
        }
        const auto& r = it->second;
        const Csimilar d = similar(f, r);
        const double drms = d.db, sim = d.chroma;
        const bool drop = f.size() != r.size() || drms > 1.0 || sim < 0.98;
        dropped += drop;
        std::printf("%s rms %.2f dB  chroma %.4f  seconds %zu/%zu  %s\n", drop ? "DROP" : "ok  ", drms, sim, f.size(),
                    r.size(), name(s).c_str());
        std::fflush(stdout);
    }
    std::printf("%d of %zu songs dropped\n", dropped, songs.size());
    return dropped ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: soundcheck features|compare|pitch CANZIO BANK [REFS.txt] SONG...\n");
        return 2;
    }
    char tmpl[] = "/tmp/soundcheck.XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    tmpdir = tmpl;
    const std::string mode = argv[1], canzio = argv[2], bank = argv[3];
    std::vector<std::string> songs(argv + (mode == "compare" ? 5 : 4), argv + argc);
    int rc = 2;
    if (mode == "pitch") {
        rc = pitch(canzio, bank, songs);
    } else if (mode == "compare") {
        rc = compare(canzio, bank, argv[4], songs);
    } else if (mode == "features") {
        // Per song a line "song NAME", then a line a second: the second, RMS in dB, and the chroma
        // as 12 hex digits (each class against the strongest, 0 to 15).
        for (const std::string& s : songs) {
            const auto f = features(render(canzio, bank, s));
            std::printf("song %s\n", name(s).c_str());
            for (size_t i = 0; i < f.size(); ++i) {
                const double top = *std::max_element(f[i].begin() + 1, f[i].end());
                std::printf("%zu %.1f ", i, f[i][0]);
                for (size_t k = 1; k < 13; ++k) std::printf("%x", top > 0 ? int(std::lround(15 * f[i][k] / top)) : 0);
                std::printf("\n");
            }
            std::fflush(stdout);
        }
        rc = 0;
    }
    std::remove((tmpdir + "/render.wav").c_str());
    std::remove((tmpdir + "/solo.mid").c_str());
    rmdir(tmpdir.c_str());
    return rc;
}
