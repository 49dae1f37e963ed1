#include "sing/livepitch.h"

#include <algorithm>

Clivepitch::Clivepitch() : ring(new float[livering]), chunk(8192), got(8192 / pitchhop + 2) {
    tr.fr.reserve(size_t(100) * 600);
}

void Clivepitch::captured(const int16_t* v, int n) {
    const uint64_t w = in.load(std::memory_order_relaxed);
    const uint64_t r = out.load(std::memory_order_acquire);
    const uint64_t room = livering - (w - r);
    const uint64_t k = std::min<uint64_t>(room, uint64_t(std::max(n, 0)));
    for (uint64_t i = 0; i < k; ++i)
        ring[(w + i) & (livering - 1)] = (float(v[2 * i]) + float(v[2 * i + 1])) / 65536.f;
    if (k < uint64_t(n)) lost.fetch_add(uint64_t(n) - k, std::memory_order_relaxed);
    in.store(w + k, std::memory_order_release);
}

size_t Clivepitch::pump() {
    size_t added = 0;
    for (;;) {
        const uint64_t r = out.load(std::memory_order_relaxed);
        const uint64_t w = in.load(std::memory_order_acquire);
        const size_t n = size_t(std::min<uint64_t>(w - r, chunk.size()));
        if (n == 0) break;
        for (size_t i = 0; i < n; ++i) chunk[i] = ring[(r + i) & (livering - 1)];
        out.store(r + n, std::memory_order_release);
        const size_t k = trk.feed(chunk.data(), n, got.data(), got.size());
        tr.fr.insert(tr.fr.end(), got.begin(), got.begin() + std::ptrdiff_t(k));
        added += k;
    }
    return added;
}

void Clivepitch::restart() {
    trk.reset();
    tr.fr.clear();
    in.store(0);
    out.store(0);
    lost.store(0);
}
