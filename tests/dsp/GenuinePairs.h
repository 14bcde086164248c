/*
 * Builds the case lists for the genuine-pair regression tests. Each MapCase carries a factory for
 * one song to give to the MAP analysis. Each LearnCase carries a factory for one bass pair, plus
 * the length to analyse, a correction mode and a latency. lateBy and with put together the BassLaw
 * of a case: its delay, inversion, rest, muting and amp low-pass as functions of time.
 * decimatedSong brings a full-rate pair down to the MAP rate, and learnSettingsFor turns a
 * LearnCase into the settings given to analyse. The position of each case in its list is the index
 * the golden tables in GenuinePairsTest.cpp follow.
 */
#pragma once

// Genuine pairs, one performance each, that the analyses must keep answering exactly as
// they do: integer and fractional delays, late and early, inverted, low-passed amps, the
// three rates, a drift within the map's range, moved passages at the start, middle and
// end, a polarity flip, a silent break, an amp silent for a minute, the shortest song and
// capture. Bass songs and captures of the signal kit, the amp exactly the DI at t - d(t).
#include "AnalysisRecords.h"
#include "Decimator.h"
#include "MapSongs.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace colvane::genuine
{
using test::BassLaw;
using test::BassPair;

// One delay for the whole performance, in ms: positive means the amp is late, negative means
// early. Inversion is set to true at every time only when asked; otherwise the law keeps its
// default.
inline BassLaw lateBy (double ms, bool inverted = false)
{
    BassLaw law;
    // Captures ms by value, so the law stays valid after this call returns.
    law.delayMs = [ms] (double) { return ms; };
    if (inverted)
        law.inverted = [] (double) { return true; };
    return law;
}

// Takes the law by value and edits that copy, so a case can change one field of a temporary from
// lateBy inside a single expression.
inline BassLaw with (BassLaw law, const std::function<void (BassLaw&)>& change)
{
    change (law);
    return law;
}

// A half-open interval: within(t, 30, 46) holds at 30 s but not at 46 s, so intervals that meet at
// a point never overlap.
inline bool within (double t, double from, double to) { return t >= from && t < to; }

// A song recorded at a full rate, through the decimator the MAP recording uses.
inline maptest::Song decimatedSong (double seconds, double rate, std::uint32_t seed, const BassLaw& law)
{
    // The pair is generated at the full rate, and decimation then brings it down to the rate the
    // MAP analysis sees.
    const auto pair = test::bassPair (seconds, rate, seed, law);
    // Each channel gets its own decimator, so the filter state of the amp never mixes into the DI.
    Decimator a, b;
    a.prepare (rate);
    b.prepare (rate);
    maptest::Song song;
    // The song's rate is the decimator's output rate after prepare, not the rate the pair was
    // generated at.
    song.rate = a.rate;
    // Each output buffer holds the whole-number quotient of input length by factor, plus a margin
    // of 8 samples.
    std::vector<float> amp (pair.amp.size() / static_cast<std::size_t> (a.factor) + 8), di (amp.size());
    const int na = a.process (pair.amp.data(), static_cast<int> (pair.amp.size()), amp.data());
    const int nd = b.process (pair.di.data(), static_cast<int> (pair.di.size()), di.data());
    // Both channels are cut to the shorter count, so amp and DI have the same length. The test
    // passes a single length for both.
    const auto n = static_cast<std::size_t> (std::min (na, nd));
    song.amp.assign (amp.begin(), amp.begin() + static_cast<std::ptrdiff_t> (n));
    song.di.assign (di.begin(), di.begin() + static_cast<std::ptrdiff_t> (n));
    return song;
}

// The song is a factory, so it is only built when its test runs. coherence becomes
// MapSettings::coherenceMin and is 0.5 unless the case gives another value.
struct MapCase
{
    const char* name;
    std::function<maptest::Song()> song;
    double coherence = 0.5;
};

// Index i here must be the same case as kMaps[i] in the test; reordering or renaming one list
// means doing the same to the other.
inline std::vector<MapCase> mapCases()
{
    using maptest::bassSong;
    return {
        { "Late2ms", [] { return bassSong (60.0, 5, lateBy (2.0)); } },
        { "EarlyByAFraction", [] { return bassSong (60.0, 5, lateBy (-0.37)); } },
        { "LateInverted", [] { return bassSong (60.0, 6, lateBy (12.3, true)); } },
        { "LateNearTheRange", [] { return bassSong (60.0, 5, lateBy (19.0)); } },
        { "EarlyNearTheRange", [] { return bassSong (60.0, 7, lateBy (-18.0)); } },
        { "LowPassedAmp", [] { return bassSong (60.0, 5, with (lateBy (2.0), [] (BassLaw& l) { l.ampLowPassHz = 400.0; })); } },
        { "At11025Hz", [] { return bassSong (60.0, 5, lateBy (3.1), 11025.0); } },
        { "DriftWithinTheRange", [] {
              BassLaw l;
              // The delay grows from 2.0 ms at the start to 5.6 ms at 120 s. That is 3.6 ms over
              // the song, or 0.03 ms per second, about 30 ppm.
              l.delayMs = [] (double t) { return 2.0 + 0.03 * t; };
              return bassSong (120.0, 5, l); } },
        { "MovedAtTheStart", [] {
              BassLaw l;
              // 4 ms for the first 16 s and 1 ms after that: a 3 ms step in the opening passage.
              l.delayMs = [] (double t) { return t < 16.0 ? 4.0 : 1.0; };
              return bassSong (90.0, 5, l); } },
        { "MovedInTheMiddle", [] {
              BassLaw l;
              // A 16 s passage, from 40 s up to but not including 56 s, sits 3 ms later than the
              // rest of the song.
              l.delayMs = [] (double t) { return within (t, 40.0, 56.0) ? 4.0 : 1.0; };
              return bassSong (90.0, 5, l); } },
        { "MovedAtTheEnd", [] {
              BassLaw l;
              // The last 16 s of the 90 s song move from 1 ms late to 2 ms early.
              l.delayMs = [] (double t) { return t >= 74.0 ? -2.0 : 1.0; };
              return bassSong (90.0, 5, l); } },
        { "PolarityFlip", [] {
              return bassSong (90.0, 5, with (lateBy (1.0), [] (BassLaw& l) { l.inverted = [] (double t) { return within (t, 30.0, 46.0); }; })); } },
        { "SilentBreak", [] {
              return bassSong (90.0, 5, with (lateBy (1.0), [] (BassLaw& l) { l.rest = [] (double t) { return within (t, 30.0, 46.0); }; })); } },
        { "AmpSilentForAMinute", [] {
              return bassSong (150.0, 5, with (lateBy (1.0), [] (BassLaw& l) { l.ampMuted = [] (double t) { return within (t, 45.0, 105.0); }; })); } },
        { "TenSeconds", [] { return bassSong (10.0, 5, lateBy (1.5)); } },
        { "DecimatedFrom44k1", [] { return decimatedSong (30.0, 44100.0, 6, lateBy (2.5)); } },
        { "DecimatedFrom96k", [] { return decimatedSong (30.0, 96000.0, 6, lateBy (-2.5)); } },
        { "CoherenceLow", [] { return bassSong (60.0, 7, lateBy (1.25)); }, 0.3 },
        { "CoherenceHigh", [] { return bassSong (60.0, 7, lateBy (1.25)); }, 0.9 },
    };
}

// The pair factory generates 0.1 s more than seconds, and the test analyses only seconds times
// rate samples. mode and latencyMs (20 unless given) feed learnSettingsFor.
struct LearnCase
{
    const char* name;
    std::function<BassPair()> pair;
    double seconds;
    CorrectionMode mode;
    double latencyMs = 20.0;
};

inline std::vector<LearnCase> learnCases()
{
    using test::bassPair;
    using M = CorrectionMode;
    // Lambdas capture r48 by value. In ThreeSamplesLateFine, 3000 / r48 = 0.0625 ms, which is
    // exactly three samples at 48 kHz.
    const double r48 = 48000.0;
    return {
        { "Late1p5msDelay", [=] { return bassPair (8.1, r48, 3, lateBy (1.5)); }, 8.0, M::delay },
        { "EarlyByAFractionPolarity", [=] { return bassPair (8.1, r48, 3, lateBy (-0.73)); }, 8.0, M::polarity },
        { "ThreeSamplesLateFine", [=] { return bassPair (8.1, r48, 4, lateBy (3000.0 / r48)); }, 8.0, M::fine },
        { "LateInvertedPolarity", [=] { return bassPair (8.1, r48, 3, lateBy (12.34, true)); }, 8.0, M::polarity },
        { "InvertedRotation", [=] { return bassPair (8.1, r48, 5, lateBy (2.0, true)); }, 8.0, M::rotation },
        { "LateNearTheRangeDelay", [=] { return bassPair (8.1, r48, 3, lateBy (19.5)); }, 8.0, M::delay },
        { "LateAtTheRangePolarity", [=] { return bassPair (8.1, r48, 4, lateBy (19.6)); }, 8.0, M::polarity },
        { "EarlyNearTheRangeRotation", [=] { return bassPair (8.1, r48, 3, lateBy (-19.3)); }, 8.0, M::rotation },
        { "LateNearTwentyAt40msDelay", [=] { return bassPair (8.1, r48, 3, lateBy (19.9)); }, 8.0, M::delay, 40.0 },
        { "LowPassedAmpFine", [=] { return bassPair (8.1, r48, 3, with (lateBy (1.0), [] (BassLaw& l) { l.ampLowPassHz = 800.0; })); }, 8.0, M::fine },
        { "LowPassedAmpPolarity", [=] { return bassPair (8.1, r48, 5, with (lateBy (3.0), [] (BassLaw& l) { l.ampLowPassHz = 300.0; })); }, 8.0, M::polarity },
        { "At44k1Delay", [] { return bassPair (8.1, 44100.0, 3, lateBy (2.2)); }, 8.0, M::delay },
        { "At96kPolarity", [] { return bassPair (8.1, 96000.0, 3, lateBy (-4.1)); }, 8.0, M::polarity },
        { "TwoSecondsFine", [=] { return bassPair (2.1, r48, 3, lateBy (1.1)); }, 2.0, M::fine },
        { "DriftWithinTheRangePolarity", [=] {
              BassLaw l;
              // The delay rises from 1.0 ms to 1.6 ms over the 12 s pair, 0.05 ms per second.
              l.delayMs = [] (double t) { return 1.0 + 0.05 * t; };
              return bassPair (12.1, r48, 3, l); }, 12.0, M::polarity },
        { "MovedInTheCaptureDelay", [=] {
              BassLaw l;
              // The delay steps from 1 ms to 3 ms at 5 s, halfway through the 10 s that are
              // analysed.
              l.delayMs = [] (double t) { return t >= 5.0 ? 3.0 : 1.0; };
              return bassPair (10.1, r48, 3, l); }, 10.0, M::delay },
        { "PolarityFlipFine", [=] { return bassPair (8.1, r48, 3, with (lateBy (1.0), [] (BassLaw& l) { l.inverted = [] (double t) { return within (t, 3.0, 5.0); }; })); }, 8.0, M::fine },
        { "SilentBreakRotation", [=] { return bassPair (8.1, r48, 3, with (lateBy (1.0), [] (BassLaw& l) { l.rest = [] (double t) { return within (t, 3.0, 5.0); }; })); }, 8.0, M::rotation },
        { "AmpSilentForPartDelay", [=] { return bassPair (8.1, r48, 3, with (lateBy (1.0), [] (BassLaw& l) { l.ampMuted = [] (double t) { return within (t, 2.0, 6.0); }; })); }, 8.0, M::delay },
        { "InPhasePolarity", [=] { return bassPair (8.1, r48, 3, lateBy (0.0)); }, 8.0, M::polarity },
    };
}

// The settings a fresh plug-in makes at the pair's rate, in the case's mode and latency.
inline AnalysisSettings learnSettingsFor (const LearnCase& c, double rate)
{
    AnalysisSettings s;
    s.sampleRate = rate;
    s.corrMode = c.mode;
    s.latencyMs = c.latencyMs;
    // The latency is rounded to whole samples: 20 ms at 48 kHz gives 960.
    const double latencySamples = std::round (c.latencyMs * rate / 1000.0);
    // The advance keeps 18 samples in reserve and is capped at 20 ms. At 48 kHz and 20 ms, (960 -
    // 18) * 1000 / 48000 = 19.625 ms. At 40 ms, 1902 samples is 39.625 ms, so the cap gives 20.
    s.maxAdvanceMs = std::min (20.0, (latencySamples - 18.0) * 1000.0 / rate);
    return s;
}
} // namespace colvane::genuine
