/*
 * Low-pass filters each input sample through two cascaded biquads and keeps every factor-th
 * output. The filter states and the sample count carry across calls, so block boundaries don't
 * move the decimation phase.
 */
#include "Decimator.h"

#include <algorithm>
#include <cmath>

namespace colvane
{
int Decimator::factorFor (double sampleRate) noexcept
{
    if (! std::isfinite (sampleRate) || sampleRate <= 0.0)
        return 1;
    // At 44.1 kHz the ratio is 3.675, rounded to 4 for 11025 Hz; 96 kHz gives 8; any rate below 6
    // kHz still gives 1.
    return static_cast<int> (std::max (1L, std::lround (sampleRate / 12000.0)));
}

void Decimator::prepare (double sampleRate) noexcept
{
    if (! std::isfinite (sampleRate) || sampleRate <= 0.0)
        sampleRate = 48000.0;
    factor = factorFor (sampleRate);
    rate = sampleRate / factor;
    const double corner = 0.375 * rate;
    stage1.setLowPass (corner, sampleRate, 1.0823922);
    stage2.setLowPass (corner, sampleRate, 2.613126);
    reset();
}

void Decimator::reset() noexcept
{
    position = 0;
    stage1.reset();
    stage2.reset();
}

int Decimator::process (const float* input, int n, float* output) noexcept
{
    int written = 0;
    for (int i = 0; i < n; ++i)
    {
        const double y = stage2.process (stage1.process (input[i]));
        if (++position >= factor)
        {
            output[written++] = static_cast<float> (y);
            position = 0;
        }
    }
    return written;
}
} // namespace colvane
