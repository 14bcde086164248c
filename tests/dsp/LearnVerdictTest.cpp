#include "LearnVerdict.h"
#include "LocaleScope.h"
#include "VocabularyPrinters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <clocale>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>


using namespace colvane;
using colvane::test::printfC;

namespace
{
MidDelayEstimate known (double ms) { return { true, ms, 1.0, false }; }

// Spectra of a capture at 48 kHz: flat unit powers, cross spectrum given per bin.
Spectra flatSpectra (int fftSize, int topBin, const std::vector<std::complex<double>>& cross)
{
    Spectra sp;
    sp.fftSize = fftSize;
    sp.topBin = topBin;
    sp.sampleRate = 48000.0;
    sp.autoDi.assign (static_cast<std::size_t> (topBin + 1), 1.0);
    sp.autoAmp.assign (static_cast<std::size_t> (topBin + 1), 1.0);
    sp.autoDi[0] = sp.autoAmp[0] = 0.0;
    sp.cross = cross;
    sp.rawCoherence.assign (static_cast<std::size_t> (topBin + 1), 1.0);
    sp.smoothCoherence = sp.rawCoherence;
    return sp;
}
} // namespace

TEST (LearnVerdictText, SixDecimalLeadTruncates)
{
    EXPECT_EQ (sixDecimalLead (0.534211, 4), "0.53");
    EXPECT_EQ (sixDecimalLead (12.345678, 4), "12.3");
    EXPECT_EQ (sixDecimalLead (0.999999, 4), "0.99");     // truncated, not rounded
    EXPECT_EQ (sixDecimalLead (0.9999996, 4), "1.00");    // the six-decimal rendering already rounds
    EXPECT_EQ (sixDecimalLead (0.12, 5), "0.120");
    EXPECT_EQ (sixDecimalLead (2.531, 4), "2.53");
    EXPECT_EQ (sixDecimalLead (123.456, 5), "123.4");
    EXPECT_EQ (sixDecimalLead (std::nan (""), 4), "0.00");
}

TEST (LearnVerdictText, FormatsMatchPrintfInTheCLocale)
{
    for (const double v : { 0.0, 2.34, -2.34, 0.25, 0.35, 0.05, -0.04, 34.3, 6.0206, 123.45, 1e-9, 0.95 })
    {
        SCOPED_TRACE (v);
        EXPECT_EQ (signedTenths (v), printfC ("%+.1f", v));
        EXPECT_EQ (sixDecimalLead (std::abs (v), 4), printfC ("%.6f", std::abs (v)).substr (0, 4));
        EXPECT_EQ (fixedDecimals (v, 3), printfC ("%.3f", v));
        EXPECT_EQ (fixedDecimals (v, 2), printfC ("%.2f", v));
    }
    EXPECT_EQ (roundedInteger (24.9), "25");
    EXPECT_EQ (roundedInteger (250.2), "250");
    EXPECT_EQ (roundedInteger (2.5), "3");      // halves away from zero, as lround
    EXPECT_EQ (roundedInteger (std::nan ("")), "0");
}

TEST (LearnVerdictText, VerdictSentences)
{
    EXPECT_EQ (confidenceTooLowMessage (0.534211),
               "Confidence too low (0.53): tracks unrelated, amp too distorted or passage too short. Nothing applied.");
    EXPECT_EQ (alreadyInPhaseMessage (0.03), "Already in phase: the best correction would gain only 0.03 dB. Nothing applied.");
    EXPECT_EQ (alreadyInPhaseMessage (-0.2), "Already in phase: the best correction would gain only 0.00 dB. Nothing applied.");
    EXPECT_EQ (alignedMessage (2.34, 24.9, 250.2), "Aligned: +2.3 dB between 25 and 250 Hz.");
    EXPECT_EQ (alignedMessage (34.27, 26.37, 249.02), "Aligned: +34.3 dB between 26 and 249 Hz.");
    // "About" rounds to the tenth it shows; early or late, never a sign.
    EXPECT_EQ (beyondReachMessage (24.96), "Beyond reach: the amp seems about 25.0 ms late, more than LEARN can correct. "
                                           "Line the tracks up in the session first. Nothing applied.");
    EXPECT_EQ (beyondReachMessage (-19.646), "Beyond reach: the amp seems about 19.6 ms early, more than LEARN can correct. "
                                             "Line the tracks up in the session first. Nothing applied.");
    EXPECT_EQ (beyondReachMessage (79.99), "Beyond reach: the amp seems about 80.0 ms late, more than LEARN can correct. "
                                           "Line the tracks up in the session first. Nothing applied.");
}

