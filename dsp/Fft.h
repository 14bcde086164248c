#pragma once

#include <complex>
#include <vector>

namespace colvane
{
// Radix-2, decimation-in-time transform plan for one power-of-two size. The plan is
// immutable after construction, so one plan may serve several threads; the transforms
// work in place and never allocate.
struct Fft
{
    // A size that is not a power of two (or below 1) gives an empty plan whose
    // transforms do nothing: callers only ever ask for powers of two.
    explicit Fft (int n);

    // X[k] = sum over t of x[t] e^{-i 2 pi k t / n}, unscaled.
    void forward (std::complex<double>* x) const;
    // x[t] = sum over k of X[k] e^{+i 2 pi k t / n}, unscaled: divide by n for the inverse.
    void inverse (std::complex<double>* x) const;

    int size = 0;
    std::vector<int> bitReverse;                   // size entries
    std::vector<std::complex<double>> twiddles;    // size / 2 entries, e^{-i 2 pi j / size}

private:
    template <bool Inverse>
    void transform (std::complex<double>* x) const;

    // The twiddles of each stage from len 8 upwards laid out contiguously (the values
    // twiddles[j * stride]), so the butterflies read them with unit stride.
    std::vector<std::complex<double>> stageTwiddles;
};
} // namespace colvane
