#include "MidDelay.h"

#include "FramePairs.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace colvane
{
namespace
{
constexpr long long kMaxFrame = 1LL << 24;

// Longest window a peak search accepts: a million 0.04 ms steps, 40 s, far beyond any
// delay the system measures (the score repeats every frame length anyway); it keeps a
// nonsensical window from stalling the caller.
constexpr double kMaxWindowMs = 40000.0;
constexpr double kMaxAbsMs = 1.0e6;

// Smallest power of two >= 0.68 fs, shortened (never below 1024) until the stretch holds
// three frames. 0 for a rate that is not a positive finite number.
long long midFrameSize (double fs, std::size_t n)
{
    if (! (fs > 0.0) || ! std::isfinite (fs))
        return 0;
    long long size = 1;
    while (static_cast<double> (size) < 0.68 * fs && size < kMaxFrame)
        size *= 2;
    while (size > 1024 && static_cast<double> (n) < 3.0 * static_cast<double> (size))
        size /= 2;
    return size;
}

int rankSign (int sign) { return sign > 0 ? 1 : (sign < 0 ? -1 : 0); }

double ranked (double r, int sgn) { return sgn == 0 ? std::abs (r) : sgn * r; }

struct Phasors
{
    std::vector<double> ur, ui, twoPiHz;
};

// R(tau) = Re sum u_i e^{+i 2 pi f_i tau / 1000}, every term from its own sine and cosine.
double score (const Phasors& p, double tauMs)
{
    double r = 0.0;
    for (std::size_t i = 0; i < p.ur.size(); ++i)
    {
        const double a = p.twoPiHz[i] * tauMs / 1000.0;
        r += p.ur[i] * std::cos (a) - p.ui[i] * std::sin (a);
    }
    return r;
}
} // namespace

MidSpec buildMidSpec (const float* a, const float* b, std::size_t n, double sampleRate, double coherenceMin,
                      const AnalysisStop* stop)
{
    MidSpec spec;
    const long long frame = midFrameSize (sampleRate, n);
    if (a == nullptr || b == nullptr || frame < 2 || static_cast<double> (n) < 3.0 * static_cast<double> (frame))
        return spec;
    const int N = static_cast<int> (frame);
    const double fs = sampleRate;

    // Checked before framing: a rate too low for the band has nothing to measure.
    const double topD = std::floor (2500.0 * N / fs);
    const int topBin = topD >= N / 2 - 1 ? N / 2 - 1 : static_cast<int> (topD);
    const int loBin = std::max (1, static_cast<int> (std::min (std::round (150.0 * N / fs), 1.0e9)));
    if (topBin <= loBin + 12)
        return spec;

    FramePairs framed (a, b, n, N, topBin, loBin, topBin, FramePairs::defaultKeepBudget, stop);
    if (stopRequested (stop))
        return spec;
    const auto& eA = framed.ampEnergy();
    const auto& eB = framed.diEnergy();
    double maxA = 0.0, maxB = 0.0;
    for (std::size_t f = 0; f < framed.frameCount(); ++f)
    {
        if (std::isfinite (eA[f]) && std::isfinite (eB[f]))
        {
            maxA = std::max (maxA, eA[f]);
            maxB = std::max (maxB, eB[f]);
        }
    }
    if (! (maxA >= 1e-12) || ! (maxB >= 1e-12))
        return spec;

    std::vector<unsigned char> active (framed.frameCount(), 0);
    int activeCount = 0;
    for (std::size_t f = 0; f < framed.frameCount(); ++f)
    {
        if (std::isfinite (eA[f]) && std::isfinite (eB[f]) && eA[f] >= 1e-4 * maxA && eB[f] >= 1e-4 * maxB)
        {
            active[f] = 1;
            ++activeCount;
        }
    }
    if (activeCount < 3)
        return spec;

    const auto bins = static_cast<std::size_t> (topBin + 1);
    spec.autoB.assign (bins, 0.0);
    spec.autoA.assign (bins, 0.0);
    spec.cross.assign (bins, {});
    spec.smoothCoherence.assign (bins + 1, 0.0);
    framed.accumulate (active, spec.autoB, spec.autoA, spec.cross);
    if (stopRequested (stop))
        return spec;

    std::vector<double> raw (bins, 0.0);
    computeCoherence (spec.autoB, spec.autoA, spec.cross, topBin, raw, spec.smoothCoherence);

    selectMidBins (spec.autoB, spec.autoA, spec.smoothCoherence, spec.cross, topBin, N, fs, 250.0,
                   coherenceMin, spec.mids);
    if (spec.mids.size() < 12)
        selectMidBins (spec.autoB, spec.autoA, spec.smoothCoherence, spec.cross, topBin, N, fs, 150.0,
                       coherenceMin, spec.mids);

    spec.effectiveBins = effectiveBinCount (spec.mids);
    spec.ok = true;
    spec.fftSize = N;
    spec.topBin = topBin;
    spec.sampleRate = fs;
    return spec;
}

double effectiveBinCount (const BinSet& bins)
{
    double sw = 0.0, sw2 = 0.0;
    for (double w : bins.weight)
    {
        sw += w;
        sw2 += w * w;
    }
    return sw2 > 0.0 ? sw * sw / sw2 : 0.0;
}

double midPeakThreshold (double effectiveBins) { return std::max (4.0 / std::sqrt (effectiveBins), 0.3); }

PhatPeak phatPeak (const BinSet& bins, double lo, double hi, int sign)
{
    PhatPeak peak;
    const std::size_t m = bins.size();
    if (m < 12)
        return peak;

    Phasors all;
    all.ur.resize (m);
    all.ui.resize (m);
    all.twoPiHz.resize (m);
    double w = 0.0;
    for (std::size_t i = 0; i < m; ++i)
    {
        const double mag = std::hypot (bins.cross[i].real(), bins.cross[i].imag());
        if (mag > 0.0)
        {
            all.ur[i] = bins.weight[i] * bins.cross[i].real() / mag;
            all.ui[i] = bins.weight[i] * bins.cross[i].imag() / mag;
        }
        all.twoPiHz[i] = 2.0 * std::numbers::pi * bins.hz[i];
        w += bins.weight[i];
    }
    if (! (w > 0.0))
        return peak;
    if (! (lo <= hi) || ! (hi - lo <= kMaxWindowMs) || ! (std::abs (lo) <= kMaxAbsMs) || ! (std::abs (hi) <= kMaxAbsMs))
        return peak;

    const int sgn = rankSign (sign);

    // Coarse scan on every s-th bin, phasors advanced by one complex product per step and
    // re-synchronised from sine and cosine every 64 steps to bound the drift.
    const std::size_t stride = std::max<std::size_t> (1, m / 300);
    const std::size_t mc = (m + stride - 1) / stride;
    std::vector<double> cr (mc), ci (mc), f (mc), pr (mc), pi (mc), sr (mc), si (mc);
    for (std::size_t j = 0; j < mc; ++j)
    {
        const std::size_t i = j * stride;
        cr[j] = all.ur[i];
        ci[j] = all.ui[i];
        f[j] = all.twoPiHz[i] / 1000.0;
        sr[j] = std::cos (f[j] * 0.04);
        si[j] = std::sin (f[j] * 0.04);
    }
    auto setPhasors = [&] (double tau)
    {
        for (std::size_t j = 0; j < mc; ++j)
        {
            pr[j] = std::cos (f[j] * tau);
            pi[j] = std::sin (f[j] * tau);
        }
    };

    setPhasors (lo);
    double bestValue = -1e300, best = lo;
    double tau = lo;
    for (long k = 0; tau <= hi + 1e-9; ++k)
    {
        if (k % 64 == 63)
            setPhasors (tau);
        double r = 0.0;
        for (std::size_t j = 0; j < mc; ++j)
            r += cr[j] * pr[j] - ci[j] * pi[j];
        const double v = ranked (r, sgn);
        if (v > bestValue)
        {
            bestValue = v;
            best = tau;
        }
        for (std::size_t j = 0; j < mc; ++j)
        {
            const double nr = pr[j] * sr[j] - pi[j] * si[j];
            const double ni = pr[j] * si[j] + pi[j] * sr[j];
            pr[j] = nr;
            pi[j] = ni;
        }
        tau += 0.04;
    }

    // Golden section on all bins, kept inside the window; ties discard the lower part.
    constexpr double g = 0.6180339887498949;
    double a = std::max (best - 0.04, lo), b = std::min (best + 0.04, hi);
    double x1 = b - g * (b - a), x2 = a + g * (b - a);
    double y1 = ranked (score (all, x1), sgn), y2 = ranked (score (all, x2), sgn);
    for (int it = 0; it < 40; ++it)
    {
        if (y1 > y2)
        {
            b = x2; x2 = x1; y2 = y1;
            x1 = b - g * (b - a);
            y1 = ranked (score (all, x1), sgn);
        }
        else
        {
            a = x1; x1 = x2; y1 = y2;
            x2 = a + g * (b - a);
            y2 = ranked (score (all, x2), sgn);
        }
    }

    peak.delayMs = 0.5 * (a + b);
    peak.peakValue = score (all, peak.delayMs);
    peak.strength = ranked (peak.peakValue, sgn) / w;
    peak.found = true;
    return peak;
}

MidDelayEstimate estimateMidDelay (const float* amp, const float* di, std::size_t n, double sampleRate,
                                   double coherenceMin, double halfMs, double centreMs, int sign,
                                   const AnalysisStop* stop)
{
    MidDelayEstimate estimate;
    const MidSpec spec = buildMidSpec (amp, di, n, sampleRate, coherenceMin, stop);
    if (! spec.ok || ! (spec.effectiveBins >= 30.0))
        return estimate;

    const double lo = centreMs - halfMs, hi = centreMs + halfMs;
    const PhatPeak peak = phatPeak (spec.mids, lo, hi, sign);
    if (! (peak.found && peak.strength >= midPeakThreshold (spec.effectiveBins)))
        return estimate;

    // With the polarity imposed, the best the window offers may be a side lobe of a peak of
    // the other polarity: over a flat 250..2500 Hz band that lobe reaches 0.349 of the main
    // peak, above the 0.3 floor, 0.29 ms away. The stretch then contradicts the polarity.
    if (rankSign (sign) != 0)
    {
        const PhatPeak free = phatPeak (spec.mids, lo, hi, 0);
        if (free.found && rankSign (sign) * free.peakValue < 0.0)
            return estimate;
    }
    {
        estimate.known = true;
        estimate.delayMs = peak.delayMs;
        estimate.strength = peak.strength;
        estimate.inverted = peak.peakValue < 0.0;
    }
    return estimate;
}
} // namespace colvane
