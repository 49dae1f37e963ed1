/*
 * Frequency-domain helpers for 44 100 Hz test signals. fft transforms a power-of-two buffer in
 * place. peakfreq and spectrum apply a Hann window and zero padding before it. features reduces a
 * signal, one whole second at a time, to a level and twelve pitch-class shares, and similar
 * compares two such lists second by second.
 */
#include "support/spectrum.h"

#include <algorithm>
#include <cmath>

void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    // Bit-reversal reordering: j follows the bit-reversed value of i, incremented by a carry that
    // moves downward from the top bit. Each pair is swapped once, when i < j.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Butterfly stages with span len doubling each time, using the twiddle factor exp(-2πi/len).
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
    // Fits a parabola through the log magnitudes of the peak bin and its two neighbours. d is the
    // vertex's offset in bins, which is added to the peak bin's index.
    double d = 0.5 * (l - r) / (l - 2 * c + r);
    return (double(best) + d) * bin;
}

std::vector<std::complex<double>> spectrum(const float* x, size_t len, size_t n) {
    std::vector<std::complex<double>> a(n);
    // The caller must keep len at most n; the rest of a stays zero.
    for (size_t i = 0; i < len; ++i) a[i] = x[i] * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(len - 1)));
    fft(a);
    return a;
}

std::vector<std::vector<double>> features(const std::vector<float>& x) {
    constexpr double rate = 44100;
    std::vector<std::vector<double>> out;
    // One row per full second of 44100 samples, and a trailing partial second is dropped. With n =
    // 65536, bins are about 0.67 Hz wide.
    const size_t sec = size_t(rate), n = 65536;
    for (size_t at = 0; at + sec <= x.size(); at += sec) {
        double s = 0;
        for (size_t i = at; i < at + sec; ++i) s += double(x[i]) * x[i];
        // The 1e-12 keeps the logarithm finite on silence, where the level comes out at -120 dB.
        std::vector<double> row{10 * std::log10(s / double(sec) + 1e-12)};
        auto a = spectrum(&x[at], sec, n);
        std::vector<double> c(12, 0);
        // Covers bins 81 to 5943, which is 55 Hz up to just under 4000 Hz.
        for (size_t k = size_t(55 * n / rate); k < size_t(4000 * n / rate); ++k) {
            const double f = double(k) * rate / double(n);
            // Rounds to the nearest MIDI note number. Adding 1200 keeps the value positive before
            // the modulo. For example, 440 Hz gives 69 + 1200 = 1269, and 1269 % 12 = 9.
            const int pc = int(std::lround(12 * std::log2(f / 440) + 69 + 1200)) % 12;
            c[size_t(pc)] += std::norm(a[k]);
        }
        double t = 0;
        for (double v : c) t += v;
        for (double v : c) row.push_back(t > 0 ? v / t : 0);
        out.push_back(row);
    }
    return out;
}

Csimilar similar(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b) {
    Csimilar d;
    double db = 0, sim = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (a[i][0] < -60 && b[i][0] < -60) continue;  // silent in both
        db += std::fabs(a[i][0] - b[i][0]);
        double ab = 0, aa = 0, bb = 0;
        for (size_t k = 1; k < 13; ++k) {
            ab += a[i][k] * b[i][k];
            aa += a[i][k] * a[i][k];
            bb += b[i][k] * b[i][k];
        }
        // A second whose pitch-class vector is all zero on either side counts as a perfect match.
        const double c = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 1;
        sim += c;
        d.worst = std::min(d.worst, c);
        ++d.seconds;
    }
    // The averages are computed only when at least one second counted. Otherwise db stays 0 and
    // chroma stays 1.
    if (d.seconds) d.db = db / double(d.seconds), d.chroma = sim / double(d.seconds);
    return d;
}
