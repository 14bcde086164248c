#pragma once

// Synthetic songs for the song-map tests: a band-limited noise DI at the decimated rate
// and an amp built from it sample by sample through a windowed-sinc interpolator, so that
// the delay may change over time (a clock drift, an edited stretch) and the polarity may
// flip in a stretch; or a plucked bass line (the signal kit's) whose amp is the line itself
// at t - delay(t). The delay law is the oracle.
#include "Biquad.h"
#include "SignalKit.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

namespace colvane::maptest
{
struct Song
{
    double rate = 12000.0;
    std::vector<float> amp, di;
};

// Gaussian noise through a 60 Hz high-pass and a 3500 Hz low-pass: a DI with its energy
// spread over the mids.
inline std::vector<float> noiseDi (std::size_t n, double rate, std::uint32_t seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<double> gauss;
    Biquad hp, lp1, lp2;
    hp.setHighPass (60.0, rate, 2.0 * 0.7071);
    lp1.setLowPass (3500.0, rate, 1.0823922);
    lp2.setLowPass (3500.0, rate, 2.613126);
    std::vector<float> x (n);
    for (auto& v : x)
        v = static_cast<float> (0.1 * lp2.process (lp1.process (hp.process (gauss (rng)))));
    return x;
}

// amp[i] = polarity(t) x di(i - delay(t) x rate / 1000), t = i / rate, by a 64-tap
// windowed sinc; plus independent noise at noiseRms.
inline Song makeSong (double seconds, const std::function<double (double)>& delayMs,
                      const std::function<bool (double)>& inverted = {}, double noiseRms = 0.0,
                      std::uint32_t seed = 7, double rate = 12000.0)
{
    Song song;
    song.rate = rate;
    const auto n = static_cast<std::size_t> (std::llround (seconds * rate));
    song.di = noiseDi (n, rate, seed);
    song.amp.assign (n, 0.0f);
    std::mt19937 rng (seed + 1000);
    std::normal_distribution<double> gauss;
    constexpr int half = 32;
    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double> (i) / rate;
        const double x = static_cast<double> (i) - delayMs (t) * rate / 1000.0;
        const double base = std::floor (x);
        const double f = x - base;
        const double sf = std::sin (std::numbers::pi * f);
        double acc = 0.0;
        for (int k = -half + 1; k <= half; ++k)
        {
            const long long j = static_cast<long long> (base) + k;
            if (j < 0 || j >= static_cast<long long> (n))
                continue;
            const double u = f - k;   // x - j
            double sinc = 1.0;
            if (std::abs (u) > 1e-12)
                sinc = ((k % 2 == 0) ? sf : -sf) / (std::numbers::pi * u);
            const double r = u / (half + 1.0);
            const double w = (1.0 - r * r) * (1.0 - r * r) * (1.0 - r * r);
            acc += song.di[static_cast<std::size_t> (j)] * sinc * w;
        }
        if (inverted && inverted (t))
            acc = -acc;
        song.amp[i] = static_cast<float> (acc + noiseRms * gauss (rng));
    }
    return song;
}

// A bass song at the map's decimated rate, the amp exactly the DI at t - delay(t).
inline Song bassSong (double seconds, std::uint32_t seed, const colvane::test::BassLaw& law = {}, double rate = 12000.0)
{
    auto p = colvane::test::bassPair (seconds, rate, seed, law);
    return { rate, std::move (p.amp), std::move (p.di) };
}

// The amp of one bass song against the DI of another.
inline Song unrelatedBassSong (double seconds, std::uint32_t ampSeed, std::uint32_t diSeed, double rate = 12000.0)
{
    auto p = colvane::test::unrelatedBassPair (seconds, rate, ampSeed, diSeed);
    return { rate, std::move (p.amp), std::move (p.di) };
}
} // namespace colvane::maptest
