// Wave output and input of Cwavfil: two one-second buffers streamed by a thread per open device,
// which reports each finished buffer to the window through its notification queue.
#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "audio/wavfil.h"
#include "platform/pcm.h"

namespace {

using clk = std::chrono::steady_clock;
// A device that takes nothing for this long while it should be playing or recording is gone.
constexpr auto stalled = std::chrono::seconds(5);
constexpr int waitms = 100;

struct Chdr {
    std::unique_ptr<int16_t[]> data{new int16_t[wavbufvals]};
    uint32_t len = 0;   // bytes to play
    uint32_t rec = 0;   // bytes played or recorded so far
    bool done = true;   // free (output) or holding data the window has not taken yet (input)
    uint64_t seq = 0;   // input: order in which buffers were filled
};

}  // namespace

class Cwavdev {
public:
    Cwavdev(bool capture, std::unique_ptr<plat::Cpcm> p, plat::Cnotify* wnd, plat::devfn fn)
        : capture(capture), pcm(std::move(p)), wnd(wnd), fn(std::move(fn)) {}
    ~Cwavdev() { stop(); }

    void start() { th = std::thread([this] { capture ? recordloop() : playloop(); }); }

    void stop() {
        {
            std::lock_guard<std::mutex> l(mx);
            if (stopping) return;
            stopping = true;
        }
        cv.notify_all();
        if (th.joinable()) th.join();
    }

    void notify(plat::note what, int h) {
        if (!wnd || !fn) return;
        wnd->post([f = fn, what, h] { f(what, h); });
    }

    void queue(int h) {
        {
            std::lock_guard<std::mutex> l(mx);
            hdr[h].done = false;
            hdr[h].rec = 0;
            queued.push_back(h);
        }
        cv.notify_all();
    }

    const bool capture;
    std::unique_ptr<plat::Cpcm> pcm;
    plat::Cnotify* wnd;
    plat::devfn fn;
    Chdr hdr[2];
    std::mutex mx;
    std::condition_variable cv;
    std::deque<int> queued;  // buffers handed to the thread, in order
    bool stopping = false;
    bool paused = false;
    std::atomic<bool> lost{false};
    std::atomic<int64_t> moved{0};  // frames handed to or taken from the device
    std::atomic<int64_t> pad{0};    // frames of silence written after the last buffer
    std::atomic<int> level{0};      // input: largest |sample| captured since it was last read
    Cwitap* tap = nullptr;           // input: sees every frame read

    uint64_t lastseq = 0;

private:
    std::thread th;

    // Called with mx held when the device has gone: every queued buffer is handed back.
    void lose() {
        lost = true;
        while (!queued.empty()) {
            int h = queued.front();
            queued.pop_front();
            Chdr& b = hdr[h];
            b.done = true;
            if (capture) {
                b.seq = ++lastseq;
                if (b.rec) notify(plat::note::wim_data, h);
            } else {
                notify(plat::note::wom_done, h);
            }
        }
    }

    void playloop() {
        std::unique_lock<std::mutex> l(mx);
        auto progress = clk::now();
        while (!stopping) {
            if (queued.empty() || paused) {
                cv.wait(l);
                progress = clk::now();
                continue;
            }
            int h = queued.front();
            Chdr& b = hdr[h];
            if (b.rec < b.len) {
                const int16_t* p = b.data.get() + b.rec / 2;
                int n = int((b.len - b.rec) / 4);
                l.unlock();
                int r = pcm->write(p, n, waitms);
                l.lock();
                if (r == plat::pcmlost) {
                    lose();
                    break;
                }
                auto now = clk::now();
                if (r > 0) {
                    b.rec += uint32_t(r) * 4;
                    moved += r;
                    pad = 0;
                    progress = now;
                } else if (!paused && now - progress > stalled) {
                    lose();
                    break;
                }
                continue;
            }
            queued.pop_front();
            // The last queued buffer counts as done only once it has been heard, so that the
            // caller's close after wodone cuts nothing off.
            if (queued.empty() && !drain(l)) {
                lose();
                b.done = true;
                notify(plat::note::wom_done, h);
                break;
            }
            b.done = true;
            notify(plat::note::wom_done, h);
        }
    }

