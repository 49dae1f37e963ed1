#include "work/synthport.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <mutex>

#include "bank/compsf.h"
#include "bank/sf2file.h"
#include "bank/smpcache.h"
#include "base/settings.h"
#include "platform/sysinfo.h"
#include "platform/timer.h"

namespace {
std::mutex bankm;
constexpr int64_t flowframes = 2048;  // taken beyond the device's buffer: it plays
constexpr int flowwaitms = 1500;
constexpr uint32_t drainms = 300;  // beyond the buffer's length, for a device that plays slowly
constexpr int rtprio = 4;  // below a sound server's own (PulseAudio's default is 5), above every ordinary thread
// The last stalls, written by the synthesizer's thread without a lock or an allocation: the
// clock's time in the high half, the length in the low one (0: empty).
constexpr size_t maxstalls = 256;
std::atomic<uint64_t> stalllog[maxstalls];
std::atomic<size_t> stallnext{0};

void logstall(uint32_t at, uint32_t ms) {
    const size_t i = stallnext.fetch_add(1, std::memory_order_relaxed) % maxstalls;
    stalllog[i].store(uint64_t(at) << 32 | std::max<uint32_t>(ms, 1), std::memory_order_release);
}
// Never emptied nor destroyed: voices and the loader may refer to them until the very end.
auto& banks = *new std::map<std::string, std::unique_ptr<Csf2file>>;
}  // namespace

std::vector<Csynthstall> synthstalls(uint32_t since) {
    std::vector<Csynthstall> r;
    for (const auto& e : stalllog) {
        const uint64_t v = e.load(std::memory_order_acquire);
        const Csynthstall st{uint32_t(v >> 32), uint32_t(v)};
        if (st.ms && int32_t(st.at + st.ms - since) >= 0) r.push_back(st);
    }
    std::sort(r.begin(), r.end(), [](const Csynthstall& a, const Csynthstall& b) { return int32_t(a.at - b.at) < 0; });
    return r;
}

Csf2file* livebank(const Csettings& s) {
    std::lock_guard<std::mutex> lk(bankm);
    auto& b = banks[s.bankpath];
    if (!b) {
        if (s.bankcsf)
            b = std::make_unique<Ccompsf>(s.bankpath);
        else
            b = std::make_unique<Csf2file>(s.bankpath);
        b->rdfile();
    }
    return b->loaded ? b.get() : nullptr;
}

void preloadbank(Csf2file* bank) {
    if (!bank) return;
    static std::mutex m;
    static std::vector<const Csf2file*> done;
    std::lock_guard<std::mutex> lk(m);
    for (const Csf2file* d : done)
        if (d == bank) return;
    done.push_back(bank);
    // Detached: the banks stay for the program's life, and the cache is never destroyed.
    std::thread([bank] {
        Csmpcache& cache = bank->cache ? *bank->cache : smpcache();
        for (Csample& s : bank->samples) cache.preload(s);
    }).detach();
}

bool Csynthport::Cbuf::put(const int16_t* f, uint32_t n) {
    n = std::min(n, block - frames);
    std::copy(f, f + 2 * n, data + 2 * frames);
    frames += n;
    return true;
}

Csynthport::Csynthport(const Csettings& s, std::unique_ptr<plat::Cpcm> out) : pcm(std::move(out)) {
    Csf2file* bank = livebank(s);
    if (bank) (bank->cache ? *bank->cache : smpcache()).hold();
    syn = std::make_unique<Clivesyn>(s, bank, &buf);
    preloadbank(bank);
    if (pcm) worker = std::thread([this] { run(); });
}

Csynthport::Csynthport(const Csettings& s, std::function<std::unique_ptr<plat::Cpcm>()> open)
    : opener(std::move(open)) {
    Csf2file* bank = livebank(s);
    if (bank) (bank->cache ? *bank->cache : smpcache()).hold();
    syn = std::make_unique<Clivesyn>(s, bank, &buf);
    preloadbank(bank);
    std::promise<void> done;
    std::future<void> isopen = done.get_future();
    worker = std::thread([this, &done] {
        plat::realtimethread(rtprio);
        pcm = opener();
        done.set_value();
        if (pcm) run();
    });
    isopen.wait();
    if (!pcm) {
        worker.join();
        closed = true;
    }
}

Csynthport::~Csynthport() {
    close();
    if (syn && syn->ctx.bank) {
        Csf2file* b = syn->ctx.bank;
        syn.reset();
        (b->cache ? *b->cache : smpcache()).release();
    }
}

