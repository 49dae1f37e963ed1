// Sound checks of whole songs through a canzio binary, no peer needed:
//
//   soundcheck features CANZIO BANK SONG...        per-second RMS and chroma of each rendering
//   soundcheck compare CANZIO BANK REFS.txt SONG... each rendering against the stored features
//   soundcheck pitch CANZIO BANK SONG...           each note's pitch against the bend its file asks for
//   soundcheck presets CANZIO BANK SF2             each program's level against FluidSynth's
//   soundcheck loud CANZIO BANK SONG...            share of 50 ms blocks at 0.9 of full scale or more
//   soundcheck peers CANZIO BANK SF2 SONG...       chroma against FluidSynth, and FluidSynth against
//                                                  TiMidity++, on the SoundFont SF2 (CANZIO_ARGS: more
//                                                  options for canzio render)
//                                                  (SOUNDCHECK_VERBOSE=1 lists the notes that are off)
//   soundcheck channels CANZIO BANK SF2 SONG       each channel alone against FluidSynth: levels, chroma
//   soundcheck wavs A.wav B.wav                    two renderings compared: chroma, level apart, and the
//                                                  lag of B behind A (by the 10 ms loudness envelope)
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
#include "platform/msgbox.h"
#include "support/midiwriter.h"
#include "support/spectrum.h"

namespace {

constexpr double rate = 44100;

std::string tmpdir;

// Left and right interleaved from a 16-bit stereo WAVE file, its chunks walked (empty on failure).
std::vector<int16_t> readwave(const std::string& path) {
    std::vector<int16_t> x;
    std::ifstream f(path, std::ios::binary);
    if (!f) return x;
    std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) return x;
    bool stereo16 = false;
    for (size_t i = 12; i + 8 <= b.size();) {
        uint32_t sz;
        std::memcpy(&sz, &b[i + 4], 4);
        const size_t end = std::min(b.size(), i + 8 + size_t(sz));
        if (std::memcmp(&b[i], "fmt ", 4) == 0 && sz >= 16) {
            uint16_t ch, bits;
            std::memcpy(&ch, &b[i + 10], 2);
            std::memcpy(&bits, &b[i + 22], 2);
            stereo16 = ch == 2 && bits == 16;
        } else if (std::memcmp(&b[i], "data", 4) == 0 && stereo16) {
            x.resize((end - i - 8) / 4 * 2);
            std::memcpy(x.data(), &b[i + 8], x.size() * 2);
            return x;
        }
        i = i + 8 + size_t(sz) + (sz & 1);
    }
    return x;
}

std::vector<float> mono(const std::vector<int16_t>& lr) {
    std::vector<float> x(lr.size() / 2);
    for (size_t i = 0; i < x.size(); ++i) x[i] = float((lr[2 * i] + lr[2 * i + 1]) / 65536.0);
    return x;
}