    // Waits with mx held until what was written has been heard, more is queued, or the close.
    // Silence keeps the device going meanwhile: a sound server may hold back the last frames of
    // a stream until more arrive.
    bool drain(std::unique_lock<std::mutex>& l) {
        static const int16_t zeros[2 * 1024] = {};
        int64_t prev = -1;
        auto progress = clk::now();
        pad = 0;
        while (!stopping && queued.empty()) {
            l.unlock();
            int64_t d = pcm->delay();
            int r = 0;
            if (d > pad && !paused) r = pcm->write(zeros, 1024, 10);
            l.lock();
            if (d <= pad) return true;
            if (r == plat::pcmlost) return false;
            pad += r;
            auto now = clk::now();
            if (d != prev || r > 0 || paused) {
                prev = d;
                progress = now;
            } else if (now - progress > stalled) {
                return false;
            }
            if (r == 0) cv.wait_for(l, std::chrono::milliseconds(10));
        }
        return true;
    }

    void recordloop() {
        std::unique_lock<std::mutex> l(mx);
        auto progress = clk::now();
        for (;;) {
            if (queued.empty()) {
                if (stopping) break;
                // Both buffers wait for the window: the device keeps the frames until it overruns.
                cv.wait_for(l, std::chrono::milliseconds(waitms));
                progress = clk::now();
                continue;
            }
            int h = queued.front();
            Chdr& b = hdr[h];
            // After the close only what the device already holds is taken, without waiting.
            bool last = stopping;
            int n = int((wavbufbytes - b.rec) / 4);
            l.unlock();
            int r = pcm->read(b.data.get() + b.rec / 2, n, last ? 0 : waitms);
            if (r > 0 && tap) tap->captured(b.data.get() + b.rec / 2, r);
            l.lock();
            if (r == plat::pcmlost) {
                lose();
                break;
            }
            auto now = clk::now();
            if (r > 0) {
                const int16_t* v = b.data.get() + b.rec / 2;
                int m = 0;
                for (int i = 0; i < 2 * r; ++i) m = std::max(m, std::abs(int(v[i])));
                int prev = level.load(std::memory_order_relaxed);
                while (m > prev && !level.compare_exchange_weak(prev, m, std::memory_order_relaxed)) {
                }
                b.rec += uint32_t(r) * 4;
                moved += r;
                progress = now;
            } else if (now - progress > stalled) {
                lose();
                break;
            }
            if (b.rec == wavbufbytes) {
                queued.pop_front();
                b.done = true;
                b.seq = ++lastseq;
                notify(plat::note::wim_data, h);
            } else if (last) {
                break;
            }
        }
    }
};

void Cwavdevdel::operator()(Cwavdev* d) const { delete d; }

// Output

bool Cwavfil::woopen(int device, plat::Cnotify* wnd, plat::devfn fn) {
    if (dev) return false;
    if (fmt.tag != 1 || fmt.chans != 2 || fmt.bits != 16) return false;
    auto pcm = plat::openpcm(device, false, fmt.rate, nullptr, woms, woperiodms);
    if (!pcm) return false;
    dev.reset(new Cwavdev(false, std::move(pcm), wnd, std::move(fn)));
    dev->start();
    dev->notify(plat::note::wom_open, 0);
    return true;
}

void Cwavfil::woclose() {
    if (!dev || dev->capture) return;
    dev->stop();
    dev->pcm->drop();
    dev->notify(plat::note::wom_close, 0);
    dev.reset();
}

bool Cwavfil::wofill(int h) {
    if (!dev || dev->capture || dev->lost || h < 0 || h > 1) return false;
    Chdr& b = dev->hdr[h];
    {
        std::lock_guard<std::mutex> l(dev->mx);
        if (!b.done) return false;
    }
    int64_t left = int64_t(frames) - rdcur;
    if (left <= 0) return false;
    uint32_t len = uint32_t(std::min<int64_t>(4 * left, wavbufbytes));
    if (!rddata(b.data.get(), len)) return false;  // the buffer stays free
    b.len = len;
    dev->queue(h);
    return true;
}

void Cwavfil::worefill() {
    for (int h = 0; h < 2; ++h) {
        if (!dev) return;
        bool free;
        {
            std::lock_guard<std::mutex> l(dev->mx);
            free = dev->hdr[h].done;
        }
        if (free) wofill(h);
    }
}

bool Cwavfil::wodone() const {
    if (!dev || dev->capture) return true;
    std::lock_guard<std::mutex> l(dev->mx);
    return dev->hdr[0].done && dev->hdr[1].done;
}

int16_t* Cwavfil::wofree() {
    if (!dev || dev->capture || dev->lost) return nullptr;
    std::lock_guard<std::mutex> l(dev->mx);
    for (auto& b : dev->hdr)
        if (b.done) return b.data.get();
    return nullptr;
}

