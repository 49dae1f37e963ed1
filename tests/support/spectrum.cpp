#include "support/spectrum.h"

#include <cmath>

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