// Runs a program with its output to /dev/null; false unless it exits with 0.
bool run(const std::vector<std::string>& argv) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open("/dev/null", O_WRONLY);
        if (fd >= 0) dup2(fd, 1), dup2(fd, 2);
        std::vector<char*> a;
        for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        execvp(a[0], a.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Renders song with the binary into a temporary WAVE and returns its frames, left and right
// interleaved (empty on failure). Words of $CANZIO_ARGS are added to the command line.
double loudshare(const std::vector<int16_t>& lr);
double lastloud = 0;  // of the last rendering

std::vector<int16_t> renderlr(const std::string& canzio, const std::string& bank, const std::string& song) {
    const std::string out = tmpdir + "/render.wav";
    std::remove(out.c_str());
    std::vector<std::string> a{canzio, "render", song, "-o", out, "--bank", bank, "--no-normalize", "-q"};
    if (const char* extra = std::getenv("CANZIO_ARGS")) {
        std::istringstream words(extra);
        for (std::string w; words >> w;) a.push_back(w);
    }
    run(a);
    auto x = readwave(out);
    lastloud = loudshare(x);
    return x;
}

// The same as mono floats.
std::vector<float> render(const std::string& canzio, const std::string& bank, const std::string& song) {
    return mono(renderlr(canzio, bank, song));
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

// Share of 50 ms blocks whose loudest sample reaches 0.9 of full scale.
double loudshare(const std::vector<int16_t>& lr) {
    const size_t blk = 2 * 2205;
    size_t n = 0, loud = 0;
    for (size_t i = 0; i + blk <= lr.size(); i += blk, ++n) {
        int top = 0;
        for (size_t k = i; k < i + blk; ++k) top = std::max(top, std::abs(int(lr[k])));
        loud += top >= int(0.9 * 32768);
    }
    return n ? double(loud) / double(n) : 0;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// The 10 ms loudness envelope (RMS).
std::vector<double> envelope(const std::vector<float>& x) {
    std::vector<double> e(x.size() / 441);
    for (size_t i = 0; i < e.size(); ++i) {
        double s = 0;
        for (size_t k = i * 441; k < i * 441 + 441; ++k) s += double(x[k]) * x[k];
        e[i] = std::sqrt(s / 441);
    }
    return e;
}

// The shift d (10 ms steps, from-range to to-range) that best correlates b[i + d] with a[i] over
// a's steps first to end; at is kept when a is silent there.
int bestlag(const std::vector<double>& a, const std::vector<double>& b, size_t first, size_t end, int lo, int hi, int at) {
    double top = 0;
    for (int d = lo; d <= hi; ++d) {
        double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0, n = 0;
        for (size_t i = first; i < end && i < a.size(); ++i) {
            const long j = long(i) + d;
            if (j < 0 || size_t(j) >= b.size()) continue;
            const double x = a[i], y = b[size_t(j)];
            sa += x, sb += y, saa += x * x, sbb += y * y, sab += x * y, ++n;
        }
        if (n < 2) continue;
        const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
        if (va <= 1e-12 || vb <= 1e-12) continue;
        const double r = (sab - sa * sb / n) / std::sqrt(va * vb);
        if (r > top) top = r, at = d;
    }
    return at;
}

// Chroma and level of b against a, compared 10 s at a time with b shifted to line up with a
// (within 0.5 s of the previous stretch's shift): a player whose clock drifts over a song
// (FluidSynth's does on files that repeat their Set Tempo events) is compared with the music it
// plays at that moment. lagmax is the largest shift (seconds).
Csimilar aligned(const std::vector<float>& a, const std::vector<float>& b, double* lagmax = nullptr) {
    const auto ea = envelope(a), eb = envelope(b);
    const size_t seg = 10 * size_t(rate);
    Csimilar all;
    double db = 0, chroma = 0, top = 0;
    int lag = 0;
    for (size_t at = 0; at + size_t(rate) <= a.size(); at += seg) {
        const size_t e = std::min(a.size(), at + seg);
        lag = bestlag(ea, eb, at / 441, e / 441, lag - 50, lag + 50, lag);
        top = std::max(top, std::fabs(lag / 100.0));
        // b shifted before its start: the stretch begins that much later in a.
        long from = long(at) + long(lag) * 441, first = long(at);
        if (from < 0) first -= from, from = 0;
        if (first + long(rate) > long(e) || size_t(from) + size_t(rate) > b.size()) continue;
        const std::vector<float> sa(a.begin() + first, a.begin() + long(e));
        const std::vector<float> sb(b.begin() + from, b.begin() + std::min(long(b.size()), from + long(e) - first));
        const Csimilar d = similar(features(sa), features(sb));
        if (d.seconds == 0) continue;
        db += d.db * double(d.seconds);
        chroma += d.chroma * double(d.seconds);
        all.worst = std::min(all.worst, d.worst);
        all.seconds += d.seconds;
    }
    if (all.seconds) all.db = db / double(all.seconds), all.chroma = chroma / double(all.seconds);
    if (lagmax) *lagmax = top;
    return all;
}

int wavs(const std::string& a, const std::string& b) {
    const auto x = mono(readwave(a)), y = mono(readwave(b));
    const auto fx = features(x), fy = features(y);
    const Csimilar d = similar(fx, fy);
    if (std::getenv("SOUNDCHECK_VERBOSE"))
        for (size_t i = 0; i < std::min(fx.size(), fy.size()); ++i) {
            const Csimilar one = similar({fx[i]}, {fy[i]});
            std::printf("%4zu s  %6.1f %6.1f dB  chroma %.3f\n", i, fx[i][0], fy[i][0], one.chroma);
        }
    double lag = 0;
    const Csimilar l = aligned(x, y, &lag);
    std::printf("chroma %.4f (aligned %.4f)  level apart %.2f dB  seconds %zu (%.1f / %.1f)  largest lag %.2f s\n",
                d.chroma, l.chroma, d.db, d.seconds, x.size() / rate, y.size() / rate, lag);
    return 0;
}

// The song as the peers are to play it. Before its first Set Tempo event this system counts
// 1 000 000 µs a quarter note where MIDI players count 500 000; a song with no Set Tempo event at
// its start is given to the peers as a copy that sets the tempo assumed here at tick 0 (marked
// in the listing), so that its mix is compared rather than that choice.
std::string peersong(const std::string& song, bool& retimed) {
    retimed = false;
    Cmidfil mf(song);
    if (!mf.rdmidi()) return song;
    for (const auto& trk : mf.tracks)
        for (const Cmidev* e = trk->head; e; e = e->next)
            if (e->kind() == evmeta && e->tempo() > 0 && e->time <= 0) return song;
    std::ifstream in(song, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 14) return song;
    const uint32_t hl = uint32_t(uint8_t(b[4])) << 24 | uint32_t(uint8_t(b[5])) << 16 | uint32_t(uint8_t(b[6])) << 8 | uint8_t(b[7]);
    const size_t at = 8 + size_t(hl);
    if (hl > b.size() || at + 8 > b.size() || std::memcmp(&b[at], "MTrk", 4) != 0) return song;
    uint32_t len = uint32_t(uint8_t(b[at + 4])) << 24 | uint32_t(uint8_t(b[at + 5])) << 16 |
                   uint32_t(uint8_t(b[at + 6])) << 8 | uint8_t(b[at + 7]);
    len += 7;
    for (int i = 0; i < 4; ++i) b[at + 4 + size_t(i)] = char(len >> (24 - 8 * i));
    const uint32_t us = uint32_t(deftempo);
    const char tempo[7] = {0, char(0xff), 0x51, 3, char(us >> 16), char(us >> 8 & 0xff), char(us & 0xff)};
    b.insert(b.begin() + long(at + 8), tempo, tempo + 7);
    const std::string out = tmpdir + "/peer.mid";
    std::ofstream(out, std::ios::binary).write(b.data(), long(b.size()));
    retimed = true;
    return out;
}

// Each song through canzio, FluidSynth and TiMidity++ on the same bank (sf2: the SoundFont the
// compressed bank was made from), each player as it plays a file by default (its own reverb and
// chorus, no normalising) at 44 100 Hz: chroma similarity, Canzio against FluidSynth and FluidSynth
// against TiMidity++, per song and their medians, lined up stretch by stretch (aligned); with the
// largest shift that took and Canzio's share of 50 ms blocks at 0.9 of full scale or more. Exit
// status 1 when Canzio's median is below the peers' or a song is more than 0.05 below its peers'
// figure.
int peers(const std::string& canzio, const std::string& bank, const std::string& sf2,
          const std::vector<std::string>& songs) {
    const std::string fsout = tmpdir + "/fluid.wav", tmout = tmpdir + "/timidity.wav", cfg = tmpdir + "/timidity.cfg";
    // The bank alone, in place of the system's configuration (which may name other banks or set
    // levels of its own per program).
    std::ofstream(cfg) << "soundfont \"" << sf2 << "\"\n";
    std::vector<double> cf, ft, loud;
    int worse = 0;
    std::printf("%-8s %-8s %-8s %-6s %-6s  song\n", "cz-fs", "fs-tm", "diff", "lag", "loud%");
    std::fflush(stdout);
    for (const std::string& s : songs) {
        std::remove(fsout.c_str());
        std::remove(tmout.c_str());
        // A file FluidSynth cannot play (the corrupt test files) is left out; a peer that runs
        // away on one (TiMidity++ writes gigabytes for some) is stopped. TiMidity++ would start
        // the file at its first note.
        bool retimed;
        const std::string ps = peersong(s, retimed);
        run({"timeout", "300", "fluidsynth", "-ni", "-q", "-r", "44100", "-F", fsout, sf2, ps});
        const auto ff = mono(readwave(fsout));
        std::vector<float> fc, fm;
        if (ff.size() > size_t(rate)) {
            run({"timeout", "300", "timidity", "-c", cfg, "--preserve-silence", "-Ow", "-s", "44100", "-o", tmout, ps});
            fm = mono(readwave(tmout));
            fc = mono(renderlr(canzio, bank, s));
        }
        double lag = 0, lagpeers = 0;
        const Csimilar a = aligned(ff, fc, &lag), b = aligned(ff, fm, &lagpeers);
        if (a.seconds == 0 || b.seconds == 0) {
            std::printf("%-8s %-8s %-8s %-6s %-6s  %s\n", "-", "-", "-", "-", "-", name(s).c_str());
            continue;
        }
        cf.push_back(a.chroma);
        ft.push_back(b.chroma);
        loud.push_back(100 * lastloud);
        const bool bad = a.chroma < b.chroma - 0.05;
        worse += bad;
        std::printf("%-8.4f %-8.4f %+-8.4f %-6.2f %-6.1f  %s%s%s\n", a.chroma, b.chroma, a.chroma - b.chroma, lag,
                    loud.back(), name(s).c_str(), retimed ? "  (peers at the tempo assumed here)" : "",
                    bad ? "  (more than 0.05 below)" : "");
        std::fflush(stdout);
    }
    const double mc = median(cf), mf = median(ft);
    std::printf("median over %zu songs: Canzio-FluidSynth %.4f, FluidSynth-TiMidity++ %.4f; loud blocks %.1f %% "
                "(median), %.1f %% (worst); %d songs more than 0.05 below\n",
                cf.size(), mc, mf, median(loud), loud.empty() ? 0.0 : *std::max_element(loud.begin(), loud.end()),
                worse);
    std::remove(fsout.c_str());
    std::remove(tmout.c_str());
    std::remove(cfg.c_str());
    std::remove((tmpdir + "/peer.mid").c_str());
    return mc >= mf && worse == 0 ? 0 : 1;
}

// Each channel of a song alone (its messages and the tempo map) through canzio and FluidSynth on
// the same bank: level of each (dB, whole rendering) and chroma against FluidSynth, to find the
// channel whose balance or sound is off.
int channels(const std::string& canzio, const std::string& bank, const std::string& sf2, const std::string& song) {
    Cmidfil mf(song);
    if (!mf.rdmidi()) return 2;
    const std::string p = tmpdir + "/solo.mid", fsout = tmpdir + "/fluid.wav";
    auto level = [](const std::vector<float>& x) {
        double e = 0;
        for (float v : x) e += double(v) * v;
        return 10 * std::log10(e / double(std::max<size_t>(1, x.size())) + 1e-20);
    };
    std::printf("%-4s %-6s %-8s %-8s %-8s %-7s\n", "chan", "notes", "canzio", "fluid", "apart", "chroma");
    for (int ch = 0; ch < 16; ++ch) {
        size_t n = 0;
        for (const auto& trk : mf.tracks)
            for (const Cmidev* e = trk->head; e; e = e->next)
                n += e->kind() == evchan && e->chan() == ch && e->cmd() == 9 && e->data2() > 0;
        if (n == 0 || !solo(mf, ch, p)) continue;
        const auto c = render(canzio, bank, p);
        std::remove(fsout.c_str());
        run({"fluidsynth", "-ni", "-q", "-r", "44100", "-F", fsout, sf2, p});
        const auto f = mono(readwave(fsout));
        const Csimilar d = aligned(f, c);
        std::printf("%-4d %-6zu %-8.1f %-8.1f %+-8.1f %-7.4f\n", ch + 1, n, level(c), level(f), level(c) - level(f),
                    d.chroma);
        std::fflush(stdout);
    }
    std::remove(fsout.c_str());
    return 0;
}

// Every General MIDI program's C4 at velocity 127 (1.5 s held, 5 s apart), through canzio and
// FluidSynth on the same bank: each program's level (0.2 to 1.4 s into the note) against
// FluidSynth's after the median difference, the programs more than 3 dB off listed.
int presets(const std::string& canzio, const std::string& bank, const std::string& sf2) {
    Cmidiwriter w(480, 0);
    w.track();
    w.tempo(0, 500000);  // 960 ticks a second
    uint32_t at = 0;
    for (int p = 0; p < 128; ++p) {
        w.program(uint32_t(p * 4800) - at, 0, uint8_t(p));
        w.noteon(1, 0, 60, 127);
        w.noteoff(1439, 0, 60);
        at = uint32_t(p * 4800 + 1440);
    }
    w.endtrack(4800 - 1440);
    const std::string mid = tmpdir + "/programs.mid", fsout = tmpdir + "/fluid.wav";
    if (!w.save(mid)) return 2;
    const auto c = renderlr(canzio, bank, mid);
    run({"fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-r", "44100", "-F", fsout, sf2, mid});
    const auto f = readwave(fsout);
    std::remove(mid.c_str());
    std::remove(fsout.c_str());
    auto level = [](const std::vector<int16_t>& x, int p) {
        const size_t a = size_t((p * 5 + 0.2) * rate), e = size_t((p * 5 + 1.4) * rate);
        double sum = 0;
        for (size_t i = a; i < e && 2 * i + 1 < x.size(); ++i) {
            const double m = (x[2 * i] + x[2 * i + 1]) / 65536.0;
            sum += m * m;
        }
        return 10 * std::log10(sum / double(e - a) + 1e-20);
    };
    std::vector<double> d(128), lc(128), lf(128), ok;
    for (int p = 0; p < 128; ++p) {
        lc[size_t(p)] = level(c, p);
        lf[size_t(p)] = level(f, p);
        d[size_t(p)] = lc[size_t(p)] - lf[size_t(p)];
        if (lc[size_t(p)] > -80 && lf[size_t(p)] > -80) ok.push_back(d[size_t(p)]);
    }
    const double off = median(ok);
    std::vector<double> dev;
    int far = 0;
    for (int p = 0; p < 128; ++p) {
        if (lc[size_t(p)] <= -80 || lf[size_t(p)] <= -80) continue;
        const double e = d[size_t(p)] - off;
        dev.push_back(std::fabs(e));
        if (std::fabs(e) > 3) {
            ++far;
            std::printf("program %3d  %+.1f dB\n", p, e);
        }
    }
    std::printf("median offset %+.2f dB; %d of %zu programs more than 3 dB off; median deviation %.2f dB\n", off, far,
                dev.size(), median(dev));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5 && !(argc == 4 && std::strcmp(argv[1], "wavs") == 0)) {
        std::fprintf(stderr, "usage: soundcheck features|compare|pitch|loud|peers|presets CANZIO BANK [REFS.txt|SF2] SONG...\n");
        return 2;
    }
    // The data folder holds corrupt files on purpose; what the reader says of them is not news here.
    plat::setmsghandler([](const plat::msgrequest&) { return plat::mbresult::ok; });
    char tmpl[] = "/tmp/soundcheck.XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    tmpdir = tmpl;
    const std::string mode = argv[1], canzio = argv[2], bank = argv[3];
    std::vector<std::string> songs(argv + (mode == "compare" || mode == "peers" ? 5 : 4), argv + argc);
    int rc = 2;
    if (mode == "pitch") {
        rc = pitch(canzio, bank, songs);
    } else if (mode == "presets") {
        rc = presets(canzio, bank, argv[4]);
    } else if (mode == "loud") {
        // Canzio alone: the share of 50 ms blocks at 0.9 of full scale or more, per song and the median.
        std::vector<double> all;
        for (const std::string& s : songs) {
            if (renderlr(canzio, bank, s).size() < 2 * 44100) continue;
            all.push_back(100 * lastloud);
            std::printf("%6.1f %%  %s\n", all.back(), name(s).c_str());
            std::fflush(stdout);
        }
        std::printf("median %.1f %%, worst %.1f %% over %zu songs\n", median(all),
                    all.empty() ? 0.0 : *std::max_element(all.begin(), all.end()), all.size());
        rc = 0;
    } else if (mode == "channels") {
        if (argc > 5) rc = channels(canzio, bank, argv[4], argv[5]);
    } else if (mode == "wavs") {
        rc = wavs(argv[2], argv[3]);
    } else if (mode == "peers") {
        rc = peers(canzio, bank, argv[4], songs);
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