// The sentences read the same when the C locale writes decimal commas.
TEST (LearnVerdictText, IndependentOfACommaLocale)
{
    const colvane::test::CommaLocale scope;
    if (! scope.ok())
        GTEST_SKIP() << "no comma-decimal locale installed";
    ASSERT_EQ (printfC ("%.1f", 2.5), "2,5") << "the locale should write commas";

    EXPECT_EQ (alignedMessage (2.34, 24.9, 250.2), "Aligned: +2.3 dB between 25 and 250 Hz.");
    EXPECT_EQ (confidenceTooLowMessage (0.534211),
               "Confidence too low (0.53): tracks unrelated, amp too distorted or passage too short. Nothing applied.");
    EXPECT_EQ (alreadyInPhaseMessage (0.03), "Already in phase: the best correction would gain only 0.03 dB. Nothing applied.");
    NoteInputs in;
    in.verdict = Verdict::aligned;
    in.midKnown = true;
    in.midShift = -2.531;
    in.driftKnown = true;
    in.drift = -0.12;
    in.driftRate = -0.02;
    EXPECT_EQ (verdictNotes (in), " Warning: the delay moves the mids by 2.53 ms (flam risk): use the fine mode."
                                  " Drift of 0.120 ms over the pass (about 20 ppm, two clocks?): see DRIFT COMP.");
    EXPECT_EQ (debugLine (0.98765, 412, 0.876, -1.2345),
               "[debug] ideal rho on useful bins 0.988, mids 412 (strength 0.88, delay -1.234 ms)\n");
}

struct NoteCase
{
    const char* name;
    NoteInputs in;
    const char* expected;
};

