// The two small parts on their own: what the analyses publish, and DRIFT COMP's reference.
#include "DriftReference.h"
#include "PublishedResults.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace
{
std::shared_ptr<const colvane::AnalysisResult> resultWithGains (double amp, double mix)
{
    auto r = std::make_shared<colvane::AnalysisResult>();
    r->matchAmp = amp;
    r->matchMix = mix;
    return r;
}
} // namespace

// The audio thread multiplies by these gains: whatever an analysis or a project says, they
// stay within 1..4 (amp) and 1..2 (mix), and a figure that is no number plays unity.
TEST (PublishedResults, LevelMatchGainsStayInTheirRanges)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { const char* what; double amp, mix; float ampGain, mixGain; };
    const Case cases[] = {
        { "inside", 2.5, 1.25, 2.5f, 1.25f },
        { "at the bounds", 4.0, 1.0, 4.0f, 1.0f },
        { "below the floor", 0.5, -3.0, 1.0f, 1.0f },
        { "above the ceiling", 9.0, 2.5, 4.0f, 2.0f },
        { "infinite", inf, -inf, 4.0f, 1.0f },
        { "not a number", nan, nan, 1.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        PublishedResults published;
        const auto record = resultWithGains (c.amp, c.mix);
        published.publishAnalysed (record);
        EXPECT_EQ (published.learnResult(), record) << c.what;
        EXPECT_EQ (published.matchAmpGain(), c.ampGain) << c.what;
        EXPECT_EQ (published.matchMixGain(), c.mixGain) << c.what;
    }
}

// A refusal replaces the result on the screen but measured nothing: the gains of the last
// analysis stay in force.
TEST (PublishedResults, ARefusalKeepsTheGainsOfTheLastAnalysis)
{
    PublishedResults published;
    const auto analysed = resultWithGains (3.0, 1.5);
    published.publishAnalysed (analysed);
    std::weak_ptr<const colvane::AnalysisResult> earlier = analysed;
    const auto refusal = resultWithGains (1.0, 1.0);
    published.publishResult (refusal);
    EXPECT_EQ (published.learnResult(), refusal);
    EXPECT_EQ (published.matchAmpGain(), 3.0f);
    EXPECT_EQ (published.matchMixGain(), 1.5f);
    EXPECT_FALSE (earlier.expired()) << "a reader's copy keeps the earlier record alive";
}

// A LEARN drift counts only when it was measured and moved more than 0.05 ms either way
// over the capture; the reference sits at the capture's start plus the analysis's own
// reference time.
TEST (DriftReference, LearnDriftCountsOverFiftyMicroseconds)
{
    struct Case { bool known; double drift; bool counts; };
    const Case cases[] = {
        { true, 0.2, true }, { true, -0.2, true }, { true, 0.05, false }, { true, -0.05, false },
        { true, 0.0501, true }, { true, 0.0, false }, { false, 0.2, false },
    };
    for (const auto& c : cases)
    {
        colvane::AnalysisResult r;
        r.driftKnown = c.known;
        r.drift = c.drift;
        r.driftRate = 0.004;
        r.refTimeSec = 2.5;
        DriftReference drift;
        drift.recordLearn (r, true, 10.0);
        const auto reference = drift.learnReference();
        EXPECT_EQ (reference.slopeValid, c.counts) << c.known << " " << c.drift;
        EXPECT_DOUBLE_EQ (reference.slope, 0.004);
        EXPECT_DOUBLE_EQ (reference.refSec, 12.5);
        EXPECT_TRUE (reference.refValid);

        // Applied alone (no map drift), it drives the offset: 0.004 ms/s, 5 s past the reference.
        drift.applyRule (std::nullopt);
        EXPECT_EQ (drift.active(), c.counts);
        EXPECT_DOUBLE_EQ (drift.offsetMs (17.5), c.counts ? 0.02 : 0.0);
    }
}
