#pragma once

#include <cmath>
#include <numbers>

namespace colvane
{
// One audio-EQ-cookbook section in transposed direct form II, in double precision,
// with its coefficients normalised to a0 = 1.
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;

    double process (double x) noexcept
    {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    void reset() noexcept { s1 = s2 = 0.0; }

    // Low- and high-pass with alpha = sin(w0) / twoQ; the states are left alone.
    void setLowPass (double freq, double rate, double twoQ) noexcept
    {
        const double w0 = 2.0 * std::numbers::pi * freq / rate, c = std::cos (w0);
        const double alpha = std::sin (w0) / twoQ, a0 = 1.0 + alpha;
        b0 = b2 = (1.0 - c) / 2.0 / a0;
        b1 = (1.0 - c) / a0;
        a1 = -2.0 * c / a0;
        a2 = (1.0 - alpha) / a0;
    }

    void setHighPass (double freq, double rate, double twoQ) noexcept
    {
        const double w0 = 2.0 * std::numbers::pi * freq / rate, c = std::cos (w0);
        const double alpha = std::sin (w0) / twoQ, a0 = 1.0 + alpha;
        b0 = b2 = (1.0 + c) / 2.0 / a0;
        b1 = -(1.0 + c) / a0;
        a1 = -2.0 * c / a0;
        a2 = (1.0 - alpha) / a0;
    }
};
} // namespace colvane
