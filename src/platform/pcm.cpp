#include "platform/pcm.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/alsaenum.h"

namespace plat {
namespace {

std::atomic<double> nullspeed{1.0};
std::mutex whymtx;
std::string lastwhy;

// What a user can do something about: a device in use, or nothing there to answer at all (no
// sound server running, no sound card).
std::string openproblem(const std::string& name, bool capture, int r) {
    const std::string dev = std::string(capture ? "the sound input (" : "the sound output (") + name + ")";
    if (r == -EBUSY) return dev + " is in use by another application";
    if (r == -ENOENT || r == -ECONNREFUSED || r == -EHOSTDOWN || r == -ENODEV || r == -ENXIO || r == -EHOSTUNREACH ||
        r == -ENOTCONN || r == -ECONNRESET || r == -EPIPE)
        return std::string("no sound server or sound device answers for the sound ") + (capture ? "input" : "output") +
               " (" + name + ": " + snd_strerror(r) + ")";
    return dev + " could not be opened (" + snd_strerror(r) + ")";
}

// ALSA

class Calsapcm : public Cpcm {
public:
    Calsapcm(snd_pcm_t* p, bool capture, double lat) : pcm(p), capture(capture), lat(lat) {}
    ~Calsapcm() override { snd_pcm_close(pcm); }

    int write(const int16_t* frames, int n, int waitms) override {
        return move(n, waitms, [&](int k) { return snd_pcm_writei(pcm, frames, k); });
    }
    int read(int16_t* frames, int n, int waitms) override {
        return move(n, waitms, [&](int k) { return snd_pcm_readi(pcm, frames, k); });
    }
    int64_t delay() override {
        snd_pcm_sframes_t d = 0;
        if (snd_pcm_delay(pcm, &d) < 0 || d < 0) return 0;
        return d;
    }
    int64_t avail() override {
        const snd_pcm_sframes_t a = snd_pcm_avail(pcm);
        return a < 0 ? 0 : a;
    }
    void pause(bool on) override {
        if (snd_pcm_pause(pcm, on ? 1 : 0) < 0 && !on && snd_pcm_state(pcm) == SND_PCM_STATE_PAUSED)
            snd_pcm_prepare(pcm);
    }
    void drop() override { snd_pcm_drop(pcm); }
    double latency() const override { return lat; }

private:
    snd_pcm_t* pcm;
    bool capture;
    double lat;

    // An xrun or a suspend is recovered from and the transfer goes on; anything snd_pcm_recover
    // cannot mend means the device has gone.
    template <class F>
    int move(int n, int waitms, F xfer) {
        if (n <= 0) return 0;
        for (int tries = 0; tries < 4; ++tries) {
            if (capture && snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm);
            snd_pcm_sframes_t r = xfer(n);
            if (r > 0) return int(r);
            if (r == 0 || r == -EAGAIN) {
                int w = snd_pcm_wait(pcm, waitms);
                if (w == 0) return 0;
                if (w < 0 && snd_pcm_recover(pcm, w, 1) < 0) return pcmlost;
                continue;
            }
            if (snd_pcm_recover(pcm, int(r), 1) < 0) return pcmlost;
        }
        return 0;
    }
};

void quiet(const char*, int, const char*, int, const char*, ...) {}

// Short periods in a long buffer: rate, buffer and period as asked where the device allows.
int setperiods(snd_pcm_t* pcm, unsigned rate, unsigned latencyus, unsigned periodus) {
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    int r = snd_pcm_hw_params_any(pcm, hw);
    if (r >= 0) r = snd_pcm_hw_params_set_rate_resample(pcm, hw, 1);
    if (r >= 0) r = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (r >= 0) r = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16);
    if (r >= 0) r = snd_pcm_hw_params_set_channels(pcm, hw, pcmchans);
    if (r >= 0) r = snd_pcm_hw_params_set_rate(pcm, hw, rate, 0);
    unsigned b = latencyus, p = periodus;
    if (r >= 0) r = snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &b, nullptr);
    if (r >= 0) r = snd_pcm_hw_params_set_period_time_near(pcm, hw, &p, nullptr);
    if (r >= 0) r = snd_pcm_hw_params(pcm, hw);
    return r;
}

