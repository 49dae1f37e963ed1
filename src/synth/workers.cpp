#include "synth/workers.h"

#include <algorithm>
#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CPUPAUSE() _mm_pause()
#else
#define CPUPAUSE() std::this_thread::yield()
#endif

namespace {

// state: round << 40 | count << 20 | next task
constexpr int idxbits = 20;
constexpr uint64_t idxmask = (uint64_t(1) << idxbits) - 1;
uint64_t gen(uint64_t s) { return s >> (2 * idxbits); }
uint64_t cnt(uint64_t s) { return (s >> idxbits) & idxmask; }
uint64_t nxt(uint64_t s) { return s & idxmask; }

// About a tenth of a millisecond: longer than the gap between two slices on a busy song, short
// enough that an idle rendering gives its core back at once.
constexpr auto spintime = std::chrono::microseconds(100);

template <class F>
bool spinfor(F done) {
    const auto end = std::chrono::steady_clock::now() + spintime;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (done()) return true;
            CPUPAUSE();
        }
        if (std::chrono::steady_clock::now() >= end) return done();
    }
}

}  // namespace

int defthreads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : int(std::min(n, 4u));
}

Cworkers::Cworkers(int n) {
    for (int i = 1; i < n; ++i) threads.emplace_back([this] { loop(); });
}

Cworkers::~Cworkers() {
    {
        std::lock_guard<std::mutex> lk(m);
        quit.store(true);
    }
    wake.notify_all();
    for (auto& t : threads) t.join();
}

void Cworkers::take(uint64_t g) {
    uint64_t s = state.load(std::memory_order_acquire);
    while (gen(s) == g && nxt(s) < cnt(s)) {
        if (!state.compare_exchange_weak(s, s + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            continue;
        (*job)(int(nxt(s)));
        if (finished.fetch_add(1) + 1 == int(cnt(s)) && waiting.load()) {
            std::lock_guard<std::mutex> lk(m);
            idle.notify_all();
        }
        s = state.load(std::memory_order_acquire);
    }
}

void Cworkers::loop() {
    uint64_t seen = 0;
    for (;;) {
        auto fresh = [&] { return quit.load(std::memory_order_relaxed) || gen(state.load(std::memory_order_acquire)) != seen; };
        if (!spinfor(fresh)) {
            std::unique_lock<std::mutex> lk(m);
            sleepers.fetch_add(1);
            wake.wait(lk, fresh);
            sleepers.fetch_sub(1);
        }
        if (quit.load()) return;
        seen = gen(state.load(std::memory_order_acquire));
        take(seen);
    }
}

void Cworkers::run(int n, const std::function<void(int)>& task) {
    if (threads.empty() || n <= 1) {
        for (int i = 0; i < n; ++i) task(i);
        return;
    }
    job = &task;
    finished.store(0, std::memory_order_relaxed);
    const uint64_t g = gen(state.load(std::memory_order_relaxed)) + 1;
    state.store(g << (2 * idxbits) | uint64_t(n) << idxbits);  // seq_cst: pairs with sleepers below
    if (sleepers.load() > 0) {
        std::lock_guard<std::mutex> lk(m);
        wake.notify_all();
    }
    take(g);
    auto over = [&] { return finished.load(std::memory_order_acquire) == n; };
    if (!spinfor(over)) {
        std::unique_lock<std::mutex> lk(m);
        waiting.store(true);
        idle.wait(lk, over);
        waiting.store(false);
    }
    job = nullptr;
}
