/*
 * Turns the raw LEARN parameters and the corrector in force into a complete AnalysisSettings.
 * correctorAt() gets the latency in samples from PhaseCorrector, so the advance limit is derived
 * from the same whole samples the corrector delays by.
 */
#include "LearnSettings.h"

#include "PhaseCorrector.h"

#include <algorithm>

namespace colvane
{
CorrectorInForce correctorAt (double sampleRate, LatencyChoice latency) noexcept
{
    return { sampleRate, latency, PhaseCorrector::latencySamples (sampleRate, latencyMs (latency)) };
}

// The advance is capped at 20 ms. For example, 960 samples at 48 kHz gives (960 - 18) x 1000 /
// 48000 = 19.625 ms.
AnalysisSettings learnSettings (const LearnParameters& p, const CorrectorInForce& corrector) noexcept
{
    AnalysisSettings s;
    s.sampleRate = corrector.sampleRate;
    s.bandLo = static_cast<double> (p.bandLo);
    s.bandHi = static_cast<double> (p.bandHi);
    s.target = choiceOf<Target> (p.target);
    s.corrMode = choiceOf<CorrectionMode> (p.corrMode);
    s.coherenceMin = static_cast<double> (p.coherence);
    s.confidenceMin = static_cast<double> (p.confMin);
    // The difference in whole samples, then the time: the reserve never rounds away.
    s.maxAdvanceMs = std::min (20.0, static_cast<double> (corrector.latencySamples - kAdvanceReserveSamples) * 1000.0
                                         / corrector.sampleRate);
    s.rotationLimit = static_cast<double> (p.rotMax);
    s.midWindowMs = 1.0;
    s.latencyMs = latencyMs (corrector.latency);
    s.firMargin = 128;
    s.minGainDb = 0.05;
    return s;
}
} // namespace colvane
