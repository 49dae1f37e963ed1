// Spectra of test signals at 44 100 Hz: an in-place FFT and the strongest frequency of a band.
#pragma once
#include <complex>
#include <vector>

// In-place radix-2 FFT; the size must be a power of two.
void fft(std::vector<std::complex<double>>& a);

// The strongest frequency between lo and hi Hz of a mono signal at 44 100 Hz, by FFT
// (Hann window, zero padding, parabolic peak interpolation).
double peakfreq(const std::vector<float>& x, double lo, double hi);