bool Cwavfil::wowrite(int16_t* buf, uint32_t nvals) {
    if (!dev || dev->capture || dev->lost || !buf || nvals < 2 || nvals > wavbufvals) return false;
    for (int h = 0; h < 2; ++h) {
        Chdr& b = dev->hdr[h];
        if (b.data.get() != buf) continue;
        {
            std::lock_guard<std::mutex> l(dev->mx);
            if (!b.done) return false;
        }
        b.len = (nvals & ~1u) * 2;
        dev->queue(h);
        return true;
    }
    return false;
}

void Cwavfil::wopause() {
    if (!dev || dev->capture) return;
    std::lock_guard<std::mutex> l(dev->mx);
    if (dev->paused) return;
    dev->paused = true;
    dev->pcm->pause(true);
}

void Cwavfil::worestart() {
    if (!dev || dev->capture) return;
    {
        std::lock_guard<std::mutex> l(dev->mx);
        if (!dev->paused) return;
        dev->paused = false;
        dev->pcm->pause(false);
    }
    dev->cv.notify_all();
}

int64_t Cwavfil::woplayed() const {
    if (!dev || dev->capture) return 0;
    int64_t m = dev->moved;
    int64_t d = dev->pcm->delay() - dev->pad;
    return std::max<int64_t>(0, m - std::max<int64_t>(d, 0));
}

int64_t Cwavfil::womoved() const { return dev && !dev->capture ? dev->moved.load() : 0; }
int64_t Cwavfil::wimoved() const { return dev && dev->capture ? dev->moved.load() : 0; }

int64_t Cwavfil::woqueued() const {
    if (!dev || dev->capture) return 0;
    const int64_t size = std::llround(dev->pcm->latency() * fmt.rate);
    return std::clamp<int64_t>(size - dev->pcm->avail(), 0, size);
}

double Cwavfil::wolatency() const { return dev && !dev->capture ? dev->pcm->latency() : 0; }
bool Cwavfil::wolost() const { return dev && !dev->capture && dev->lost; }

// Input

bool Cwavfil::wiopen(int device, plat::Cnotify* wnd, plat::devfn fn) {
    if (dev) return false;
    setfmt();
    auto pcm = plat::openpcm(device, true, fmt.rate);
    if (!pcm) return false;
    dev.reset(new Cwavdev(true, std::move(pcm), wnd, std::move(fn)));
    dev->tap = tap;
    dev->queue(0);
    dev->queue(1);
    dev->start();
    dev->notify(plat::note::wim_open, 0);
    return true;
}

void Cwavfil::widata(int h) {
    if (!dev || !dev->capture || h < 0 || h > 1) return;
    Chdr& b = dev->hdr[h];
    {
        std::lock_guard<std::mutex> l(dev->mx);
        if (!b.done) return;  // a notice that arrived after wiclose took the buffer
    }
    uint32_t n = b.rec / fmt.align;
    if (n > 0 && writing()) putraw(b.data.get(), n * fmt.align);
    b.rec = 0;
    if (!dev->lost) dev->queue(h);
}

void Cwavfil::wiclose() {
    if (!dev || !dev->capture) return;
    dev->stop();
    // What the thread captured and the window has not taken yet is written in capture order; the
    // buffer being filled comes last.
    Chdr* order[2] = {&dev->hdr[0], &dev->hdr[1]};
    if (order[0]->seq > order[1]->seq) std::swap(order[0], order[1]);
    auto take = [&](Chdr& b) {
        uint32_t n = b.rec / fmt.align;
        if (n > 0 && writing()) putraw(b.data.get(), n * fmt.align);
        b.rec = 0;
        b.done = false;  // later notices about this buffer find nothing to write
    };
    for (Chdr* b : order)
        if (b->done) take(*b);
    for (int h : dev->queued) take(dev->hdr[h]);
    dev->notify(plat::note::wim_close, 0);
    dev.reset();
}

int Cwavfil::wipeak() { return dev && dev->capture ? dev->level.exchange(0, std::memory_order_relaxed) : 0; }

double Cwavfil::wilatency() const { return dev && dev->capture ? dev->pcm->latency() : 0; }
bool Cwavfil::wilost() const { return dev && dev->capture && dev->lost; }

// What waits in the device's buffer is read first: frames the thread takes in between are then
// counted twice, never missed, so the count errs only upwards (as woplayed errs only downwards). What
// a sound server reports it holds besides is not counted: some report it out by a varying amount (a
// PulseAudio monitor), and the rest is a constant of the devices that the round trip measures.
int64_t Cwavfil::wirecorded() const {
    if (!dev || !dev->capture) return 0;
    int64_t d = dev->pcm->avail();
    return d + dev->moved;
}