TEST (LearnVerdictNotes, WhenEachNoteIsAppended)
{
    const auto make = [] (Verdict verdict, bool fine, double gain, double longGain, bool midKnown, double midShift,
                          bool driftKnown, double drift, double rate)
    {
        NoteInputs in;
        in.verdict = verdict;
        in.fine = fine;
        in.gain = gain;
        in.longGain = longGain;
        in.midKnown = midKnown;
        in.midShift = midShift;
        in.driftKnown = driftKnown;
        in.drift = drift;
        in.driftRate = rate;
        return in;
    };
    const char* const flam = " Warning: the delay moves the mids by 2.53 ms (flam risk): use the fine mode.";
    const char* const driftNote = " Drift of 0.120 ms over the pass (about 20 ppm, two clocks?): see DRIFT COMP.";
    const NoteCase cases[] = {
        { "40 ms hint", make (Verdict::aligned, true, 1.0, 1.6, false, 0, false, 0, 0), " A latency of 40 ms would give +1.6 dB." },
        { "margin must exceed 0.5 dB", make (Verdict::aligned, true, 1.0, 1.5, false, 0, false, 0, 0), "" },
        { "no hint on verdict 2", make (Verdict::inPhase, true, 0.0, 1.6, false, 0, false, 0, 0), "" },
        { "flam", make (Verdict::aligned, false, 2.0, 0, true, -2.531, false, 0, 0), flam },
        { "exactly 2 ms is no flam", make (Verdict::aligned, false, 2.0, 0, true, 2.0, false, 0, 0), "" },
        { "no flam without mids", make (Verdict::aligned, false, 2.0, 0, false, -2.531, false, 0, 0), "" },
        { "no flam on verdict 2", make (Verdict::inPhase, false, 0.0, 0, true, -2.531, false, 0, 0), "" },
        { "no flam for a fine best", make (Verdict::aligned, true, 2.0, 0, true, -2.531, false, 0, 0), "" },
        { "drift on verdict 2", make (Verdict::inPhase, false, 0.0, 0, false, 0, true, -0.12, -0.02), driftNote },
        { "drift after flam", make (Verdict::aligned, false, 2.0, 0, true, -2.531, true, -0.12, -0.02), "" },
        { "drift of 0.05 ms is none", make (Verdict::aligned, false, 2.0, 0, false, 0, true, 0.05, 0.01), "" },
        { "unknown drift", make (Verdict::aligned, false, 2.0, 0, false, 0, false, 0.3, 0.05), "" },
        { "nothing on verdict 1", make (Verdict::noRelation, false, 0.0, 0, true, 5.0, true, 0.3, 0.05), "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const std::string expected = std::string (c.name) == "drift after flam" ? std::string (flam) + driftNote
                                                                                  : std::string (c.expected);
        EXPECT_EQ (verdictNotes (c.in), expected);
    }
}

TEST (LearnVerdictDrift, LineTestOnThreeThirds)
{
    // |1.6 - 1.05| = 0.55 > 0.35 x 0.1 + 0.02: not a line.
    EXPECT_FALSE (driftFromThirds (known (1.0), known (1.6), known (1.1), 6.0).known);

    const auto d = driftFromThirds (known (1.0), known (0.94), known (0.88), 6.0);
    EXPECT_TRUE (d.known);
    EXPECT_NEAR (d.drift, -0.12, 1e-12);
    EXPECT_DOUBLE_EQ (d.spanSec, 6.0);
    EXPECT_NEAR (d.rate, -0.02, 1e-12);

    // |last - first| = 1 ms allows the middle 0.35 + 0.02 ms off the mean of the two.
    EXPECT_TRUE (driftFromThirds (known (1.0), known (1.86), known (2.0), 6.0).known);
    EXPECT_TRUE (driftFromThirds (known (1.0), known (1.14), known (2.0), 6.0).known);
    EXPECT_FALSE (driftFromThirds (known (1.0), known (1.88), known (2.0), 6.0).known);
    EXPECT_FALSE (driftFromThirds (known (2.0), known (1.12), known (1.0), 6.0).known);

    // Equal delays leave 0.02 ms of room for the middle one.
    EXPECT_TRUE (driftFromThirds (known (2.0), known (2.019), known (2.0), 6.0).known);
    EXPECT_FALSE (driftFromThirds (known (2.0), known (2.021), known (2.0), 6.0).known);

    MidDelayEstimate unknown;
    EXPECT_FALSE (driftFromThirds (unknown, known (1.0), known (1.0), 6.0).known);
    EXPECT_FALSE (driftFromThirds (known (1.0), unknown, known (1.0), 6.0).known);
    EXPECT_FALSE (driftFromThirds (known (1.0), known (1.0), unknown, 6.0).known);
}

TEST (LearnVerdictDrift, NoTestUnderNineSeconds)
{
    const double fs = 48000.0;
    AnalysisSettings s;
    const std::vector<float> x (static_cast<std::size_t> (8.99 * fs), 0.1f);
    EXPECT_FALSE (driftTest (x.data(), x.data(), x.size(), s).known);
    EXPECT_FALSE (driftTest (nullptr, nullptr, 1000000, s).known);
}

// Energies of the sum, levels as recorded: matchAmp is the amp gain that brings the plain
// sum to the corrected sum's energy, matchMix the gain of the whole mix.
TEST (LearnVerdictLevelMatch, FromConstructedEnergies)
{
    // Unrelated, equal tracks made identical: 2 -> 4, so +3.01 dB; the amp must reach
    // g^2 + 1 = 4 alone.
    auto m = levelMatch (1.0, 1.0, 0.0, 1.0);
    EXPECT_NEAR (m.mixReal, 10.0 * std::log10 (2.0), 1e-12);
    EXPECT_NEAR (m.matchMix, std::sqrt (2.0), 1e-12);
    EXPECT_NEAR (m.matchAmp, std::sqrt (3.0), 1e-12);

    // Opposite tracks made identical: the plain sum cancels; g^2 - 2g + 1 = 4 gives g = 3,
    // the mix gain is held at 2.
    m = levelMatch (1.0, 1.0, -1.0, 1.0);
    EXPECT_NEAR (m.matchAmp, 3.0, 1e-12);
    EXPECT_EQ (m.matchMix, 2.0);
    EXPECT_GT (m.mixReal, 100.0);
    EXPECT_TRUE (std::isfinite (m.mixReal));

    // A quiet amp: the larger root is 4.58, held at 4.
    m = levelMatch (1.0, 0.01, 0.0, 0.1);
    EXPECT_EQ (m.matchAmp, 4.0);
    EXPECT_NEAR (m.matchMix, std::sqrt (1.21 / 1.01), 1e-12);

    // A correction that loses energy keeps both gains at 1.
    m = levelMatch (1.0, 1.0, 1.0, 0.0);
    EXPECT_NEAR (m.mixReal, -10.0 * std::log10 (2.0), 1e-12);
    EXPECT_EQ (m.matchAmp, 1.0);
    EXPECT_EQ (m.matchMix, 1.0);

    // No energy at all is no change.
    m = levelMatch (0.0, 0.0, 0.0, 0.0);
    EXPECT_EQ (m.mixReal, 0.0);
    EXPECT_EQ (m.matchAmp, 1.0);
    EXPECT_EQ (m.matchMix, 1.0);
}

TEST (LearnVerdictGainCurve, AxisAndPeakOfADelayedPair)
{
    // Amp late by 2 ms on every bin up to 2 kHz (N = 8192 at 48 kHz: bins of 5.859375 Hz,
    // fine enough that the comb of the delay does not repeat within the axis).
    const int top = 341;
    const double binHz = 48000.0 / 8192.0;
    std::vector<std::complex<double>> cross (static_cast<std::size_t> (top + 1));
    for (int k = 1; k <= top; ++k)
        cross[static_cast<std::size_t> (k)] = std::polar (1.0, -2.0 * std::numbers::pi * k * binHz * 0.002);
    const Spectra sp = flatSpectra (8192, top, cross);
    const std::vector<std::complex<double>> ones (static_cast<std::size_t> (top + 1), 1.0);

    std::vector<float> ms, db;
    gainCurve (sp, ones, 1, top, 19.625, ms, db);
    ASSERT_EQ (ms.size(), 393u);
    ASSERT_EQ (db.size(), 393u);
    EXPECT_FLOAT_EQ (ms.front(), -19.625f);
    EXPECT_NEAR (ms.back(), 19.575f, 1e-5);
    std::size_t peak = 0;
    for (std::size_t i = 0; i < db.size(); ++i)
    {
        EXPECT_GE (db[i], -30.0f);
        if (db[i] > db[peak])
            peak = i;
    }
    EXPECT_NEAR (ms[peak], 1.975, 1e-4);   // the grid point nearest 2 ms
    // Energies 2 + 2 x (mean cosine of the phase left over), 0.025 ms off at the peak and
    // 2 ms off for the plain sum.
    const auto energy = [&] (double offMs)
    {
        double m = 0.0;
        for (int k = 1; k <= top; ++k)
            m += std::cos (2.0 * std::numbers::pi * k * binHz * offMs / 1000.0);
        return 2.0 + 2.0 * m / top;
    };
    EXPECT_NEAR (db[peak], 10.0 * std::log10 (energy (2.0 - 1.975) / energy (2.0)), 1e-4);

    gainCurve (sp, ones, 1, top, 20.0, ms, db);
    EXPECT_EQ (ms.size(), 401u);
}

TEST (LearnVerdictGainCurve, FlooredAtMinus30)
{
    // One bin at 250 Hz (N = 192 at 48 kHz), identical tracks: half a period away the sum
    // nearly cancels, far below -30 dB.
    const Spectra sp = flatSpectra (192, 1, { 0.0, 1.0 });
    const std::vector<std::complex<double>> ones (2, 1.0);
    std::vector<float> ms, db;
    gainCurve (sp, ones, 1, 1, 19.625, ms, db);
    ASSERT_FALSE (db.empty());
    float lowest = 0.0f;
    for (const float v : db)
        lowest = std::min (lowest, v);
    EXPECT_EQ (lowest, -30.0f);
}
