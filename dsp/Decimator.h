#pragma once

#include "Biquad.h"

namespace colvane
{
// Brings a stream down to about 12 kHz for the song map and the tracking rings: a
// fourth-order Butterworth low-pass at 0.375 x the output rate, then every factor-th
// sample. The factor is a whole number, so the output rate is exact (11025 Hz at 44.1 kHz).
struct Decimator
{
    int factor = 4;
    int position = 0;
    double rate = 12000.0;
    Biquad stage1 { 0.0, 0.0, 0.0, 0.0, 0.0 }, stage2 { 0.0, 0.0, 0.0, 0.0, 0.0 };

    void prepare (double sampleRate) noexcept;
    void reset() noexcept;

    // Writes about n / factor samples (one more or less, by phase) and returns the count.
    int process (const float* input, int n, float* output) noexcept;

    static int factorFor (double sampleRate) noexcept;
};
} // namespace colvane
