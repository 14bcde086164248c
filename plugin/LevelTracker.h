/*
 * A one-pole smoother of the squared samples with a 0.3 s time constant at the rate prepare sets.
 * The audio side calls process on each block and the editor reads rmsDb, which is floored at -90
 * dB.
 */
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>

// RMS level with a 300 ms time constant, published in dB for the editor.
struct LevelTracker
{
    std::atomic<float> rmsDb { -90.0f };
    double sampleRate = 48000.0;
    // These defaults fit 48 kHz, so process works even before prepare.
    double coeff = std::exp (-1.0 / (0.3 * 48000.0));
    double meanSquare = 0.0;

    void prepare (double rate) noexcept
    {
        sampleRate = rate;
        coeff = std::exp (-1.0 / (0.3 * rate));
        meanSquare = 0.0;
        rmsDb.store (-90.0f);
    }

    void process (const float* x, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            meanSquare = coeff * meanSquare + (1.0 - coeff) * static_cast<double> (x[i]) * x[i];
        rmsDb.store (static_cast<float> (std::max (-90.0, 20.0 * std::log10 (std::sqrt (meanSquare) + 1e-12))));
    }
};
