#include "work/synthport.h"

#include <chrono>
#include <map>
#include <mutex>

#include "bank/compsf.h"
#include "bank/sf2file.h"
#include "bank/smpcache.h"
#include "base/settings.h"

namespace {
std::mutex bankm;
// Never emptied nor destroyed: voices and the loader may refer to them until the very end.
auto& banks = *new std::map<std::string, std::unique_ptr<Csf2file>>;
}  // namespace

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
// rewinds), so the recorder counts on the buffer's size instead.
void Csynthport::run() {
    using clk = std::chrono::steady_clock;
    // A device that takes nothing for this long while it should be playing is gone (as the wave
    // devices judge it).
    constexpr auto stalled = std::chrono::seconds(5);
    Csmpcache::realtime(true);
    while (!stop.load(std::memory_order_relaxed)) {
        const auto t0 = clk::now();
        buf.frames = 0;
        syn->render(block);
        const double took = std::chrono::duration<double>(clk::now() - t0).count();
        if (took > worst.load(std::memory_order_relaxed)) worst.store(took, std::memory_order_relaxed);
        int done = 0;
        auto moved = clk::now();
        while (done < int(buf.frames) && !stop.load(std::memory_order_relaxed)) {
            const int w = pcm->write(buf.data + 2 * done, int(buf.frames) - done, 50);
            if (w == plat::pcmlost || (w == 0 && clk::now() - moved > stalled)) {
                lost = true;
                return;
            }
            if (w > 0) moved = clk::now();
            done += w;
        }
    }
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

void Csynthport::close() {
    if (closed.exchange(true)) return;
    stop = true;
    if (worker.joinable()) worker.join();
    if (pcm) pcm->drop();
}

void regsynthport(const Csettings& settings) {
    const Csettings* s = &settings;
    plat::setsynthport([s]() -> std::unique_ptr<plat::Cmidiport> {
        auto out = plat::openpcm(s->waveout, false, plat::pcmrate, nullptr, Csynthport::devicems);
        if (!out) return nullptr;
        return std::make_unique<Csynthport>(*s, std::move(out));
    });
}

double Csynthport::latency() const { return pcm ? pcm->latency() + block / 2.0 / plat::pcmrate : 0; }
