// The genuine pairs of GenuinePairs.h answer exactly as they did before the analyses
// learned to say when they cannot know: the figures below were recorded from the engine
// as it stood then. A change that moves one of them changes what the user is told about a
// real performance.
#include "Analyse.h"
#include "GenuinePairs.h"
#include "MapAnalysis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace colvane;

namespace
{
// Figures are compared to a millionth (of a ms, a dB, or a ms per s for the slope): far
// finer than anything a changed rule moves, far coarser than what another build's
// rounding does.
constexpr double kClose = 1e-6;

// One out-of-line passage the map should report: its start and end in seconds, and the delay
// measured over it in ms.
struct PassageFigures
{
    double beginSec, endSec, delayMs;
};

// The figures recorded for one map case, in aggregate-initialiser order. kept is compared against
// the number of true entries in map.ok, windows against the size of map.time, and used against
// map.used. For example, PolarityFlip keeps 35 of its 44 windows.
struct MapGolden
{
    const char* name;
    bool valid;
    const char* message;
    double offset, centre, slope, drift;
    bool driftReal;
    int used, kept, windows;
    double spread;
    std::vector<PassageFigures> passages;
};

// The order must match genuine::mapCases() index by index, and the size of this array sets how
// many tests are instantiated. CoherenceLow and CoherenceHigh record identical figures, so moving
// the coherence threshold between 0.3 and 0.9 must leave that song's map unchanged.
const MapGolden kMaps[] = {
    { "Late2ms", true,
      "Mids: the Amp is 2.00 ms late against the DI.",
      2.000004892, 30, -5.318026237e-07, -3.190815742e-05, false, 29, 29, 29, 3.679215431e-05, { } },
    { "EarlyByAFraction", true,
      "Mids: the Amp is 0.37 ms early against the DI.",
      -0.3700094973, 30, 2.813897109e-07, 1.688338266e-05, false, 29, 29, 29, 2.9865852e-05, { } },
    { "LateInverted", true,
      "Mids: the Amp is 12.30 ms late against the DI (polarity inverted).",
      12.29999378, 30, -6.459616675e-08, -3.875770005e-06, false, 29, 29, 29, 3.252010345e-05, { } },
    { "LateNearTheRange", true,
      "Mids: the Amp is 19.00 ms late against the DI.",
      18.99998158, 30, 1.954327663e-07, 1.172596598e-05, false, 29, 29, 29, 4.016069633e-05, { } },
    { "EarlyNearTheRange", true,
      "Mids: the Amp is 18.00 ms early against the DI.",
      -17.99998744, 30, 7.930060326e-07, 4.758036195e-05, false, 29, 29, 29, 2.971112061e-05, { } },
    { "LowPassedAmp", true,
      "Mids: the Amp is 2.46 ms late against the DI.",
      2.458292147, 30, -2.475853624e-06, -0.0001485512174, false, 29, 29, 29, 0.01009189621, { } },
    { "At11025Hz", true,
      "Mids: the Amp is 3.10 ms late against the DI.",
      3.099993508, 30, 4.646226103e-07, 2.787735662e-05, false, 29, 29, 29, 4.326943027e-05, { } },
    { "DriftWithinTheRange", true,
      "Mids: the Amp is 3.80 ms late against the DI. Drift 3.60 ms over the song (about 30 ppm): DRIFT COMP follows it.",
      3.796264551, 60, 0.03001880422, 3.602256507, true, 59, 59, 59, 0.006218390743, { } },
    { "MovedAtTheStart", true,
      "Mids: the Amp is 1.00 ms late against the DI. Out of line: 0:01-0:15 (3.0 ms). Redo the render rather than correcting passage by passage.",
      1.000215203, 52, -1.776332169e-05, -0.001598698952, false, 44, 44, 44, 4.46554926e-05, { { 1, 15, 3.999990225 }, } },
    { "MovedInTheMiddle", true,
      "Mids: the Amp is 1.00 ms late against the DI. Out of line: 0:39-0:55 (3.0 ms). Redo the render rather than correcting passage by passage.",
      1.000124536, 44.55555556, 2.008211974e-06, 0.0001807390777, false, 44, 44, 44, 5.357974246e-05, { { 39, 55, 3.999972463 }, } },
    { "MovedAtTheEnd", true,
      "Mids: the Amp is 1.00 ms late against the DI. Out of line: 1:15-1:29 (-3.0 ms). Redo the render rather than correcting passage by passage.",
      0.9999215764, 38, -5.275540976e-06, -0.0004747986878, false, 44, 44, 44, 4.876542687e-05, { { 75, 89, -2.000017166 }, } },
    { "PolarityFlip", true,
      "Mids: the Amp is 1.00 ms late against the DI. Polarity flips: 0:29-0:47.",
      0.9999899558, 46.8, -5.556497031e-09, -5.000847328e-07, false, 35, 35, 44, 3.317886049e-05, { } },
    { "SilentBreak", true,
      "Mids: the Amp is 1.00 ms late against the DI.",
      0.9999988848, 45.94736842, -1.081372107e-07, -9.732348959e-06, false, 38, 38, 44, 3.410444856e-05, { } },
    { "AmpSilentForAMinute", true,
      "Mids: the Amp is 1.00 ms late against the DI.",
      0.9999857234, 75, 1.357251262e-08, 2.035876893e-06, false, 46, 46, 74, 2.642258406e-05, { } },
    { "TenSeconds", true,
      "Mids: the Amp is 1.50 ms late against the DI.",
      1.500011832, 5, -7.313489914e-06, -7.313489914e-05, false, 4, 4, 4, 3.888273239e-06, { } },
    { "DecimatedFrom44k1", true,
      "Mids: the Amp is 2.50 ms late against the DI.",
      2.499992524, 15, 6.840779231e-07, 2.052233769e-05, false, 14, 14, 14, 1.385828555e-05, { } },
    { "DecimatedFrom96k", true,
      "Mids: the Amp is 2.50 ms early against the DI.",
      -2.499996679, 15, 3.361439967e-07, 1.00843199e-05, false, 14, 14, 14, 1.145273209e-05, { } },
    { "CoherenceLow", true,
      "Mids: the Amp is 1.25 ms late against the DI.",
      1.249992284, 30, 7.154906325e-07, 4.292943795e-05, false, 29, 29, 29, 3.398311536e-05, { } },
    { "CoherenceHigh", true,
      "Mids: the Amp is 1.25 ms late against the DI.",
      1.249992284, 30, 7.154906325e-07, 4.292943795e-05, false, 29, 29, 29, 3.398311536e-05, { } },
};

// The expected fields of one correction, as compared by expectCorrection. Every row records a
// rotFreq of 80 and a rotQ of 0.7.
struct CorrectionFigures
{
    double advance;
    bool invert, rotation;
    double rotFreq, rotQ;
    bool fine;
};

// verdict is stored as the integer value of the analysis verdict. applied is the correction put in
// force and best is the one the search found. In the "Already in phase" rows, applied is all zero
// while best keeps the candidate: ThreeSamplesLateFine's best is -0.0197 ms with fine set.
struct LearnGolden
{
    const char* name;
    int verdict;
    const char* message;
    CorrectionFigures applied, best;
    double confidence, gain, bestGain, midDelay;
    bool midKnown, driftKnown;
    double drift;
};

// The order must match genuine::learnCases() index by index, and the size of this array sets the
// number of instantiated tests.
const LearnGolden kLearns[] = {
    { "Late1p5msDelay", 3,
      "Aligned: +1.0 dB between 26 and 249 Hz.",
      { 1.499941406, false, false, 80, 0.7, false }, { 1.499941406, false, false, 80, 0.7, false },
      0.9999681063, 0.9849807739, 0.9849807739, 1.500009262, true, false, 0 },
    { "EarlyByAFractionPolarity", 3,
      "Aligned: +0.2 dB between 26 and 249 Hz.",
      { -0.7299609375, false, false, 80, 0.7, false }, { -0.7299609375, false, false, 80, 0.7, false },
      0.9999923654, 0.2468145494, 0.2468145494, -0.7299842251, true, false, 0 },
    { "ThreeSamplesLateFine", 2,
      "Already in phase: the best correction would gain only 0.00 dB. Nothing applied.",
      { 0, false, false, 80, 0.7, false }, { -0.01965144394, false, false, 80, 0.7, true },
      0.9999991786, 0, 0.001818915077, 0.06251133253, true, false, 0 },
    { "LateInvertedPolarity", 3,
      "Aligned: +3.7 dB between 26 and 249 Hz.",
      { 12.33945312, true, false, 80, 0.7, false }, { 12.33945312, true, false, 80, 0.7, false },
      0.9978678221, 3.733137362, 3.733137362, 12.33999932, true, false, 0 },
    { "InvertedRotation", 3,
      "Aligned: +4.6 dB between 26 and 249 Hz.",
      { 1.999900207, true, false, 80, 0.7, false }, { 1.999900207, true, false, 80, 0.7, false },
      0.9999438066, 4.593814852, 4.593814852, 1.999997863, true, false, 0 },
    { "LateNearTheRangeDelay", 3,
      "Aligned: +2.6 dB between 26 and 249 Hz.",
      { 19.49910156, false, false, 80, 0.7, false }, { 19.49910156, false, false, 80, 0.7, false },
      0.9947075983, 2.644070954, 2.644070954, 19.50000588, true, false, 0 },
    { "LateAtTheRangePolarity", 3,
      "Aligned: +3.3 dB between 26 and 249 Hz.",
      { 19.59876953, false, false, 80, 0.7, false }, { 19.59876953, false, false, 80, 0.7, false },
      0.9938774887, 3.300490812, 3.300490812, 19.60000773, true, false, 0 },
    { "EarlyNearTheRangeRotation", 3,
      "Aligned: +2.6 dB between 26 and 249 Hz.",
      { -19.29908203, false, false, 80, 0.7, false }, { -19.29908203, false, false, 80, 0.7, false },
      0.9946951864, 2.637651436, 2.637651436, -19.29998143, true, false, 0 },
    { "LateNearTwentyAt40msDelay", 3,
      "Aligned: +2.7 dB between 26 and 249 Hz.",
      { 19.89908203, false, false, 80, 0.7, false }, { 19.89908203, false, false, 80, 0.7, false },
      0.9944901912, 2.669227383, 2.669227383, 19.90000975, true, false, 0 },
    { "LowPassedAmpFine", 3,
      "Aligned: +0.7 dB between 26 and 249 Hz.",
      { -0.4052682024, false, false, 80, 0.7, true }, { -0.4052682024, false, false, 80, 0.7, true },
      0.9997525783, 0.7357164361, 0.7357164361, 1.261974388, true, false, 0 },
    { "LowPassedAmpPolarity", 3,
      "Aligned: +4.2 dB between 26 and 249 Hz.",
      { 3.7984375, false, false, 80, 0.7, false }, { 3.7984375, false, false, 80, 0.7, false },
      0.999079533, 4.247586922, 4.247586922, 3.520743756, true, false, 0 },
    { "At44k1Delay", 3,
      "Aligned: +1.9 dB between 26 and 249 Hz.",
      { 2.199921078, false, false, 80, 0.7, false }, { 2.199921078, false, false, 80, 0.7, false },
      0.9999409095, 1.94893618, 1.94893618, 2.199985757, true, false, 0 },
    { "At96kPolarity", 3,
      "Aligned: +4.2 dB between 26 and 249 Hz.",
      { -4.099804688, false, false, 80, 0.7, false }, { -4.099804688, false, false, 80, 0.7, false },
      0.9997620292, 4.153704273, 4.153704273, -4.099993083, true, false, 0 },
    { "TwoSecondsFine", 3,
      "Aligned: +0.6 dB between 29 and 246 Hz.",
      { -0.340499802, false, false, 80, 0.7, true }, { -0.340499802, false, false, 80, 0.7, true },
      0.999173248, 0.6024422552, 0.6024422552, 1.099977244, true, false, 0 },
    { "DriftWithinTheRangePolarity", 3,
      "Aligned: +0.7 dB between 26 and 249 Hz. Drift of 0.429 ms over the pass (about 54 ppm, two clocks?): see DRIFT COMP.",
      { 1.286484375, false, false, 80, 0.7, false }, { 1.286484375, false, false, 80, 0.7, false },
      0.9936306476, 0.734983006, 0.734983006, 1.24576941, true, true, 0.4291366787 },
    { "MovedInTheCaptureDelay", 3,
      "Aligned: +1.0 dB between 26 and 249 Hz.",
      { 1.92515625, false, false, 80, 0.7, false }, { 1.92515625, false, false, 80, 0.7, false },
      0.8331774297, 1.024205087, 1.024205087, 0.9946977781, true, false, 0 },
    { "PolarityFlipFine", 2,
      "Already in phase: the best correction would gain only 0.00 dB. Nothing applied.",
      { 0, false, false, 80, 0.7, false }, { -0.3255168036, false, false, 80, 0.7, true },
      0.4347629934, 0, -0.1816737147, 0.9997926195, true, false, 0 },
    { "SilentBreakRotation", 3,
      "Aligned: +0.4 dB between 26 and 249 Hz.",
      { 0.9999435443, false, false, 80, 0.7, false }, { 0.9999435443, false, false, 80, 0.7, false },
      0.999985594, 0.444857179, 0.444857179, 1.000002138, true, false, 0 },
    { "AmpSilentForPartDelay", 3,
      "Aligned: +0.5 dB between 26 and 249 Hz.",
      { 1.001328125, false, false, 80, 0.7, false }, { 1.001328125, false, false, 80, 0.7, false },
      0.9164374295, 0.4825303253, 0.4825303253, 0.9999151178, true, false, 0 },
    { "InPhasePolarity", 2,
      "Already in phase: the best correction would gain only 0.00 dB. Nothing applied.",
      { 0, false, false, 80, 0.7, false }, { -3.296920029e-13, false, false, 80, 0.7, false },
      0.999999885, 0, 0, 1.732014394e-05, true, false, 0 },
};

// Gives the test-name suffix from the case at the parameter's index. GoogleTest accepts only
// letters, digits and underscores here, which the case names keep to.
template <typename Case>
std::string caseName (const testing::TestParamInfo<std::size_t>& info, const std::vector<Case>& cases)
{
    return cases[info.param].name;
}

// Flags are compared exactly and numbers to kClose. SCOPED_TRACE labels each failure with
// "applied" or "best".
void expectCorrection (const Correction& c, const CorrectionFigures& g, const char* which)
{
    SCOPED_TRACE (which);
    EXPECT_NEAR (c.advance, g.advance, kClose);
    EXPECT_EQ (c.invert, g.invert);
    EXPECT_EQ (c.rotation, g.rotation);
    EXPECT_NEAR (c.rotFreq, g.rotFreq, kClose);
    EXPECT_NEAR (c.rotQ, g.rotQ, kClose);
    EXPECT_EQ (c.fine, g.fine);
}
} // namespace

