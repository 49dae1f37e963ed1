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

uint64_t pack(uint32_t lo, uint32_t hi) { return uint64_t(lo) << 32 | hi; }
uint32_t lo(uint64_t r) { return uint32_t(r >> 32); }
uint32_t hi(uint64_t r) { return uint32_t(r); }

// About a tenth of a millisecond: longer than the gap between two slices on a busy song, short
// enough that an idle rendering gives its core back at once.
constexpr auto spintime = std::chrono::microseconds(100);

template <class F>
bool spinfor(bool spin, F done) {
    if (!spin) return done();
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

// More threads than processors: a spinning thread would keep one with work off its core.
Cworkers::Cworkers(int n)
    : spin(unsigned(n) <= std::max(1u, std::thread::hardware_concurrency())), ranges(new Crange[size_t(std::max(n, 1))]) {
    for (int i = 1; i < n; ++i) threads.emplace_back([this, i] { loop(i); });
}

Cworkers::~Cworkers() {
    {
        std::lock_guard<std::mutex> lk(m);
        quit.store(true);
    }
    wake.notify_all();
    for (auto& t : threads) t.join();
}

// A thread that still looks at the ranges after its round has ended can only take a task of the
// next round, whose job and count were stored before its ranges: it runs that task as its own.
int Cworkers::own(int t) {
    uint64_t r = ranges[t].v.load(std::memory_order_acquire);
    while (lo(r) < hi(r))
        if (ranges[t].v.compare_exchange_weak(r, pack(lo(r) + 1, hi(r)), std::memory_order_acq_rel)) return int(lo(r));
    return -1;
}

int Cworkers::steal(int t) {
    uint64_t r = ranges[t].v.load(std::memory_order_acquire);
    while (lo(r) < hi(r))
        if (ranges[t].v.compare_exchange_weak(r, pack(lo(r), hi(r) - 1), std::memory_order_acq_rel))
            return int(hi(r) - 1);
    return -1;
}

void Cworkers::exec(int i) {
    // Read before the count: once the last task is counted the caller may start the next round.
    const int n = total;
    (*job)(i);
    // seq_cst: pairs with the caller's store of waiting and its look at finished.
    if (finished.fetch_add(1) + 1 == n && waiting.load()) {
        std::lock_guard<std::mutex> lk(m);
        idle.notify_all();
    }
}

void Cworkers::take(int me) {
    for (int i; (i = own(me)) >= 0;) exec(i);
    const int n = size();
    for (int k = 1; k < n; ++k)
        for (int i; (i = steal((me + k) % n)) >= 0;) exec(i);
}

void Cworkers::loop(int me) {
    uint64_t seen = 0;
    for (;;) {
        // seq_cst loads: they pair with the caller's store of round and its look at sleepers.
        auto fresh = [&] { return quit.load() || round.load() != seen; };
        if (!spinfor(spin, fresh)) {
            std::unique_lock<std::mutex> lk(m);
            sleepers.fetch_add(1);
            wake.wait(lk, fresh);
            sleepers.fetch_sub(1);
        }
        if (quit.load()) return;
        seen = round.load();
        take(me);
    }
}

void Cworkers::run(int n, const std::function<void(int)>& task, const int* split) {
    if (threads.empty() || n <= 1) {
        for (int i = 0; i < n; ++i) task(i);
        return;
    }
    job = &task;
    total = n;
    finished.store(0, std::memory_order_relaxed);
    const int t = size();
    for (int k = 0; k < t; ++k)
        ranges[k].v.store(split ? pack(uint32_t(split[k]), uint32_t(split[k + 1])) : k == 0 ? pack(0, uint32_t(n)) : 0,
                          std::memory_order_release);
    round.fetch_add(1);  // seq_cst: pairs with the sleepers' count
    if (sleepers.load() > 0) {
        std::lock_guard<std::mutex> lk(m);
        wake.notify_all();
    }
    take(0);
    auto over = [&] { return finished.load() == n; };
    if (!spinfor(spin, over)) {
        std::unique_lock<std::mutex> lk(m);
        waiting.store(true);
        idle.wait(lk, over);
        waiting.store(false);
    }
    job = nullptr;
}