// Keeps the device's buffer full, a block at a time: a message waits for what the buffer holds and
// the block it is rendered in. The buffer being full is what makes that wait known: the delays a
// sound server reports moment by moment are not the ones heard on some (a PulseAudio sink that
// rewinds), so the recorder counts on the buffer's size instead. The blocks rendered while the
// device has room go to it in one write: a sound server then holds a few large pieces of the stream
// rather than hundreds of small ones.
void Csynthport::run() {
    using clk = std::chrono::steady_clock;
    // A device that takes nothing for this long while it should be playing is gone (as the wave
    // devices judge it).
    constexpr auto stalled = std::chrono::seconds(5);
    const int64_t flowat = int64_t(pcm->latency() * plat::pcmrate) + flowframes;
    // The device takes frames a period at a time; only a wait longer than that, or than stallms,
    // made notes late.
    const int64_t stallat = std::max<int64_t>(stallms, std::llround(pcm->latency() * 750));
    bool playing = false;
    auto last = clk::now();
    Csmpcache::realtime(true);
    // A busy machine must not hold up the notes: where the system allows, this thread comes first.
    plat::realtimethread(rtprio);
    while (!stop.load(std::memory_order_relaxed)) {
        const auto t0 = clk::now();
        buf.frames = 0;
        syn->render(block);
        const double took = std::chrono::duration<double>(clk::now() - t0).count();
        if (took > worst.load(std::memory_order_relaxed)) worst.store(took, std::memory_order_relaxed);
        std::copy(buf.data, buf.data + 2 * buf.frames, stage + 2 * staged);
        staged += int(buf.frames);
        if (staged + int(block) <= stagemax && pcm->avail() >= staged + int(block)) continue;
        int done = 0;
        auto taken = clk::now();
        while (done < staged && !stop.load(std::memory_order_relaxed)) {
            const int w = pcm->write(stage + 2 * done, staged - done, 50);
            if (w == plat::pcmlost || (w == 0 && clk::now() - taken > stalled)) {
                lost = true;
                return;
            }
            if (w > 0) {
                const auto now = clk::now();
                const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
                if (playing && gap > stallat) logstall(plat::mstime() - uint32_t(gap), uint32_t(gap));
                last = taken = now;
                moved.fetch_add(w, std::memory_order_relaxed);
                playing = playing || moved.load(std::memory_order_relaxed) >= flowat;
            }
            done += w;
        }
        staged = 0;
    }
}

bool Csynthport::waitflowing(int maxms) {
    if (!pcm || !worker.joinable()) return false;
    const int64_t want = int64_t(pcm->latency() * plat::pcmrate) + flowframes;
    const uint32_t t0 = plat::mstime();
    while (moved.load() < want) {
        if (lost.load() || plat::mstime() - t0 > uint32_t(maxms)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void Csynthport::shortmsg(uint32_t word) {
    if (!closed.load() && worker.joinable() && !lost.load()) syn->post(word);
}

// The converter plays no system-exclusive messages, and neither does the live synthesizer.
void Csynthport::longmsg(const uint8_t*, size_t, std::function<void()> done) {
    if (done && !closed.load()) done();
}

void Csynthport::reset() {
    if (!closed.load() && worker.joinable() && !lost.load()) syn->silence();
}

// What the device holds is heard before the stream goes, as a player that drains does: the end of a
// song is not cut, and a sound server holds nothing of the stream when the connection closes (a
// PulseAudio that still passes a client's blocks on to a recording client when that client's
// connection goes may abort).
void Csynthport::close() {
    if (closed.exchange(true)) return;
    stop = true;
    if (worker.joinable()) worker.join();
    if (!pcm) return;
    if (!lost.load()) {
        const int64_t size = std::llround(pcm->latency() * plat::pcmrate);
        const uint32_t t0 = plat::mstime(), maxms = uint32_t(pcm->latency() * 1000) + drainms;
        while (pcm->avail() < size && plat::mstime() - t0 < maxms)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pcm->drop();
}

void regsynthport(const Csettings& settings, int devicems) {
    const Csettings* s = &settings;
    plat::setsynthport([s, devicems]() -> std::unique_ptr<plat::Cmidiport> {
        auto port = std::make_unique<Csynthport>(*s, [s, devicems] {
            return plat::openpcm(s->waveout, false, plat::pcmrate, nullptr, devicems);
        });
        if (!port->opened()) return nullptr;
        // The song's time 0 comes when the device plays: a first note sent while a sound server
        // is still starting the stream would be heard that much late.
        port->waitflowing(flowwaitms);
        return port;
    });
}

double Csynthport::latency() const { return pcm ? pcm->latency() + block / 2.0 / plat::pcmrate : 0; }
