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
    static int n = 0;
    std::string path = dir.file("bank" + std::to_string(n++) + ".sf2");
    auto bytes = w.build();
    writefile(path, std::vector<unsigned char>(bytes.begin(), bytes.end()));
    auto b = std::make_unique<Csf2file>(path, &cache);
    b->rdfile();
    return b;
}

namespace {
void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        double ang = -2 * M_PI / double(len);
        std::complex<double> wl(std::cos(ang), std::sin(ang));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (size_t j = 0; j < len / 2; ++j) {
                auto u = a[i + j], v = a[i + j + len / 2] * w;
                a[i + j] = u + v;
                a[i + j + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}
}  // namespace

double peakfreq(const std::vector<float>& x, double lo, double hi) {
    size_t n = 1;
    while (n < x.size() * 4) n <<= 1;
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < x.size(); ++i) {
        double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(x.size() - 1));
        a[i] = x[i] * w;
    }
    fft(a);
    const double bin = 44100.0 / double(n);
    size_t k0 = size_t(lo / bin), k1 = size_t(hi / bin);
    size_t best = k0;
    for (size_t k = k0; k <= k1; ++k)
        if (std::abs(a[k]) > std::abs(a[best])) best = k;
    double l = std::log(std::abs(a[best - 1]) + 1e-30), c = std::log(std::abs(a[best]) + 1e-30),
           r = std::log(std::abs(a[best + 1]) + 1e-30);
    double d = 0.5 * (l - r) / (l - 2 * c + r);
    return (double(best) + d) * bin;
}
