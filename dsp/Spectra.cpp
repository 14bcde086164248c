/*
 * Turns a capture of an amp track and a DI track into averaged spectra and the measurements later
 * stages read. runLearnFrontEnd picks a power-of-two frame size and converts the requested band
 * into bins. It then lets FramePairs cut the capture into frames, keeps the frames where both
 * tracks carry energy, sums their auto and cross spectra and derives coherence. From the coherent
 * bins it takes band statistics, the delay-hold measure and a mid-band delay found by
 * searchAnalysisMids. Results go both into the returned LearnFrontEnd and the caller's
 * AnalysisResult; the stop flag is checked between the costly stages, and the closing predicates
 * read only a finished LearnFrontEnd.
 */
#include "Spectra.h"

#include "DelayHold.h"
#include "FramePairs.h"
#include "MidDelay.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace colvane
{
namespace
{
constexpr const char* kTooShort = "Capture too short: play a longer passage.";
constexpr const char* kNotEnoughSignal = "Not enough signal: both tracks must play during the capture.";

// Largest frame the analysis considers; far above what 192 kHz needs, it only keeps an
// absurd rate from overflowing the size.
constexpr long long kMaxFrame = 1LL << 24;

// Smallest power of two not below 0.68 fs, then halved while above 4096 and the capture
// is shorter than six frames. 0 for a rate that is not a positive finite number.
long long learnFrameSize (double fs, std::size_t n)
{
    // Written as ! (fs > 0.0) so that a NaN rate fails too; isfinite then rejects infinity.
    if (! (fs > 0.0) || ! std::isfinite (fs))
        return 0;
    long long size = 1;
    // At 48 kHz, 0.68 fs is 32640, so the doubling stops at 32768; kMaxFrame bounds the loop for
    // an enormous rate.
    while (static_cast<double> (size) < 0.68 * fs && size < kMaxFrame)
        size *= 2;
    // A capture of 100000 samples at 48 kHz halves once: 100000 < 196608 gives 16384, and 100000
    // is not below 98304, so 16384 stays. A size that starts above 4096 never drops below it,
    // however short the capture.
    while (size > 4096 && static_cast<double> (n) < 6.0 * static_cast<double> (size))
        size /= 2;
    return size;
}

// floor / ceil of a non-negative bin position, clamped into 0..limit before the cast.
int binAtMost (double x, int limit) { return x >= static_cast<double> (limit) ? limit : std::max (0, static_cast<int> (x)); }

// Sums Re(u e^{ia}) over the bins with a = 2 pi f tau and tau in ms: each weighted unit phasor is
// turned by the phase a delay tau gives at its frequency. At 500 Hz and 1 ms, a = pi, so that
// bin's term flips sign.
double signedScore (const std::vector<double>& ur, const std::vector<double>& ui,
                    const std::vector<double>& hz, double tauMs)
{
    double s = 0.0;
    for (std::size_t i = 0; i < ur.size(); ++i)
    {
        const double a = 2.0 * std::numbers::pi * hz[i] * tauMs / 1000.0;
        s += ur[i] * std::cos (a) - ui[i] * std::sin (a);
    }
    return s;
}

// The magnitude lets a polarity-inverted match, whose terms all sit near minus their weight, score
// as high as an upright one.
double absScore (const std::vector<double>& ur, const std::vector<double>& ui,
                 const std::vector<double>& hz, double tauMs)
{
    return std::abs (signedScore (ur, ui, hz, tauMs));
}
} // namespace

void BinSet::add (const Spectra& spectra, int k, double w)
{
    // The frequency is k fs / N: bin 14 at 48 kHz with N 32768 sits near 20.5 Hz. k must not
    // exceed spectra.topBin, the last index of cross.
    add (k, k * spectra.sampleRate / spectra.fftSize, spectra.cross[static_cast<std::size_t> (k)], w);
}

void BinSet::add (int k, double freqHz, std::complex<double> crossValue, double w)
{
    bin.push_back (k);
    hz.push_back (freqHz);
    cross.push_back (crossValue);
    weight.push_back (w);
}

void BinSet::clear()
{
    bin.clear();
    hz.clear();
    cross.clear();
    weight.clear();
}

void computeCoherence (const std::vector<double>& autoDi, const std::vector<double>& autoAmp,
                       const std::vector<std::complex<double>>& cross, int topBin,
                       std::vector<double>& raw, std::vector<double>& smooth)
{
    // autoDi, autoAmp and cross must also hold topBin + 1 entries; a topBin below 1 leaves both
    // outputs untouched.
    if (topBin < 1)
        return;
    for (int k = 1; k <= topBin; ++k)
    {
        const auto i = static_cast<std::size_t> (k);
        // The 1e-300 keeps a bin with no power in either track from dividing by zero: its
        // coherence comes out 0 rather than NaN.
        raw[i] = std::abs (cross[i]) / std::sqrt (autoDi[i] * autoAmp[i] + 1e-300);
    }
    const auto top = static_cast<std::size_t> (topBin);
    // Bin 1 has no left neighbour, so it counts itself twice; with topBin 1 the min picks raw[1]
    // again and smooth[1] equals raw[1].
    smooth[1] = (2.0 * raw[1] + raw[std::min<std::size_t> (2, top)]) / 3.0;
    for (std::size_t k = 2; k <= top; ++k)
        smooth[k] = (raw[k - 1] + raw[k] + raw[std::min (k + 1, top)]) / 3.0;
}

void selectMidBins (const std::vector<double>& autoDi, const std::vector<double>& autoAmp,
                    const std::vector<double>& smoothCoherence,
                    const std::vector<std::complex<double>>& cross, int topBin, int fftSize,
                    double sampleRate, double fLo, double coherenceMin, BinSet& out)
{
    out.clear();
    // Example: fLo 250 Hz with N 32768 at 48 kHz gives 170.67, rounded to bin 171.
    const double kLoD = std::round (fLo * fftSize / sampleRate);
    // Negated so that a start that is NaN or lies beyond topBin both return an empty set.
    if (! (kLoD <= static_cast<double> (topBin)))
        return;
    // Bin 0 is never selected, even when fLo rounds to 0.
    const int kLo = std::max (1, static_cast<int> (kLoD));

    // The power floors are relative to the strongest bin within kLo..topBin, not to the whole
    // spectrum.
    double maxDi = 0.0, maxAmp = 0.0;
    for (int k = kLo; k <= topBin; ++k)
    {
        const auto i = static_cast<std::size_t> (k);
        if (autoDi[i] > maxDi) maxDi = autoDi[i];
        if (autoAmp[i] > maxAmp) maxAmp = autoAmp[i];
    }
    for (int k = kLo; k <= topBin; ++k)
    {
        const auto i = static_cast<std::size_t> (k);
        if (smoothCoherence[i] >= coherenceMin && autoDi[i] >= 1e-4 * maxDi && autoAmp[i] >= 1e-4 * maxAmp)
            out.add (k, k * sampleRate / fftSize, cross[i], smoothCoherence[i]);
    }
}

AnalysisMids searchAnalysisMids (const BinSet& mids, double maxAdvanceMs, const AnalysisStop* stop)
{
    AnalysisMids found;
    const std::size_t m = mids.size();
    // Fewer than 12 bins returns the default: not known, delay 0.
    if (m < 12)
        return found;

    std::vector<double> ur (m), ui (m);
    double w = 0.0;
    for (std::size_t i = 0; i < m; ++i)
    {
        const double mag = std::abs (mids.cross[i]);
        // Each bin becomes its unit phasor scaled by its weight; a zero cross value leaves a zero
        // phasor, yet its weight still counts in w and lowers the strength.
        if (mag > 0.0)
        {
            ur[i] = mids.weight[i] * mids.cross[i].real() / mag;
            ui[i] = mids.weight[i] * mids.cross[i].imag() / mag;
        }
        w += mids.weight[i];
    }

    // No advance beyond 20 ms can be played; the cap keeps a nonsensical setting from
    // turning the scan (a sine and a cosine per bin and step) into minutes of work.
    const double range = std::min (maxAdvanceMs, 20.0);
    double best = 0.0, bestScore = 0.0;
    // Coarse scan in 0.02 ms steps; the 1e-9 keeps the last step despite rounding in the repeated
    // additions, so a 20 ms range takes 2001 scores. A negative maxAdvanceMs makes the loop empty
    // and best stays 0.
    for (double tau = -range; tau <= range + 1e-9; tau += 0.02)
    {
        if (stopRequested (stop))
            return found;
        const double s = absScore (ur, ui, mids.hz, tau);
        // Strict > keeps the earliest of equal scores; when every score is 0, best stays at 0.
        if (s > bestScore)
        {
            bestScore = s;
            best = tau;
        }
    }

    // Golden-section refinement of the absolute score within one coarse step either side of best:
    // each of the 40 steps keeps the part around the larger inner value and shrinks the interval
    // by g, ending near 4e-9 of its 0.04 ms width.
    constexpr double g = 0.6180339887498949;
    double a = best - 0.02, b = best + 0.02;
    double x1 = b - g * (b - a), x2 = a + g * (b - a);
    double y1 = absScore (ur, ui, mids.hz, x1), y2 = absScore (ur, ui, mids.hz, x2);
    for (int it = 0; it < 40; ++it)
    {
        if (y1 > y2)
        {
            b = x2; x2 = x1; y2 = y1;
            x1 = b - g * (b - a);
            y1 = absScore (ur, ui, mids.hz, x1);
        }
        else
        {
            a = x1; x1 = x2; y1 = y2;
            x2 = a + g * (b - a);
            y2 = absScore (ur, ui, mids.hz, x2);
        }
    }
    found.delayMs = 0.5 * (a + b);
    // The signed score at the refined delay gives the polarity.
    const double peak = signedScore (ur, ui, mids.hz, found.delayMs);
    // Each term is at most its weight, so strength lies in 0..1; known needs a quarter of the
    // total weight lined up.
    found.strength = w > 0.0 ? std::abs (peak) / w : 0.0;
    found.inverted = peak < 0.0;
    found.known = w > 0.0 && found.strength >= 0.25;
    return found;
}

LearnFrontEnd runLearnFrontEnd (const float* amp, const float* di, std::size_t n,
                                const AnalysisSettings& settings, AnalysisResult& result,
                                const AnalysisStop* stop)
{
    LearnFrontEnd fe;
    const double fs = settings.sampleRate;

    const long long frame = learnFrameSize (fs, n);
    // At least three frames of samples are needed; with a 32768 frame, fewer than 98304 samples
    // exit here and fe keeps its default outcome, tooShort.
    if (amp == nullptr || di == nullptr || frame < 2
        || static_cast<double> (n) < 3.0 * static_cast<double> (frame))
    {
        result.verdict = Verdict::messageOnly;
        result.message = kTooShort;
        return fe;
    }
    const int N = static_cast<int> (frame);
    fe.fftSize = N;

    // Band: the target limits (Sub, Bass) or widens (Wide) the top; NaN edges fall back
    // to the target's own limit rather than poisoning the bin arithmetic.
    const int topBin = binAtMost (std::floor (2500.0 * N / fs), N / 2 - 1);
    const double lo = settings.bandLo > 20.0 ? settings.bandLo : 20.0;
    double hi = 0.0;
    // A target value outside 0..2 is clamped before the switch; anything but sub and bass takes
    // the wide branch.
    switch (static_cast<Target> (std::clamp (static_cast<int> (settings.target), 0, 2)))
    {
        case Target::sub:  hi = settings.bandHi < 100.0 ? settings.bandHi : 100.0; break;
        case Target::bass: hi = settings.bandHi < 250.0 ? settings.bandHi : 250.0; break;
        default:           hi = settings.bandHi > 2000.0 ? settings.bandHi : 2000.0; break;
    }
    // At 48 kHz with N 32768, lo 20 Hz gives ceil (13.65) = 14. The limit topBin + 1 lets loBin
    // pass hiBin when lo lies above the analysed range, leaving the band loops below empty.
    const int loBin = std::max (1, binAtMost (std::ceil (lo * N / fs), topBin + 1));
    // The top edge stays at least 10 Hz above lo: the sub target with lo 20 gives max (30, 100) =
    // 100 Hz, floor (68.27) = bin 68.
    const int hiBin = binAtMost (std::floor (std::max (lo + 10.0, hi) * N / fs), topBin);
    fe.topBin = topBin;
    fe.loBin = loBin;
    fe.hiBin = hiBin;
    fe.requestedLo = lo;
    fe.requestedHi = hi;
    // The reported band is the one actually analysed, on bin frequencies: bins 14 to 68 are about
    // 20.5 to 99.6 Hz.
    result.bandLo = loBin * fs / N;
    result.bandHi = hiBin * fs / N;

    // Frames and their band energies; a frame with a NaN or infinite sample never counts.
    FramePairs framed (amp, di, n, N, topBin, loBin, hiBin, FramePairs::defaultKeepBudget, stop);
    if (stopRequested (stop))
        return fe;
    fe.hop = framed.hop();
    fe.frames = framed.frameCount();
    const auto& eDi = framed.diEnergy();
    const auto& eAmp = framed.ampEnergy();
    double maxDi = 0.0, maxAmp = 0.0;
    // Frames with a non-finite energy are skipped here, so they cannot raise the maxima the 1e-4
    // floors below are taken from.
    for (std::size_t f = 0; f < fe.frames; ++f)
    {
        if (std::isfinite (eDi[f]) && std::isfinite (eAmp[f]))
        {
            maxDi = std::max (maxDi, eDi[f]);
            maxAmp = std::max (maxAmp, eAmp[f]);
        }
    }
    std::vector<unsigned char> active (fe.frames, 0);
    // With no real energy in either track, no frame is active and the next check exits.
    if (maxDi > 1e-12 && maxAmp > 1e-12)
    {
        for (std::size_t f = 0; f < fe.frames; ++f)
        {
            if (std::isfinite (eDi[f]) && std::isfinite (eAmp[f])
                && eDi[f] >= 1e-4 * maxDi && eAmp[f] >= 1e-4 * maxAmp)
            {
                active[f] = 1;
                fe.activeFrameIndex.push_back (f);
            }
        }
    }
    result.activeFrames = static_cast<int> (fe.activeFrameIndex.size());
    // Below four active frames the outcome is notEnoughSignal, with the band and the active-frame
    // count already written into result.
    if (fe.activeFrameIndex.size() < 4)
    {
        fe.outcome = LearnFrontEnd::Outcome::notEnoughSignal;
        result.verdict = Verdict::messageOnly;
        result.message = kNotEnoughSignal;
        return fe;
    }

    Spectra& sp = fe.spectra;
    const auto bins = static_cast<std::size_t> (topBin + 1);
    sp.fftSize = N;
    sp.topBin = topBin;
    sp.sampleRate = fs;
    sp.autoDi.assign (bins, 0.0);
    sp.autoAmp.assign (bins, 0.0);
    sp.cross.assign (bins, {});
    sp.rawCoherence.assign (bins, 0.0);
    sp.smoothCoherence.assign (bins, 0.0);
    framed.accumulate (active, sp.autoDi, sp.autoAmp, sp.cross, true);
    if (stopRequested (stop))
        return fe;
    computeCoherence (sp.autoDi, sp.autoAmp, sp.cross, topBin, sp.rawCoherence, sp.smoothCoherence);

    // Useful bins: coherent band bins with signal in both tracks.
    double maxDiB = 0.0, maxAmpB = 0.0;
    // Unlike selectMidBins, these power floors use maxima over the requested band only.
    for (int k = loBin; k <= hiBin; ++k)
    {
        maxDiB = std::max (maxDiB, sp.autoDi[static_cast<std::size_t> (k)]);
        maxAmpB = std::max (maxAmpB, sp.autoAmp[static_cast<std::size_t> (k)]);
    }
    double playingDi = 0.0, usefulDi = 0.0, stronglyDi = 0.0;
    for (int k = loBin; k <= hiBin; ++k)
    {
        const auto i = static_cast<std::size_t> (k);
        // playingDi is the DI energy of the bins where both tracks carry signal; usefulDi and
        // stronglyDi are parts of it, so both shares lie in 0..1.
        if (sp.autoDi[i] >= 1e-4 * maxDiB && sp.autoAmp[i] >= 1e-4 * maxAmpB)
        {
            playingDi += sp.autoDi[i];
            if (sp.smoothCoherence[i] >= settings.coherenceMin)
            {
                usefulDi += sp.autoDi[i];
                fe.useful.add (sp, k, 1.0);
            }
            if (sp.smoothCoherence[i] >= kStrongCoherence)
                stronglyDi += sp.autoDi[i];
        }
    }
    fe.coherentShare = playingDi > 0.0 ? usefulDi / playingDi : 0.0;
    fe.stronglyCoherentShare = playingDi > 0.0 ? stronglyDi / playingDi : 0.0;
    if (! fe.useful.empty())
    {
        // useful is filled in ascending bin order, so front and back are its lowest and highest
        // frequencies.
        result.usefulLo = fe.useful.hz.front();
        result.usefulHi = fe.useful.hz.back();
    }

    // Band statistics: DI-weighted coherence, and the level of the plain sum with both
    // tracks normalised to unit energy (4 -> 6.02 dB identical, 2 -> 3.01 dB unrelated).
    double sumDi = 0.0, sumAmp = 0.0, sumDiCoh = 0.0, sumReCross = 0.0;
    for (int k = loBin; k <= hiBin; ++k)
    {
        const auto i = static_cast<std::size_t> (k);
        sumDi += sp.autoDi[i];
        sumAmp += sp.autoAmp[i];
        sumDiCoh += sp.autoDi[i] * sp.rawCoherence[i];
        sumReCross += sp.cross[i].real();
    }
    result.coh = sumDi > 0.0 ? sumDiCoh / sumDi : 0.0;
    result.source = result.coh >= 0.9 ? 1 : 2;
    // rho0 near -1, identical tracks with one inverted, makes 2 + 2 rho0 near 0, which the max
    // clamps to 0.001, that is -30 dB.
    const double rho0 = sumReCross / std::sqrt (sumDi * sumAmp + 1e-300);
    result.rawGain = 10.0 * std::log10 (std::max (0.001, 2.0 + 2.0 * rho0));

    // The delay hold needs at least six useful bins; otherwise delayHold stays -1.
    if (fe.useful.size() >= 6)
    {
        const auto frameCross = framed.crossAt (fe.activeFrameIndex, fe.useful.bin);
        fe.delayHold = delayHold (fe.activeFrameIndex, fe.useful.bin, sp.sampleRate / sp.fftSize, frameCross, stop);
    }
    framed.release();
    if (stopRequested (stop))
        return fe;

    if (fe.useful.size() < 6)
    {
        fe.outcome = LearnFrontEnd::Outcome::noRelation;
        result.verdict = Verdict::noRelation;
        result.confidence = 0.0;
        result.message = kNoRelationMessage;
        return fe;
    }

    // Mids: from 250 Hz, or from 150 Hz when that leaves too few bins.
    selectMidBins (sp.autoDi, sp.autoAmp, sp.smoothCoherence, sp.cross, topBin, N, fs, 250.0,
                   settings.coherenceMin, fe.mids);
    // 12 bins is the least searchAnalysisMids accepts, so a shorter set from 250 Hz is replaced by
    // one from 150 Hz.
    if (fe.mids.size() < 12)
        selectMidBins (sp.autoDi, sp.autoAmp, sp.smoothCoherence, sp.cross, topBin, N, fs, 150.0,
                       settings.coherenceMin, fe.mids);
    const AnalysisMids mids = searchAnalysisMids (fe.mids, settings.maxAdvanceMs, stop);
    fe.midStrength = mids.strength;
    fe.midKnown = mids.known;
    fe.midInverted = mids.inverted;
    result.midKnown = mids.known;
    result.midDelay = mids.delayMs;

    fe.outcome = LearnFrontEnd::Outcome::ready;
    return fe;
}

bool bandRelated (const LearnFrontEnd& front)
{
    return front.coherentShare >= kLeastCoherentShare || front.stronglyCoherentShare >= kLeastStronglyCoherentShare;
}

bool midsAgree (const LearnFrontEnd& front)
{
    // The strength required depends on the mid bins through effectiveBinCount.
    return front.midKnown && front.midStrength >= midPeakThreshold (effectiveBinCount (front.mids));
}

bool delayHolds (const LearnFrontEnd& front) { return front.delayHold >= kLeastDelayHold; }

// The -1 left when the delay hold could not be measured fails the >= 0 test, so it counts as
// neither holding nor wandering.
bool delayWanders (const LearnFrontEnd& front) { return front.delayHold >= 0.0 && front.delayHold < kLeastDelayHold; }

bool relatedByTheirDelay (const LearnFrontEnd& front)
{
    // All three tests must pass: a firm delay, an accepted mids peak and a wide enough mid band.
    return front.delayHold >= kRelatingDelayHold && midsAgree (front)
           && effectiveBinCount (front.mids) >= kRelatingMidBins;
}
} // namespace colvane
