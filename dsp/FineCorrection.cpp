/*
 * Builds the Fine mode's FIR. runFinePath marks the front end's useful bins in a mask, takes a
 * centre tap from the latency through fineCentre, and lets chooseFineDesign settle the polarity,
 * either from the measured mids or by fineDesignScore. For latencies under 39 ms it designs once
 * more at 40 ms, only to report that design's gain. The kept design's taps, centre and polarity,
 * plus the mids advance from fineAdvanceMs, fill the Correction. fineReachMs reuses fineCentre and
 * the FIR's fade length.
 */
#include "FineCorrection.h"

#include "CorrectionGain.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace colvane
{
namespace
{
using cd = std::complex<double>;

// llround rounds halves away from zero: 2.5 gives 3, -2.5 gives -3.
long long roundHalfAway (double x) { return static_cast<long long> (std::llround (x)); }
} // namespace

int fineCentre (double latencyMs, double sampleRate, int firMargin)
{
    // A rate that is not a positive number falls back to 48000, and higher rates are capped at
    // kHighestFineRate.
    const double fs = (std::isfinite (sampleRate) && sampleRate > 0.0) ? std::min (sampleRate, kHighestFineRate) : 48000.0;
    const double latency = std::isfinite (latencyMs) ? std::clamp (latencyMs, 0.0, 100.0) : 0.0;
    // The centre tops out at 100 ms of samples and never goes below 64.
    const long long most = std::max (64LL, roundHalfAway (0.1 * fs));
    // Example: 10 ms at 48000 Hz with margin 32 gives 480 - 32 = 448, inside 64..4800.
    const long long centre = roundHalfAway (latency * 0.001 * fs) - static_cast<long long> (firMargin);
    return static_cast<int> (std::clamp (centre, 64LL, most));
}

double fineReachMs (double latencyMs, double sampleRate, int firMargin)
{
    if (! (std::isfinite (sampleRate) && sampleRate > 0.0))
        return 0.0;
    const double fs = std::min (sampleRate, kHighestFineRate);
    const long long centre = fineCentre (latencyMs, fs, firMargin);
    // The centre less the fade at the FIR's far end. Example: centre 448 gives 897 taps and a fade
    // of 179, so the reach is 269 samples, about 5.6 ms at 48000 Hz.
    return static_cast<double> (std::max (0LL, centre - fineFadeTaps (2 * centre + 1))) * 1000.0 / fs;
}

double fineDesignScore (const Spectra& sp, const std::vector<cd>& response, int loBin, double coherenceMin)
{
    // last is held inside every vector read. When any of them is empty, last is -1 and the score
    // stays 0.
    const long long last = std::min ({ static_cast<long long> (sp.topBin), static_cast<long long> (response.size()) - 1,
                                       static_cast<long long> (sp.cross.size()) - 1,
                                       static_cast<long long> (sp.smoothCoherence.size()) - 1 });
    double score = 0.0;
    for (long long k = std::max (loBin, 0); k <= last; ++k)
    {
        const auto i = static_cast<std::size_t> (k);
        // Re(H S) is the cross term of the corrected sum. It is largest when the response turns
        // the amp's phase onto the DI's.
        if (sp.smoothCoherence[i] >= coherenceMin)
            score += (response[i] * sp.cross[i]).real();
    }
    return score;
}

double fineAdvanceMs (const std::vector<cd>& response, int fftSize, double sampleRate, int topBin)
{
    if (fftSize <= 0 || ! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return 0.0;
    const long long top = std::min<long long> (topBin, static_cast<long long> (response.size()) - 1);
    // Example: fftSize 8192 at 48000 Hz gives kA 51 (about 300 Hz) and kB 171 (about 1000 Hz).
    const long long kA = std::max (1LL, roundHalfAway (300.0 * fftSize / sampleRate));
    const long long kB = std::min (top, roundHalfAway (1000.0 * fftSize / sampleRate));
    if (kA >= kB)
        return 0.0;
    double sum = 0.0;
    for (long long k = kA; k < kB; ++k)
        sum += std::arg (std::conj (response[static_cast<std::size_t> (k)]) * response[static_cast<std::size_t> (k + 1)]);
    // The mean step per bin times fftSize / (2 pi fs), in ms. Example: 0.01 rad per bin at 8192
    // points and 48000 Hz gives about 0.27 ms.
    const double advance = sum / static_cast<double> (kB - kA) * fftSize / (2.0 * std::numbers::pi * sampleRate) * 1000.0;
    return std::isfinite (advance) ? advance : 0.0;
}

FineChoice chooseFineDesign (const Spectra& sp, const std::vector<unsigned char>& mask, int lo, int hi,
                             int centre, int loBin, double coherenceMin, int polarity,
                             const AnalysisStop* stop)
{
    FineChoice kept;
    // With the polarity known there is one design and no comparison.
    if (polarity != 0)
    {
        kept.design = designFir (sp, mask, lo, hi, centre, polarity < 0);
        kept.score = fineDesignScore (sp, kept.design.response, loBin, coherenceMin);
        return kept;
    }
    // The non-inverted design goes first, and only a strictly higher score replaces it, so equal
    // scores keep it.
    for (const bool invert : { false, true })
    {
        // Checked before each design, since each one is a full FIR design.
        if (stopRequested (stop))
            return kept;
        FirDesign d = designFir (sp, mask, lo, hi, centre, invert);
        const double score = fineDesignScore (sp, d.response, loBin, coherenceMin);
        if (score > kept.score)
        {
            kept.design = std::move (d);
            kept.score = score;
        }
    }
    // Scores that are not numbers never win; the non-inverted design stands in.
    if (kept.design.taps.empty())
        kept.design = designFir (sp, mask, lo, hi, centre, false);
    return kept;
}

FinePath runFinePath (const LearnFrontEnd& front, const AnalysisSettings& settings, const AnalysisStop* stop)
{
    FinePath path;
    const Spectra& sp = front.spectra;
    const double fs = sp.sampleRate;

    // Two slots past topBin, all zero except the useful bins; useful bins outside the mask are
    // skipped.
    std::vector<unsigned char> mask (static_cast<std::size_t> (std::max (sp.topBin, 0) + 2), 0);
    for (int k : front.useful.bin)
        if (k >= 0 && static_cast<std::size_t> (k) < mask.size())
            mask[static_cast<std::size_t> (k)] = 1;
    // With no useful bins, lo 1 and hi 0 cross, which the target treats as nothing to match: a
    // plain delay.
    const int lo = front.useful.empty() ? 1 : front.useful.bin.front();
    const int hi = front.useful.empty() ? 0 : front.useful.bin.back();

    // Both designs target the same phase in the band; they differ only in the skirts,
    // where there may be too little energy or coherence for a score to mean anything.
    // The measured mids say how the amp was recorded above the band.
    const int polarity = front.midKnown ? (front.midInverted ? -1 : 1) : 0;
    const int centre = fineCentre (settings.latencyMs, fs, settings.firMargin);
    FineChoice kept = chooseFineDesign (sp, mask, lo, hi, centre, front.loBin, settings.coherenceMin, polarity, stop);

    // What the longer latency would give; its designs go no further than this figure.
    if (settings.latencyMs < 39.0 && ! stopRequested (stop))
    {
        const int centre40 = fineCentre (40.0, fs, settings.firMargin);
        const FineChoice long40 = chooseFineDesign (sp, mask, lo, hi, centre40, front.loBin, settings.coherenceMin, polarity, stop);
        // Of the 40 ms design only this gain is kept; its taps are not used.
        path.longGain = correctionGainDb (sp, long40.design.response, front.loBin, front.hiBin);
    }

    Correction& c = path.correction;
    c.fine = true;
    c.centre = kept.design.centre;
    c.invert = kept.design.invert;
    // The advance is measured on the kept response before that response is moved out below.
    c.advance = fineAdvanceMs (kept.design.response, sp.fftSize, fs, sp.topBin);
    c.taps = std::move (kept.design.taps);
    path.response = std::move (kept.design.response);
    path.score = kept.score;
    return path;
}
} // namespace colvane