// The parameter is an index into both the case list and the golden table.
class GenuineSongMap : public ::testing::TestWithParam<std::size_t> {};

TEST_P (GenuineSongMap, AnswersAsBefore)
{
    const auto cases = genuine::mapCases();
    const auto& c = cases[GetParam()];
    const auto& g = kMaps[GetParam()];
    // Stops before any figure is checked if the two lists have fallen out of step. Without this,
    // one case would be compared against another case's figures.
    ASSERT_EQ (std::string (c.name), g.name);
    const auto song = c.song();
    MapSettings settings;
    // The coherence threshold is the only setting that differs from the default MapSettings.
    settings.coherenceMin = c.coherence;
    // The amp's length is passed as the sample count for both channels.
    const auto map = analyseMap (song.amp.data(), song.di.data(), song.amp.size(), song.rate, settings);
    EXPECT_EQ (map.valid, g.valid);
    EXPECT_EQ (map.message, g.message);
    EXPECT_NEAR (map.offset, g.offset, kClose);
    EXPECT_NEAR (map.centre, g.centre, kClose);
    EXPECT_NEAR (map.slope, g.slope, kClose);
    // The tolerance is kClose times map.duration, because the drift covers the whole song: a
    // longer song is allowed proportionally more room.
    EXPECT_NEAR (map.drift, g.drift, kClose * map.duration);
    EXPECT_EQ (map.driftReal, g.driftReal);
    EXPECT_EQ (map.used, g.used);
    // Each entry of map.ok is added as 0 or 1, so kept counts the accepted windows.
    int kept = 0;
    for (const auto v : map.ok)
        kept += v;
    EXPECT_EQ (kept, g.kept);
    EXPECT_EQ (static_cast<int> (map.time.size()), g.windows);
    EXPECT_NEAR (map.spread, g.spread, kClose);
    // The sizes are asserted first, so the loop below never indexes past the end of g.passages.
    ASSERT_EQ (map.passages.size(), g.passages.size());
    for (std::size_t i = 0; i < map.passages.size(); ++i)
    {
        EXPECT_NEAR (map.passages[i].beginSec, g.passages[i].beginSec, kClose);
        EXPECT_NEAR (map.passages[i].endSec, g.passages[i].endSec, kClose);
        EXPECT_NEAR (map.passages[i].delayMs, g.passages[i].delayMs, kClose);
    }
}

