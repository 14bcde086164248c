// A stop asked at any point of the LEARN or song-map analysis ends it within a few more
// looks, with a result that cannot pass for one; a stop never asked changes nothing.
#include "Analyse.h"
#include "AnalysisStop.h"
#include "MapAnalysis.h"
#include "MapSongs.h"
#include "SignalKit.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using namespace colvane;
namespace ct = colvane::test;

namespace
{
// Says yes from its `from`-th look on; counts every look. An analysis runs on one thread.
class StopAtLook final : public AnalysisStop
{
public:
    explicit StopAtLook (long long fromLook = std::numeric_limits<long long>::max()) : from (fromLook) {}
    bool requested() const noexcept override { return ++looks >= from; }
    long long looksAfterTheRequest() const { return looks >= from ? looks - from + 1 : 0; }

    mutable long long looks = 0;

private:
    long long from;
};

// A stop is seen by the loop at work, then once more by each stage it unwinds through.
constexpr long long kFewLooks = 8;

struct Case
{
    const char* name;
    bool map;
    CorrectionMode mode;
};

void PrintTo (const Case& c, std::ostream* os) { *os << c.name; }

// Long enough for every stage of LEARN, the drift test's thirds included.
constexpr double kLearnRate = 48000.0;
constexpr double kLearnSeconds = 9.5;

struct Tracks
{
    std::vector<float> amp, di;
    double rate = 0.0;
};

Tracks tracksFor (const Case& c)
{
    Tracks t;
    if (c.map)
    {
        // Two polarities over a minute, with an edited stretch: every tracking road.
        auto song = maptest::makeSong (
            60.0, [] (double s) { return s >= 30.0 && s < 36.0 ? 3.5 : 1.2; }, [] (double s) { return s >= 44.0; });
        t.amp = std::move (song.amp);
        t.di = std::move (song.di);
        t.rate = song.rate;
        return t;
    }
    t.rate = kLearnRate;
    t.di = ct::bassNoise (static_cast<std::size_t> (kLearnSeconds * kLearnRate), kLearnRate, 41);
    t.amp = ct::delayed (t.di, kLearnRate, 1.3, true);
    return t;
}

AnalysisSettings learnSettings (CorrectionMode mode)
{
    AnalysisSettings s;
    s.sampleRate = kLearnRate;
    s.corrMode = mode;
    return s;
}

struct Outcome
{
    AnalysisResult learn;
    AlignmentMap map;
};

Outcome run (const Case& c, const Tracks& t, const AnalysisStop* stop)
{
    Outcome o;
    if (c.map)
        o.map = analyseMap (t.amp.data(), t.di.data(), t.amp.size(), t.rate, MapSettings {}, stop);
    else
        o.learn = analyse (t.amp.data(), t.di.data(), t.amp.size(), learnSettings (c.mode), stop);
    return o;
}

void expectSameCorrection (const Correction& a, const Correction& b)
{
    EXPECT_TRUE (ct::sameDouble (a.advance, b.advance));
    EXPECT_EQ (a.invert, b.invert);
    EXPECT_EQ (a.rotation, b.rotation);
    EXPECT_TRUE (ct::sameDouble (a.rotFreq, b.rotFreq));
    EXPECT_TRUE (ct::sameDouble (a.rotQ, b.rotQ));
    EXPECT_EQ (a.centre, b.centre);
    EXPECT_TRUE (ct::sameBits (a.taps, b.taps));
}

void expectSame (const Outcome& a, const Outcome& b)
{
    EXPECT_EQ (a.learn.verdict, b.learn.verdict);
    EXPECT_EQ (a.learn.message, b.learn.message);
    expectSameCorrection (a.learn.best, b.learn.best);
    expectSameCorrection (a.learn.applied, b.learn.applied);
    EXPECT_TRUE (ct::sameDouble (a.learn.confidence, b.learn.confidence));
    EXPECT_TRUE (ct::sameDouble (a.learn.bestGain, b.learn.bestGain));
    EXPECT_TRUE (ct::sameDouble (a.learn.drift, b.learn.drift));
    EXPECT_TRUE (ct::sameBits (a.learn.shiftDb, b.learn.shiftDb));
    EXPECT_TRUE (ct::sameBits (a.learn.waveA1, b.learn.waveA1));
    EXPECT_EQ (a.map.valid, b.map.valid);
    EXPECT_EQ (a.map.message, b.map.message);
    EXPECT_TRUE (ct::sameBits (a.map.delay, b.map.delay));
    EXPECT_TRUE (ct::sameDouble (a.map.offset, b.map.offset));
    EXPECT_TRUE (ct::sameDouble (a.map.slope, b.map.slope));
}

class AnalysisStopped : public ::testing::TestWithParam<Case>
{
};

INSTANTIATE_TEST_SUITE_P (Analyses, AnalysisStopped,
                          ::testing::Values (Case { "LearnRotation", false, CorrectionMode::rotation },
                                             Case { "LearnFine", false, CorrectionMode::fine },
                                             Case { "SongMap", true, CorrectionMode::delay }),
                          [] (const auto& i) { return std::string (i.param.name); });
} // namespace

TEST_P (AnalysisStopped, AtAnyLookItEndsWithinAFewMoreWithNothingToPublish)
{
    const Case c = GetParam();
    const Tracks t = tracksFor (c);

    // Never asked: the analysis looks all along and returns what it returns without a stop.
    const StopAtLook never;
    const Outcome whole = run (c, t, &never);
    expectSame (whole, run (c, t, nullptr));
    if (c.map)
        ASSERT_TRUE (whole.map.valid) << whole.map.message;
    else
        ASSERT_EQ (whole.learn.verdict, Verdict::aligned) << whole.learn.message;
    ASSERT_GT (never.looks, 100) << "an analysis that looks once per frame, window or search step";

    // Asked at looks spread over the whole run, through every stage.
    constexpr int points = 9;
    for (int j = 0; j < points; ++j)
    {
        const long long at = 1 + j * (never.looks - 1) / (points - 1);
        const StopAtLook stop (at);
        const Outcome stopped = run (c, t, &stop);
        EXPECT_LE (stop.looksAfterTheRequest(), kFewLooks) << "asked at look " << at << " of " << never.looks;
        if (c.map)
        {
            EXPECT_FALSE (stopped.map.valid) << "asked at look " << at;
            EXPECT_EQ (stopped.map.message, "") << "asked at look " << at;
        }
        else
        {
            EXPECT_EQ (stopped.learn.verdict, Verdict::messageOnly) << "asked at look " << at;
            EXPECT_EQ (stopped.learn.message, "") << "asked at look " << at;
        }
    }
}
