// Spectra of test signals at 44 100 Hz: an in-place FFT and the strongest frequency of a band.
#pragma once
#include <complex>
#include <vector>

// In-place radix-2 FFT; the size must be a power of two.
void fft(std::vector<std::complex<double>>& a);

// The spectrum of len samples of x under a Hann window, zero-padded to n (a power of two).
std::vector<std::complex<double>> spectrum(const float* x, size_t len, size_t n);

// Per second of a mono signal: RMS in dB, then the 12 pitch classes' shares of the energy
// between 55 and 4 000 Hz (A = 9).
std::vector<std::vector<double>> features(const std::vector<float>& x);

// Two lists of features over the seconds both have, leaving out those silent in both: mean level
// apart (dB), mean and worst cosine similarity of the pitch classes, and the seconds counted.
struct Csimilar {
    double db = 0, chroma = 1, worst = 1;
    size_t seconds = 0;
};
Csimilar similar(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b);

// The strongest frequency between lo and hi Hz of a mono signal at 44 100 Hz, by FFT
// (Hann window, zero padding, parabolic peak interpolation).
double peakfreq(const std::vector<float>& x, double lo, double hi);