// Opens name for 16-bit frames of pcmchans channels at rate; r gets ALSA's answer.
snd_pcm_t* openas(const std::string& name, bool capture, unsigned rate, unsigned latencyus, unsigned periodus, int& r) {
    snd_pcm_t* pcm = nullptr;
    r = snd_pcm_open(&pcm, name.c_str(), capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (r < 0) return nullptr;
    r = -1;
    if (periodus) r = setperiods(pcm, rate, latencyus, periodus);
    if (r < 0) r = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, pcmchans, rate, 1, latencyus);
    if (r < 0) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    return pcm;
}

std::unique_ptr<Cpcm> openalsa(int device, bool capture, unsigned rate, std::string* err, unsigned latencyus,
                               unsigned periodus) {
    std::string name = capture ? waveinname(device) : waveoutname(device);
    snd_lib_error_set_handler(&quiet);
    int r = 0;
    snd_pcm_t* pcm = openas(name, capture, rate, latencyus, periodus, r);
    // A device that offers other formats, channels or rates only (a microphone that is mono, 24-bit or
    // 48 kHz alone; a server's float-only PCM) runs in its own format, and ALSA's plug converts.
    if (!pcm && r != -ENOENT && r != -EBUSY && name.find('\'') == std::string::npos) {
        int again = 0;
        pcm = openas("plug:'" + name + "'", capture, rate, latencyus, periodus, again);
        if (pcm) r = 0;
    }
    snd_pcm_uframes_t bufsize = 0, persize = 0;
    if (r >= 0) r = snd_pcm_get_params(pcm, &bufsize, &persize);
    if (r >= 0 && !capture) {
        // Start after one period, so that a sound shorter than the buffer is heard too.
        snd_pcm_sw_params_t* sw;
        snd_pcm_sw_params_alloca(&sw);
        if (snd_pcm_sw_params_current(pcm, sw) >= 0 && snd_pcm_sw_params_set_start_threshold(pcm, sw, persize) >= 0)
            snd_pcm_sw_params(pcm, sw);
    }
    if (r >= 0 && capture) r = snd_pcm_start(pcm);
    if (r < 0) {
        if (err) *err = name + ": " + snd_strerror(r);
        std::lock_guard<std::mutex> lk(whymtx);
        lastwhy = openproblem(name, capture, r);
        if (pcm) snd_pcm_close(pcm);
        return nullptr;
    }
    return std::make_unique<Calsapcm>(pcm, capture, double(bufsize) / rate);
}

// Null back end: a device paced by the steady clock.

using clk = std::chrono::steady_clock;

class Cnullpcm : public Cpcm {
public:
    Cnullpcm(bool capture, unsigned rate, unsigned latencyus) : capture(capture), rate(rate), last(clk::now()) {
        ring = std::max<int64_t>(64, int64_t(latencyus) * rate / 1000000);
        // Input keeps two seconds at least, so that a busy test machine does not overrun it.
        if (capture) ring = std::max<int64_t>(ring, 2 * int64_t(rate));
        if (capture) openinput();
    }
    ~Cnullpcm() override {
        if (in) std::fclose(in);
    }

    int write(const int16_t*, int n, int waitms) override {
        std::unique_lock<std::mutex> l(mx);
        return transfer(l, n, waitms, [&] { return ring - (handed - heard); });
    }
    int read(int16_t* frames, int n, int waitms) override {
        std::unique_lock<std::mutex> l(mx);
        int got = transfer(l, n, waitms, [&] { return std::min<int64_t>(heard - handed, ring); });
        fillinput(frames, got);
        return got;
    }
    int64_t delay() override {
        std::lock_guard<std::mutex> l(mx);
        advance();
        return capture ? heard - handed : handed - heard;
    }
    int64_t avail() override {
        std::lock_guard<std::mutex> l(mx);
        advance();
        return capture ? std::min<int64_t>(heard - handed, ring) : ring - (handed - heard);
    }
    void pause(bool on) override {
        std::lock_guard<std::mutex> l(mx);
        advance();
        paused = on;
    }
    void drop() override {
        std::lock_guard<std::mutex> l(mx);
        advance();
        if (!capture) handed = heard;
    }
    double latency() const override { return double(ring) / rate; }

private:
    bool capture;
    unsigned rate;
    int64_t ring;         // frames the device holds (output) or keeps before overrunning (input)
    int64_t handed = 0;   // frames written or read
    int64_t heard = 0;    // frames the clock has played or captured
    double carry = 0;
    bool paused = false;
    clk::time_point last;
    std::mutex mx;
    FILE* in = nullptr;
    uint64_t inleft = 0;  // bytes of the input file's data chunk not yet delivered

