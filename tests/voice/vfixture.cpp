/*
 * Test fixture helpers: the fixture fills its settings with effect and converter defaults, points
 * its render context at them and at its channel info, and starts with silent mix buffers. Samples
 * are built in memory with zero padding after the frames, and banks are written to a temporary
 * file and read back through a shared cache.
 */
#include "vfixture.h"

#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>

Cvfix::Cvfix() {
    effectdefaults(set);
    converterdefaults(set);
    ctx.settings = &set;
    ctx.chaninfo = &ci;
    ctx.spt = 1;
    ctx.tps = 1;
    clearmix();
}

void Cvfix::clearmix() {
    // Zeroes blocklen floats in each of the nmix buffers and rewinds the write position, so each
    // render starts from silence.
    for (int i = 0; i < nmix; ++i) std::memset(ctx.mix[i], 0, sizeof(float) * blocklen);
    ctx.wrpos = 0;
}

long Cvfix::firstsound(int b, uint32_t n) const {
    for (uint32_t i = 0; i < n; ++i)
        if (ctx.mix[b][i] != 0) return long(i);
    return -1;
}

std::unique_ptr<Csample> memsample(const std::vector<int16_t>& data, uint32_t rate, uint8_t root, int8_t corr,
                                   int32_t lpstart, int32_t lpend) {
    auto s = std::make_unique<Csample>();
    s->end = static_cast<int32_t>(data.size());
    s->lpstart = lpstart;
    s->lpend = lpend;
    s->rate = rate;
    s->rootkey = root;
    s->pitchcor = corr;
    s->type = 1;
    s->length = s->reslen = static_cast<uint32_t>(data.size());
    // calloc zero-fills smptail extra frames after the data (2 bytes per frame), so reads past the
    // end see silence.
    auto* buf = static_cast<int16_t*>(std::calloc(data.size() + smptail, 2));
    std::memcpy(buf, data.data(), data.size() * 2);
    s->data.reset(buf);
    return s;
}

std::vector<int16_t> sine(int period, int count, int amp) {
    std::vector<int16_t> v(size_t(period) * size_t(count));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<int16_t>(std::lround(amp * std::sin(2 * M_PI * double(i % size_t(period)) / period)));
    return v;
}

std::unique_ptr<Csf2file> loadbank(const Csf2writer& w, const Ctmpdir& dir, Csmpcache& cache) {
    // The counter persists across calls, so each bank gets a new name (bank0.sf2, bank1.sf2, …).
    static int n = 0;
    std::string path = dir.file("bank" + std::to_string(n++) + ".sf2");
    auto bytes = w.build();
    writefile(path, std::vector<unsigned char>(bytes.begin(), bytes.end()));
    auto b = std::make_unique<Csf2file>(path, &cache);
    b->rdfile();
    return b;
}

