/*
 * Holds the wording of LEARN's verdicts and the figures behind them. The number formatters go
 * through to_chars, so no locale is involved, and they print a non-finite value as 0. driftTest()
 * estimates the mid delay on the first, last and middle thirds of a capture, and accepts drift
 * only when the three lie near a line. levelMatch() compares the energy of DI + amp before and
 * after the correction. gainCurve() sweeps a pure time shift over the corrected response.
 */
#include "LearnVerdict.h"

#include "CorrectionGain.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <numbers>

namespace colvane
{
namespace
{
double finiteOrZero (double v) { return std::isfinite (v) ? v : 0.0; }

// Long enough for any double in fixed notation (309 digits and six decimals).
constexpr std::size_t kFixedBuffer = 400;
} // namespace

// decimals is clamped to 0..17. For example, 3.14159 with 2 gives "3.14". A conversion failure
// falls back to "0".
std::string fixedDecimals (double value, int decimals)
{
    char buf[kFixedBuffer];
    const auto r = std::to_chars (buf, buf + sizeof (buf), finiteOrZero (value), std::chars_format::fixed,
                                  std::clamp (decimals, 0, 17));
    return r.ec == std::errc {} ? std::string (buf, r.ptr) : std::string ("0");
}

// The text is cut, not rounded, and the sign and the integer digits count toward count. With 4,
// 0.123456 gives "0.12" and 1234.5 gives "1234".
std::string sixDecimalLead (double value, int count)
{
    const std::string text = fixedDecimals (value, 6);
    return text.substr (0, static_cast<std::size_t> (std::max (0, count)));
}

// A leading '+' is added unless the text already starts with '-'. For example, 3.26 gives "+3.3".
std::string signedTenths (double value)
{
    const std::string text = fixedDecimals (value, 1);
    return text.front() == '-' ? text : "+" + text;
}

// Values that are not finite, or beyond long's range, print as "0" rather than reaching lround.
// Otherwise halves round away from zero, so 2.5 gives "3".
std::string roundedInteger (double value)
{
    if (! std::isfinite (value) || std::abs (value) >= static_cast<double> (LONG_MAX))
        return "0";
    char buf[32];
    const auto r = std::to_chars (buf, buf + sizeof (buf), std::lround (value));
    return std::string (buf, r.ptr);
}

// The middle third must lie near the line from the first to the last: |b - (a + c) / 2| <= 0.35 |c
// - a| + 0.02. For a = 1.0, c = 1.2 and b = 1.15, the gap is 0.05 against a limit of 0.09, so the
// drift is 0.2 ms. Over 20 s that is a rate of 0.01 ms/s.
DriftFinding driftFromThirds (const MidDelayEstimate& first, const MidDelayEstimate& middle,
                              const MidDelayEstimate& last, double spanSec)
{
    DriftFinding d;
    if (! (first.known && middle.known && last.known) || ! (spanSec > 0.0))
        return d;
    const double a = first.delayMs, b = middle.delayMs, c = last.delayMs;
    if (! (std::abs (b - 0.5 * (a + c)) <= 0.35 * std::abs (c - a) + 0.02))
        return d;
    d.known = true;
    d.drift = c - a;
    d.spanSec = spanSec;
    d.rate = d.drift / spanSec;
    return d;
}

// The capture must be at least 9 s long, so that each third has 3 s. The span runs from the first
// third's start to the last third's start. For 30 s at 48 kHz, that is 20 s.
DriftFinding driftTest (const float* amp, const float* di, std::size_t n, const AnalysisSettings& s,
                        const AnalysisStop* stop)
{
    const double fs = s.sampleRate;
    if (amp == nullptr || di == nullptr || ! (fs > 0.0) || ! std::isfinite (fs)
        || static_cast<double> (n) < 9.0 * fs)
        return {};
    const std::size_t third = n / 3;
    const auto estimate = [&] (std::size_t offset)
    {
        return estimateMidDelay (amp + offset, di + offset, third, fs, s.coherenceMin, s.maxAdvanceMs, 0.0, 0, stop);
    };
    // First, last, middle: a straight line needs all three, so an unknown end saves the rest.
    const MidDelayEstimate first = estimate (0);
    if (! first.known)
        return {};
    const MidDelayEstimate last = estimate (n - third);
    if (! last.known)
        return {};
    const MidDelayEstimate middle = estimate (third);
    return driftFromThirds (first, middle, last, static_cast<double> (n - third) / fs);
}

std::string confidenceTooLowMessage (double confidence)
{
    return "Confidence too low (" + sixDecimalLead (confidence, 4)
           + "): tracks unrelated, amp too distorted or passage too short. Nothing applied.";
}

std::string alreadyInPhaseMessage (double bestGainDb)
{
    return "Already in phase: the best correction would gain only "
           + sixDecimalLead (std::max (finiteOrZero (bestGainDb), 0.0), 4) + " dB. Nothing applied.";
}

std::string alignedMessage (double gainDb, double bandLoHz, double bandHiHz)
{
    return "Aligned: " + signedTenths (gainDb) + " dB between " + roundedInteger (bandLoHz) + " and "
           + roundedInteger (bandHiHz) + " Hz.";
}

std::string beyondReachMessage (double delayMs)
{
    // "About": the figure is rounded to the tenth it shows, not cut there.
    const double about = std::round (std::abs (finiteOrZero (delayMs)) * 10.0) / 10.0;
    return std::string (kBeyondReachLead) + ": the amp seems about " + sixDecimalLead (about, 4)
           + (delayMs >= 0.0 ? " ms late" : " ms early")
           + ", more than LEARN can correct. Line the tracks up in the session first. Nothing applied.";
}

// A mode outside 0..3 takes the nearest end's name. The closing advice depends on which of the two
// reach flags are set.
std::string beyondModeReachMessage (double delayMs, const ModeReach& reach)
{
    static constexpr const char* modeNames[] = { "Delay", "+ Polarity", "+ Rotation", "Fine" };
    const int mode = std::clamp (static_cast<int> (reach.mode), 0, 3);
    const double about = std::round (std::abs (finiteOrZero (delayMs)) * 10.0) / 10.0;
    std::string text = std::string (kBeyondReachLead) + (reach.lowEnd ? ": the amp's low end lines up about " : ": the amp seems about ")
                       + sixDecimalLead (about, 4)
                       + (delayMs >= 0.0 ? " ms late" : " ms early") + ", more than the " + modeNames[mode]
                       + " mode reaches at a " + roundedInteger (reach.latencyMs) + " ms latency. ";
    if (reach.longerLatencyReaches && reach.delayModeReaches)
        text += "A latency of 40 ms or the Delay mode reaches it, or line the tracks up in the session.";
    else if (reach.longerLatencyReaches)
        text += "A latency of 40 ms reaches it, or line the tracks up in the session.";
    else if (reach.delayModeReaches)
        text += "The Delay mode reaches it, or line the tracks up in the session.";
    else
        text += "Line the tracks up in the session first.";
    return text + " Nothing applied.";
}

// Both beyond-reach messages begin with kBeyondReachLead. rfind(..., 0) only tests for that
// prefix.
bool refusedForReach (const AnalysisResult& result)
{
    return result.verdict == Verdict::noRelation && result.message.rfind (kBeyondReachLead, 0) == 0;
}

// Notes are added only to inPhase and aligned verdicts. The fine mode suggests 40 ms when it would
// gain over 0.5 dB more. Other modes warn when the delay moves the mids by more than 2 ms. The
// drift rate is in ms per s, so x 1000 gives ppm: 0.01 ms/s is 10 ppm.
std::string verdictNotes (const NoteInputs& in)
{
    std::string notes;
    if (in.verdict != Verdict::inPhase && in.verdict != Verdict::aligned)
        return notes;
    if (in.fine)
    {
        if (in.verdict == Verdict::aligned && in.longGain > in.gain + 0.5)
            notes += " A latency of 40 ms would give " + signedTenths (in.longGain) + " dB.";
    }
    else if (in.midKnown && in.verdict == Verdict::aligned && std::abs (in.midShift) > 2.0)
    {
        notes += " Warning: the delay moves the mids by " + sixDecimalLead (std::abs (in.midShift), 4)
                 + " ms (flam risk): use the fine mode.";
    }
    if (in.driftKnown && std::abs (in.drift) > 0.05)
    {
        notes += " Drift of " + sixDecimalLead (std::abs (in.drift), 5) + " ms over the pass (about "
                 + roundedInteger (std::abs (in.driftRate) * 1000.0) + " ppm, two clocks?): see DRIFT COMP.";
    }
    return notes;
}

std::string debugLine (double idealRho, std::size_t mids, double strength, double delayMs)
{
    char count[32];
    const auto r = std::to_chars (count, count + sizeof (count), mids);
    return "[debug] ideal rho on useful bins " + fixedDecimals (idealRho, 3) + ", mids " + std::string (count, r.ptr)
           + " (strength " + fixedDecimals (strength, 2) + ", delay " + fixedDecimals (delayMs, 3) + " ms)\n";
}

// Each energy is pd + pa + 2 Re(cross), floored at 1e-30, with the ratio floored at 1e-12. For pd
// = pa = 1, cRaw = 0 and cCorr = 1: eCorr = 4 and eRaw = 2, so mixReal is about 3.01 dB, matchAmp
// is sqrt 3 (about 1.73) and matchMix is sqrt 2.
LevelMatch levelMatch (double pd, double pa, double cRaw, double cCorr)
{
    LevelMatch m;
    const double eCorr = std::max (1e-30, pd + pa + 2.0 * cCorr);
    const double eRaw = std::max (1e-30, pd + pa + 2.0 * cRaw);
    const double db = 10.0 * std::log10 (std::max (1e-12, eCorr / eRaw));
    m.mixReal = std::isfinite (db) ? db : 0.0;
    if (eCorr > eRaw && pa > 0.0 && std::isfinite (eCorr) && std::isfinite (pa))
    {
        // The larger root of pa g^2 + 2 cRaw g + (pd - eCorr) = 0: the amp gain that gives
        // the uncorrected sum the corrected sum's energy.
        const double d = cRaw * cRaw - pa * (pd - eCorr);
        // A negative discriminant, or a non-finite root, takes the ceiling gain of 4.
        const double g = d >= 0.0 ? (std::sqrt (d) - cRaw) / pa : 4.0;
        m.matchAmp = std::isfinite (g) ? std::clamp (g, 1.0, 4.0) : 4.0;
        m.matchMix = std::clamp (std::sqrt (eCorr / eRaw), 1.0, 2.0);
    }
    return m;
}

// The bins run over lo..hi, clipped to 0 and to the shortest of the four vectors. An empty range
// leaves every sum at 0, so both energies are 1e-30, the result is 0 dB and there is no match.
LevelMatch levelMatch (const Spectra& sp, const std::vector<std::complex<double>>& response, int lo, int hi)
{
    const long long last = std::min ({ static_cast<long long> (sp.autoDi.size()), static_cast<long long> (sp.autoAmp.size()),
                                       static_cast<long long> (sp.cross.size()), static_cast<long long> (response.size()) }) - 1;
    double pd = 0.0, pa = 0.0, cRaw = 0.0, cCorr = 0.0;
    for (long long k = std::max (lo, 0); k <= std::min<long long> (hi, last); ++k)
    {
        const auto i = static_cast<std::size_t> (k);
        pd += sp.autoDi[i];
        pa += sp.autoAmp[i];
        cRaw += sp.cross[i].real();
        cCorr += (response[i] * sp.cross[i]).real();
    }
    return levelMatch (pd, pa, cRaw, cCorr);
}

// Each step turns bin k by 2 pi f tau, with tau in ms, which plays base advanced or delayed by
// tau. Bins outside lo..hi stay zero in shifted. A zero fftSize or rate leaves both curves empty.
void gainCurve (const Spectra& sp, const std::vector<std::complex<double>>& base, int lo, int hi,
                double maxAdvanceMs, std::vector<float>& shiftMs, std::vector<float>& shiftDb,
                const AnalysisStop* stop)
{
    shiftMs.clear();
    shiftDb.clear();
    // No advance beyond the reach can be played, whatever the settings say.
    const double range = std::isfinite (maxAdvanceMs) ? std::clamp (maxAdvanceMs, 0.0, kGainCurveReachMs) : 0.0;
    lo = std::max (lo, 0);
    hi = std::min (hi, static_cast<int> (base.size()) - 1);
    if (sp.fftSize <= 0 || ! (sp.sampleRate > 0.0))
        return;

    std::vector<std::complex<double>> shifted (base.size());
    // The 1e-9 slack keeps +range in the sweep despite the rounding that builds up from repeated
    // additions.
    for (double tau = -range; tau <= range + 1e-9 && ! stopRequested (stop); tau += kGainCurveStepMs)
    {
        for (int k = lo; k <= hi; ++k)
        {
            const double f = k * sp.sampleRate / sp.fftSize;
            const auto i = static_cast<std::size_t> (k);
            shifted[i] = base[i] * std::polar (1.0, 2.0 * std::numbers::pi * f * tau / 1000.0);
        }
        shiftMs.push_back (static_cast<float> (tau));
        shiftDb.push_back (static_cast<float> (std::max (-30.0, correctionGainDb (sp, shifted, lo, hi))));
    }
}
} // namespace colvane
