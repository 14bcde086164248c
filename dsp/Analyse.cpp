#include "Analyse.h"

#include "CorrectionGain.h"
#include "CorrectionResponse.h"
#include "CorrectionSearch.h"
#include "DisplayCurves.h"
#include "FineCorrection.h"
#include "LearnReach.h"
#include "LearnSettings.h"
#include "LearnVerdict.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace colvane
{
namespace
{
using cd = std::complex<double>;

std::vector<cd> identityResponse (const Spectra& sp)
{
    return std::vector<cd> (static_cast<std::size_t> (std::max (0, sp.topBin + 1)), cd (1.0, 0.0));
}

// The response with its magnitude taken out: what a FIR's phase alone does.
std::vector<cd> phaseOnly (const std::vector<cd>& response)
{
    std::vector<cd> unit (response.size());
    for (std::size_t k = 0; k < response.size(); ++k)
    {
        const double m = std::abs (response[k]);
        unit[k] = m > 1e-12 && std::isfinite (m) ? response[k] / m : cd (0.0, 0.0);
    }
    return unit;
}

// Mean time, within the capture, of the centres of the active frames.
double referenceTime (const LearnFrontEnd& front, double fs)
{
    if (front.activeFrameIndex.empty() || ! (fs > 0.0))
        return 0.0;
    double sum = 0.0;
    for (const std::size_t f : front.activeFrameIndex)
        sum += (static_cast<double> (f * front.hop) + 0.5 * front.fftSize) / fs;
    return sum / static_cast<double> (front.activeFrameIndex.size());
}

// The highest correlation a correction of unit magnitude could reach on the useful bins.
double idealRho (const LearnFrontEnd& front, const SearchOutcome& search)
{
    double sum = 0.0;
    for (const cd& c : front.useful.cross)
        sum += std::abs (c);
    return sum / std::sqrt (search.pd * search.pa + 1e-300);
}

// The environment is read per call: one line per analysis while COLVANE_DEBUG exists,
// even empty. Written whole, so lines of analyses running at once never interleave.
void writeDebugLine (const LearnFrontEnd& front, const SearchOutcome& search, const AnalysisResult& result)
{
    if (std::getenv ("COLVANE_DEBUG") == nullptr)
        return;
    const std::string line = debugLine (idealRho (front, search), front.mids.size(), front.midStrength, result.midDelay);
    std::fwrite (line.data(), 1, line.size(), stderr);
    std::fflush (stderr);
}

// A poor correlation of tracks whose mids agree, when the amp lines up further off than
// the mode plays at this latency (the Fine FIR fades well before the Delay search's bound):
// the sentence that names the reach, and what would reach, instead of blaming the tracks.
// Empty when the reach is not the cause.
std::string beyondModeReach (const LearnContext& context)
{
    const LearnFrontEnd& front = context.front;
    const AnalysisSettings& s = context.settings;
    // Tracks that agree in the mids and keep one delay through the capture are one
    // performance: only then is the distance the cause.
    if (! midsAgree (front) || ! delayHolds (front))
        return {};
    const auto mode = static_cast<CorrectionMode> (std::clamp (static_cast<int> (s.corrMode), 0, 3));
    const bool fine = mode == CorrectionMode::fine;
    const double fs = s.sampleRate;
    const double reachMs = fine ? fineReachMs (s.latencyMs, fs, s.firMargin) : searchReachMs (s);
    const double frameSec = front.fftSize / fs;
    // Where the band lines up decides what a correction must play; the mids stand in for
    // the Fine mode when the band alone cannot tell.
    ReachFinding found = lookBeyondReach (front.useful, reachMs, frameSec);
    const bool lowEnd = found.beyond;
    if (! found.beyond && fine)
        found = lookBeyondReach (front.mids, reachMs, frameSec);
    if (! found.beyond)
        return {};

    const double away = std::abs (found.delayMs);
    const bool shorter = s.latencyMs < 39.0;
    const AnalysisSettings at40 = learnSettings (LearnParameters {}, correctorAt (fs, LatencyChoice::ms40));
    const double reach40 = fine ? fineReachMs (latencyMs (LatencyChoice::ms40), fs, s.firMargin) : searchReachMs (at40);
    ModeReach reach;
    reach.mode = mode;
    reach.latencyMs = s.latencyMs;
    // The band's figure moves by a ms or so with the notes of the capture: a remedy is named
    // only with that to spare.
    constexpr double kSpareMs = 1.0;
    reach.longerLatencyReaches = shorter && away + kSpareMs <= reach40;
    reach.delayModeReaches = fine && away + kSpareMs <= searchReachMs (s);
    reach.lowEnd = lowEnd;
    return beyondModeReachMessage (found.delayMs, reach);
}
} // namespace

AnalysisResult analyse (const float* amp, const float* di, std::size_t n, const AnalysisSettings& settings,
                        const AnalysisStop* stop)
{
    AnalysisResult result;
    const LearnFrontEnd front = runLearnFrontEnd (amp, di, n, settings, result, stop);
    if (stopRequested (stop))
        return {};
    const LearnContext context { amp, di, n, settings, front, stop };

    switch (front.outcome)
    {
        case LearnFrontEnd::Outcome::tooShort:
        case LearnFrontEnd::Outcome::notEnoughSignal:
            return result;
        case LearnFrontEnd::Outcome::noRelation:
            // The user still sees how the tracks relate, uncorrected.
            fillDisplayCurves (context, identityResponse (front.spectra), result);
            return result;
        case LearnFrontEnd::Outcome::ready:
            break;
    }
    completeAnalysis (context, result);
    if (stopRequested (stop))
        return {};
    return result;
}

void fillDisplayCurves (const LearnContext& context, const std::vector<cd>& response, AnalysisResult& result)
{
    const LearnFrontEnd& front = context.front;
    fillPhaseCurves (front.spectra, response, result);
    fillWaveforms (context.amp, context.di, context.n, context.settings.sampleRate, front.requestedLo,
                   front.requestedHi, front.spectra, response, result);
}

void fillDisplayCurves (const LearnContext& context, const Correction& correction, AnalysisResult& result)
{
    const Spectra& sp = context.front.spectra;
    fillDisplayCurves (context, correctionResponse (correction, sp.sampleRate, sp.fftSize, sp.topBin), result);
}

void completeAnalysis (const LearnContext& context, AnalysisResult& result)
{
    // Within the reach, an amp that lies beyond it offers only side lobes, which a search
    // would take for a correction (often with the polarity inverted): nothing is applied.
    const LearnFrontEnd& front = context.front;
    const double reachMs = searchReachMs (context.settings);
    const ReachFinding reach = lookBeyondReach (front.mids, reachMs, front.fftSize / context.settings.sampleRate);
    if (reach.beyond)
    {
        fillDisplayCurves (context, identityResponse (front.spectra), result);
        result.verdict = Verdict::noRelation;
        result.confidence = 0.0;
        result.message = beyondReachMessage (reach.delayMs);
        // The mids were searched within the reach, where only a side lobe lies: the
        // distance the message gives is the finding.
        result.midKnown = true;
        result.midDelay = reach.delayMs;
        return;
    }
    SearchOutcome search = searchCorrection (context.front, context.settings, result.midKnown, result.midDelay, context.stop);
    if (stopRequested (context.stop))
        return;
    result.best = search.best;
    result.confidence = search.confidence;
    result.longGain = search.longGain;
    finishVerdict (context, search, result);
}

void finishVerdict (const LearnContext& context, const SearchOutcome& search, AnalysisResult& result)
{
    const LearnFrontEnd& front = context.front;
    const AnalysisSettings& s = context.settings;
    const Spectra& sp = front.spectra;
    const double fs = s.sampleRate;

    const DriftFinding drift = driftTest (context.amp, context.di, context.n, s, context.stop);
    if (stopRequested (context.stop))
        return;
    result.driftKnown = drift.known;
    result.drift = drift.drift;
    result.driftSpanSec = drift.spanSec;
    result.driftRate = drift.rate;
    result.refTimeSec = referenceTime (front, fs);

    writeDebugLine (front, search, result);

    result.bestGain = correctionGainDb (sp, search.response, front.loBin, front.hiBin);

    // A threshold that is not a number would let every correction through.
    const AnalysisSettings defaults;
    const double confidenceMin = std::isfinite (s.confidenceMin) ? s.confidenceMin : defaults.confidenceMin;
    const double minGainDb = std::isfinite (s.minGainDb) ? s.minGainDb : defaults.minGainDb;

    if (result.confidence < confidenceMin)
    {
        fillDisplayCurves (context, identityResponse (sp), result);
        result.verdict = Verdict::noRelation;
        const std::string reach = beyondModeReach (context);
        result.message = reach.empty() ? confidenceTooLowMessage (result.confidence) : reach;
        return;
    }
    // A band mostly blurred (heavy drive, noise) still relates the tracks when their mids
    // agree across the mid band and the delay holds firmly through the capture, which
    // chance does not do.
    if (! bandRelated (front) && ! relatedByTheirDelay (front))
    {
        fillDisplayCurves (context, identityResponse (sp), result);
        result.verdict = Verdict::noRelation;
        result.confidence = 0.0;
        result.message = kNoRelationMessage;
        return;
    }

    // A FIR's magnitude ripple above 1 where the energy lies reads as a gain of its own
    // (up to 0.09 dB on identical tracks): a fine correction must gain by its phase.
    const double judgedGain = result.best.fine
                                  ? std::min (result.bestGain, correctionGainDb (sp, phaseOnly (search.response),
                                                                                 front.loBin, front.hiBin))
                                  : result.bestGain;
    const bool aligned = ! (judgedGain < minGainDb);
    // One correction for the whole capture helps only if the tracks keep one delay.
    if (aligned && delayWanders (front))
    {
        fillDisplayCurves (context, identityResponse (sp), result);
        result.verdict = Verdict::noRelation;
        result.confidence = 0.0;
        result.message = kNoSingleDelayMessage;
        return;
    }
    if (aligned)
    {
        result.verdict = Verdict::aligned;
        result.applied = result.best;
        result.gain = result.bestGain;
        fillDisplayCurves (context, search.response, result);
        result.message = alignedMessage (result.gain, result.bandLo, result.bandHi);
    }
    else
    {
        fillDisplayCurves (context, identityResponse (sp), result);
        result.verdict = Verdict::inPhase;
        result.gain = 0.0;
        result.message = alreadyInPhaseMessage (judgedGain);
    }

    if (result.best.fine)
        result.midShift = result.best.advance;
    else if (result.midKnown)
        result.midShift = result.applied.advance - result.midDelay;

    NoteInputs notes;
    notes.verdict = result.verdict;
    notes.fine = result.best.fine;
    notes.gain = result.gain;
    notes.longGain = result.longGain;
    notes.midKnown = result.midKnown;
    notes.midShift = result.midShift;
    notes.driftKnown = result.driftKnown;
    notes.drift = result.drift;
    notes.driftRate = result.driftRate;
    result.message += verdictNotes (notes);

    // Loudness and the real mix, from 25 Hz to the top bin.
    const long k25Rounded = std::isfinite (25.0 * sp.fftSize / fs) ? std::lround (25.0 * sp.fftSize / fs) : 1;
    const int k25 = static_cast<int> (std::clamp<long> (k25Rounded, 1, std::max (1, sp.topBin)));
    if (aligned)
    {
        result.loudness = correctionGainDb (sp, search.response, k25, sp.topBin);
        const LevelMatch match = levelMatch (sp, search.response, k25, sp.topBin);
        result.mixReal = match.mixReal;
        result.matchAmp = match.matchAmp;
        result.matchMix = match.matchMix;
    }
    // With the identity applied nothing changes: loudness and mixReal stay 0 dB and the
    // level-match gains 1.

    // Gain against advance: best's polarity and rotation (or its FIR) shifted by every advance.
    std::vector<cd> base;
    if (result.best.fine)
    {
        base = search.response;
    }
    else
    {
        Correction unshifted = result.best;
        unshifted.advance = 0.0;
        base = correctionResponse (unshifted, sp.sampleRate, sp.fftSize, sp.topBin);
    }
    gainCurve (sp, base, front.loBin, front.hiBin, s.maxAdvanceMs, result.shiftMs, result.shiftDb, context.stop);
}
} // namespace colvane