    void advance() {
        auto now = clk::now();
        double f = std::chrono::duration<double>(now - last).count() * rate * nullspeed.load() + carry;
        last = now;
        if (paused) {
            carry = 0;
            return;
        }
        int64_t whole = int64_t(f);
        carry = f - double(whole);
        if (capture) {
            heard += whole;
            // An overrun: the oldest frames are lost, as on a real device.
            if (heard - handed > ring) handed = heard - ring;
        } else {
            heard = std::min(heard + whole, handed);  // an underrun only waits for more
        }
    }

    template <class F>
    int transfer(std::unique_lock<std::mutex>& l, int n, int waitms, F room) {
        if (n <= 0) return 0;
        auto end = clk::now() + std::chrono::milliseconds(waitms);
        for (;;) {
            advance();
            int64_t k = std::min<int64_t>(room(), n);
            if (k > 0) {
                handed += k;
                return int(k);
            }
            auto now = clk::now();
            if (now >= end) return 0;
            l.unlock();
            std::this_thread::sleep_for(std::min<clk::duration>(end - now, std::chrono::milliseconds(5)));
            l.lock();
        }
    }

    // CANZIO_AUDIO_IN names a 16-bit stereo PCM WAVE file whose frames are captured first.
    void openinput() {
        const char* p = std::getenv("CANZIO_AUDIO_IN");
        if (!p || !*p) return;
        in = std::fopen(p, "rb");
        if (!in) return;
        unsigned char h[12];
        bool ok = std::fread(h, 1, 12, in) == 12 && !std::memcmp(h, "RIFF", 4) && !std::memcmp(h + 8, "WAVE", 4);
        bool fmtok = false;
        while (ok) {
            unsigned char c[8];
            if (std::fread(c, 1, 8, in) != 8) break;
            uint32_t len = uint32_t(c[4]) | uint32_t(c[5]) << 8 | uint32_t(c[6]) << 16 | uint32_t(c[7]) << 24;
            if (!std::memcmp(c, "fmt ", 4) && len >= 16) {
                unsigned char f[16];
                if (std::fread(f, 1, 16, in) != 16) break;
                fmtok = f[0] == 1 && f[1] == 0 && f[2] == 2 && f[3] == 0 && f[14] == 16 && f[15] == 0;
                len -= 16;
            } else if (!std::memcmp(c, "data", 4)) {
                if (fmtok) inleft = len & ~uint64_t(3);
                return;
            }
            if (std::fseek(in, long(len) + (len & 1), SEEK_CUR) != 0) break;
        }
        std::fclose(in);
        in = nullptr;
    }

    void fillinput(int16_t* frames, int n) {
        size_t bytes = size_t(n) * 4;
        size_t got = 0;
        if (in && inleft) {
            size_t want = std::min<uint64_t>(inleft, bytes);
            got = std::fread(frames, 1, want, in);
            got -= got % 4;
            inleft = got == want ? inleft - got : 0;
        }
        std::memset(reinterpret_cast<char*>(frames) + got, 0, bytes - got);
    }
};

}  // namespace

std::string pcmproblem() {
    std::lock_guard<std::mutex> lk(whymtx);
    return lastwhy;
}

void clearpcmproblem() {
    std::lock_guard<std::mutex> lk(whymtx);
    lastwhy.clear();
}

bool nullaudio() {
    const char* a = std::getenv("CANZIO_AUDIO");
    return a && std::strcmp(a, "null") == 0;
}

void setnullspeed(double factor) { nullspeed = factor > 0 ? factor : 1.0; }

std::unique_ptr<Cpcm> openpcm(int device, bool capture, unsigned rate, std::string* err, int latencyms, int periodms) {
    if (rate < 1000 || rate > 384000 || latencyms < 0 || latencyms > 10000) {
        if (err) *err = "unsupported rate or latency";
        return nullptr;
    }
    // Capture keeps a whole second by default: a sound server may deliver in large blocks, and
    // frames lost to an overrun are lost for good. Its latency stays a period's, as frames are
    // read as they come.
    unsigned us = latencyms ? unsigned(latencyms) * 1000 : capture ? 1000000 : 200000;
    if (nullaudio()) return std::make_unique<Cnullpcm>(capture, rate, us);
    return openalsa(device, capture, rate, err, us, periodms > 0 ? unsigned(periodms) * 1000 : 0);
}

}  // namespace plat