// One test per golden entry. The name generator builds the case list again, but that only creates
// the lambdas, not the songs.
INSTANTIATE_TEST_SUITE_P (Pairs, GenuineSongMap, ::testing::Range<std::size_t> (0, std::size (kMaps)),
                          [] (const auto& testInfo) { return caseName (testInfo, genuine::mapCases()); });

class GenuineLearn : public ::testing::TestWithParam<std::size_t> {};

TEST_P (GenuineLearn, AnswersAsBefore)
{
    const auto cases = genuine::learnCases();
    const auto& c = cases[GetParam()];
    const auto& g = kLearns[GetParam()];
    ASSERT_EQ (std::string (c.name), g.name);
    const auto pair = c.pair();
    // The count is truncated to whole samples: 8.0 s at 48 kHz gives 384000 samples, and the rest
    // of the 8.1 s pair goes unused.
    const auto n = static_cast<std::size_t> (c.seconds * pair.rate);
    // The settings are built at the pair's own rate, so the 44.1 kHz and 96 kHz cases get their
    // own advance limit.
    const auto r = analyse (pair.amp.data(), pair.di.data(), n, genuine::learnSettingsFor (c, pair.rate));
    EXPECT_EQ (static_cast<int> (r.verdict), g.verdict);
    EXPECT_EQ (r.message, g.message);
    expectCorrection (r.applied, g.applied, "applied");
    expectCorrection (r.best, g.best, "best");
    EXPECT_NEAR (r.confidence, g.confidence, kClose);
    EXPECT_NEAR (r.gain, g.gain, kClose);
    EXPECT_NEAR (r.bestGain, g.bestGain, kClose);
    EXPECT_NEAR (r.midDelay, g.midDelay, kClose);
    EXPECT_EQ (r.midKnown, g.midKnown);
    EXPECT_EQ (r.driftKnown, g.driftKnown);
    EXPECT_NEAR (r.drift, g.drift, kClose);
}

// One test per entry of kLearns, named from genuine::learnCases().
INSTANTIATE_TEST_SUITE_P (Pairs, GenuineLearn, ::testing::Range<std::size_t> (0, std::size (kLearns)),
                          [] (const auto& testInfo) { return caseName (testInfo, genuine::learnCases()); });
