#include "LocaleScope.h"
#include "MapSummary.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

using namespace colvane;

namespace
{
// Windows of the default settings: centres at 2, 4, 6 ... s (4 s windows every 2 s).
struct Series
{
    std::vector<float> time, delay;
    std::vector<std::uint8_t> ok;
    double duration = 0.0;
};

// count windows on a line of 1 ms, all kept; then the overrides.
Series line (std::size_t count, double base = 1.0, double slopeMsPerSec = 0.0)
{
    Series s;
    for (std::size_t k = 0; k < count; ++k)
    {
        const double t = 2.0 + 2.0 * static_cast<double> (k);
        s.time.push_back (static_cast<float> (t));
        s.delay.push_back (static_cast<float> (base + slopeMsPerSec * t));
        s.ok.push_back (1);
    }
    s.duration = 2.0 * static_cast<double> (count) + 2.0;
    return s;
}

AlignmentMap summarise (Series s, int sign = 1, const MapSettings& settings = {})
{
    return summariseMap (s.time, s.delay, s.ok, s.duration, sign, settings);
}

const std::string kAdvice = ". Redo the render rather than correcting passage by passage.";
} // namespace

TEST (MapSummary, FewerThanFourKeptWindowsIsNotEnough)
{
    auto s = line (10);
    for (std::size_t k = 3; k < 10; ++k)
        s.ok[k] = 0;
    const auto map = summarise (s);
    EXPECT_FALSE (map.valid);
    EXPECT_EQ (map.message, "Not enough signal: the DI and the Amp must both play and be coherent in the mids.");
    EXPECT_EQ (map.used, 3);
    EXPECT_EQ (map.time.size(), 10u);
    EXPECT_EQ (map.ok, s.ok);
}

TEST (MapSummary, ConstantLineLateEarlyAndInverted)
{
    struct Case { double base; int sign; const char* message; };
    const Case cases[] = {
        { 1.0, 1, "Mids: the Amp is 1.00 ms late against the DI." },
        { -2.345, 1, "Mids: the Amp is 2.35 ms early against the DI." },   // -2.345f lies above -2.345
        { 0.0, 1, "Mids: the Amp is 0.00 ms late against the DI." },
        { 3.5, -1, "Mids: the Amp is 3.50 ms late against the DI (polarity inverted)." },
    };
    for (const auto& c : cases)
    {
        const auto map = summarise (line (20, c.base), c.sign);
        ASSERT_TRUE (map.valid);
        EXPECT_EQ (map.message, c.message);
        EXPECT_NEAR (map.offset, c.base, 1e-6);
        EXPECT_NEAR (map.slope, 0.0, 1e-9);
        EXPECT_NEAR (map.centre, 21.0, 1e-9);   // mean of 2 .. 40 s
        EXPECT_EQ (map.spread, 0.0);
        EXPECT_FALSE (map.driftReal);
        EXPECT_EQ (map.used, 20);
    }
}

TEST (MapSummary, SingleOutlierIsClearedAndMakesNoPassage)
{
    auto s = line (20);
    s.delay[10] = 3.0f;
    const auto map = summarise (s);
    ASSERT_TRUE (map.valid);
    EXPECT_TRUE (map.passages.empty());
    EXPECT_EQ (map.ok[10], 0);
    EXPECT_EQ (map.delay[10], 3.0f);   // the value stays, only the flag goes
    EXPECT_EQ (map.used, 20);          // counted before the outlier is dropped
    EXPECT_NEAR (map.offset, 1.0, 1e-6);
    EXPECT_EQ (map.message, "Mids: the Amp is 1.00 ms late against the DI.");
}

TEST (MapSummary, OneBridgedWindowMakesOnePassageWhoseMedianUsesTheFlaggedOnly)
{
    // Flagged at 8, 9, 11, 12, in line at 10; a lone outlier at 14 sits one in-line
    // window away and is dropped rather than joined.
    auto s = line (30);
    s.delay[8] = 3.0f;
    s.delay[9] = 3.2f;
    s.delay[11] = 3.4f;
    s.delay[12] = 3.6f;
    s.delay[14] = 3.0f;
    const auto map = summarise (s);
    ASSERT_TRUE (map.valid);
    ASSERT_EQ (map.passages.size(), 1u);
    const auto& p = map.passages[0];
    EXPECT_DOUBLE_EQ (p.beginSec, 17.0);   // window 8 at 18 s, less half a hop
    EXPECT_DOUBLE_EQ (p.endSec, 27.0);     // window 12 at 26 s, plus half a hop
    // Mean of the middle pair 3.2 and 3.4; with the in-line window it would be 3.2.
    EXPECT_NEAR (p.delayMs, 3.3, 1e-6);
    EXPECT_EQ (map.ok[14], 0);
    EXPECT_EQ (map.ok[8] + map.ok[9] + map.ok[10] + map.ok[11] + map.ok[12], 5);
    EXPECT_EQ (map.message, "Mids: the Amp is 1.00 ms late against the DI. Out of line: 0:17-0:27 (2.3 ms)" + kAdvice);
}

TEST (MapSummary, TwoInLineWindowsEndARun)
{
    auto s = line (30);
    for (std::size_t k : { 5u, 6u, 9u, 10u })
        s.delay[k] = 2.0f;
    const auto map = summarise (s);
    ASSERT_EQ (map.passages.size(), 2u);
    EXPECT_DOUBLE_EQ (map.passages[0].endSec, 15.0);
    EXPECT_DOUBLE_EQ (map.passages[1].beginSec, 19.0);
}

TEST (MapSummary, FivePassagesListOnlyTheFirstFour)
{
    auto s = line (60);
    for (std::size_t a : { 5u, 12u, 19u, 26u, 33u })
    {
        s.delay[a] = 3.0f;
        s.delay[a + 1] = 3.0f;
    }
    const auto map = summarise (s);
    ASSERT_TRUE (map.valid);
    ASSERT_EQ (map.passages.size(), 5u);
    EXPECT_EQ (map.message, "Mids: the Amp is 1.00 ms late against the DI. Out of line: 0:11-0:15 (2.0 ms), "
                            "0:25-0:29 (2.0 ms), 0:39-0:43 (2.0 ms), 0:53-0:57 (2.0 ms)" + kAdvice);
    EXPECT_DOUBLE_EQ (map.passages[4].beginSec, 67.0);
    EXPECT_DOUBLE_EQ (map.passages[4].endSec, 71.0);
}

TEST (MapSummary, FirstAndLastPassagesClampToTheSong)
{
    // 1 s windows every 2 s: centres at 0.5, 2.5 ... s, half a hop reaches past both ends.
    Series s;
    for (int k = 0; k < 30; ++k)
    {
        s.time.push_back (0.5f + 2.0f * static_cast<float> (k));
        s.delay.push_back (k < 2 || k >= 28 ? -1.5f : 0.5f);
        s.ok.push_back (1);
    }
    s.duration = 59.0;
    MapSettings settings;
    settings.windowSec = 1.0;
    const auto map = summarise (s, 1, settings);
    ASSERT_EQ (map.passages.size(), 2u);
    EXPECT_EQ (map.passages[0].beginSec, 0.0);
    EXPECT_DOUBLE_EQ (map.passages[0].endSec, 3.5);
    EXPECT_DOUBLE_EQ (map.passages[1].beginSec, 55.5);
    EXPECT_EQ (map.passages[1].endSec, 59.0);
    // Positions round half away from zero: 3.5 s reads 0:04, 55.5 s reads 0:56.
    EXPECT_EQ (map.message, "Mids: the Amp is 0.50 ms late against the DI. Out of line: 0:00-0:04 (-2.0 ms), "
                            "0:56-0:59 (-2.0 ms)" + kAdvice);
}

TEST (MapSummary, DriftSignificance)
{
    // delay = 1 + slope t plus a noise cycling 0, +noise, -noise: its median absolute
    // deviation is noise, so the spread is 1.4826 x noise, and the drift is real when it
    // exceeds max(0.05, 4 x duration x spread / sqrt(S)), S = sum (t - 100)^2 = 323400 here.
    struct Case { double slope; double noise; bool real; };
    const Case cases[] = {
        { 0.005, 0.0, true },       // 1 ms over 200 s, exact: 5 ppm
        { 0.0002, 0.0, false },     // 0.04 ms over the song: under the 0.05 ms floor
        { 0.005, 0.1, true },       // Q = 4 x 200 x 0.148 / 568.7 = 0.209 ms < 1 ms
        { 0.0005, 0.1, false },     // 0.1 ms < Q
        { -0.01, 0.0, true },
    };
    for (const auto& c : cases)
    {
        auto s = line (99, 1.0, c.slope);
        for (std::size_t k = 0; k < s.delay.size(); ++k)
            s.delay[k] += static_cast<float> (k % 3 == 0 ? 0.0 : k % 3 == 1 ? c.noise : -c.noise);
        s.duration = 200.0;
        const auto map = summarise (s);
        ASSERT_TRUE (map.valid);
        EXPECT_NEAR (map.slope, c.slope, 1e-4) << c.slope << " " << c.noise;
        EXPECT_NEAR (map.spread, 1.4826 * c.noise, 1e-3) << c.slope << " " << c.noise;
        EXPECT_NEAR (map.drift, c.slope * 200.0, 0.02) << c.slope << " " << c.noise;
        EXPECT_EQ (map.driftReal, c.real) << c.slope << " " << c.noise;
    }

    auto s = line (99, 1.0, 0.005);
    s.duration = 200.0;
    EXPECT_EQ (summarise (s).message, "Mids: the Amp is 1.50 ms late against the DI. Drift 1.00 ms over the song "
                                      "(about 5 ppm): DRIFT COMP follows it.");
    auto falling = line (99, 1.0, -0.01);
    falling.duration = 200.0;
    EXPECT_NE (summarise (falling).message.find (" Drift -2.00 ms over the song (about 10 ppm)"), std::string::npos);
}

// The first refit pulls the line towards windows at the edge of the tolerance, the
// second drops the one that then falls outside it: the final line is the least-squares
// line of the windows that stay within 0.5 ms of the first refit.
TEST (MapSummary, SecondRefitDropsWhatTheFirstPushedOut)
{
    auto s = line (24);
    for (std::size_t k : { 20u, 21u, 22u })
        s.delay[k] = 1.45f;
    s.delay[23] = 0.55f;

    // Least squares over the given windows.
    auto fit = [&] (std::size_t count)
    {
        double n = 0.0, st = 0.0, sd = 0.0, stt = 0.0, std_ = 0.0;
        for (std::size_t k = 0; k < count; ++k)
        {
            const double t = s.time[k], d = s.delay[k];
            n += 1.0; st += t; sd += d; stt += t * t; std_ += t * d;
        }
        const double slope = (n * std_ - st * sd) / (n * stt - st * st);
        const double b = (sd - slope * st) / n;
        return std::pair<double, double> { slope, b };
    };
    const auto first = fit (24);
    // After the first refit the last window lies beyond the tolerance...
    ASSERT_GT (first.first * s.time[23] + first.second - 0.55, 0.5);
    const auto second = fit (23);
    // ...and after the second every other window is still within it.
    for (std::size_t k = 0; k < 23; ++k)
        ASSERT_LE (std::abs (s.delay[k] - (second.first * s.time[k] + second.second)), 0.5);

    const auto map = summarise (s);
    ASSERT_TRUE (map.valid);
    EXPECT_NEAR (map.slope, second.first, 1e-9);
    double centre = 0.0;
    for (std::size_t k = 0; k < 23; ++k)
        centre += s.time[k] / 23.0;
    EXPECT_NEAR (map.centre, centre, 1e-9);
    EXPECT_NEAR (map.offset, second.first * centre + second.second, 1e-9);
}

TEST (MapSummary, PolarityFlipsBridgeOnlyWindowsWithoutEvidence)
{
    struct Case
    {
        std::vector<std::int8_t> evidence;
        int sign;
        std::vector<std::pair<double, double>> flips;   // s
    };
    // Window k is centred at 2 + 2k s; a stretch reaches half a hop past its windows.
    const Case cases[] = {
        { { 1, 1, 1, 1 }, 1, {} },
        { { 1, -1, -1, 1 }, 1, { { 3.0, 7.0 } } },
        { { 1, -1, 0, -1, 1 }, 1, { { 3.0, 9.0 } } },                 // a silent window bridged
        { { 1, -1, 0, 0, -1, 1 }, 1, { { 3.0, 5.0 }, { 9.0, 11.0 } } },  // two are not
        { { 1, -1, 1, -1, 1 }, 1, { { 3.0, 5.0 }, { 7.0, 9.0 } } },     // one that agrees ends it
        { { -1, 1, 1, 1, 1, 1 }, 1, { { 1.0, 3.0 } } },                // clamped to the song's start
        { { -1, 1, 1, 1, 1, 1 }, -1, { { 3.0, 13.0 } } },              // against an inverted song
        { { 1, 1, 1, 1, 1, -1 }, 1, { { 11.0, 13.0 } } },              // and to its end
    };
    for (const auto& c : cases)
    {
        const auto s = line (c.evidence.size());
        const auto flips = mapPolarityFlips (s.time, c.evidence, c.sign, s.duration, 2.0);
        ASSERT_EQ (flips.size(), c.flips.size());
        for (std::size_t i = 0; i < flips.size(); ++i)
        {
            EXPECT_DOUBLE_EQ (flips[i].beginSec, c.flips[i].first);
            EXPECT_DOUBLE_EQ (flips[i].endSec, c.flips[i].second);
        }
    }
}

TEST (MapSummary, PolarityFlipsAreSaidAfterTheFirstSentenceFourAtMost)
{
    auto s = line (60);
    s.delay[30] = s.delay[31] = 4.0f;
    // An inverted song; five stretches of three windows (centres 20 i + 6 .. 20 i + 10 s)
    // carry the other polarity at the song's delay.
    MapEvidence evidence;
    evidence.usable.assign (60, 1);
    evidence.polarity.assign (60, -1);
    evidence.delayMs = s.delay;
    for (std::size_t i = 0; i < 5; ++i)
        for (std::size_t k = 10 * i + 2; k <= 10 * i + 4; ++k)
        {
            evidence.polarity[k] = 1;
            s.ok[k] = 0;
        }
    const auto map = summariseMap (s.time, s.delay, s.ok, s.duration, -1, {}, evidence);
    EXPECT_EQ (map.message, "Mids: the Amp is 1.00 ms late against the DI (polarity inverted). Polarity flips: "
                            "0:05-0:11, 0:25-0:31, 0:45-0:51, 1:05-1:11. Out of line: 1:01-1:05 (3.0 ms)"
                            + kAdvice);
}

// ---- Agreement of the windows, the range's bound ----

namespace
{
const std::string kNoConsistentDelay =
    "No consistent delay: the DI and the Amp do not line up the same way through the song (different "
    "performances, or further apart than the 20 ms the map reaches). Check the side-chain routing and that "
    "both tracks start together.";

// Every window plays, and its own peak lies where the series puts it, with the polarity sign.
MapEvidence evidenceOf (const Series& s, int sign = 1)
{
    MapEvidence e;
    e.usable.assign (s.time.size(), 1);
    e.polarity.assign (s.time.size(), static_cast<std::int8_t> (sign));
    e.delayMs = s.delay;
    e.beyond.assign (s.time.size(), 0);
    return e;
}
} // namespace

// Kept windows can always be fitted; what tells one performance from two is whether the
// windows where both tracks play agree with the line: a third of them must lie within 0.5 ms.
TEST (MapSummary, ALineTooFewWindowsAgreeWithIsNoMap)
{
    struct Case
    {
        std::size_t agreeing;   // of 30 playing windows, the first ones on the line
        double offMs;           // how far the others lie from it
        bool valid;
    };
    const Case cases[] = {
        { 10, 5.0, true },     // a third
        { 9, 5.0, false },
        { 9, 0.5, true },      // 0.5 ms away still agrees
        { 9, 0.51, false },
        { 30, 0.0, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.agreeing << " agree, the others " << c.offMs << " ms off");
        auto s = line (30);
        auto e = evidenceOf (s);
        // The others found their own peaks elsewhere and were not kept.
        for (std::size_t k = c.agreeing; k < 30; ++k)
        {
            e.delayMs[k] = static_cast<float> (1.0 + (k % 2 == 0 ? c.offMs : -c.offMs));
            s.ok[k] = c.offMs > 0.5 ? 0 : 1;
        }
        const auto map = summariseMap (s.time, s.delay, s.ok, s.duration, 1, {}, e);
        EXPECT_EQ (map.valid, c.valid) << map.message;
        if (c.valid)
            continue;
        EXPECT_EQ (map.message, kNoConsistentDelay);
        EXPECT_EQ (map.used, static_cast<int> (c.agreeing));
        EXPECT_EQ (map.time, s.time);
        EXPECT_EQ (map.ok, s.ok);
        EXPECT_EQ (map.offset, 0.0);
        EXPECT_EQ (map.slope, 0.0);
        EXPECT_EQ (map.drift, 0.0);
        EXPECT_FALSE (map.driftReal);   // nothing for DRIFT COMP to follow
        EXPECT_TRUE (map.passages.empty());
    }

    // Windows without signal neither agree nor count against; windows of the other
    // polarity at the song's delay agree.
    auto s = line (30);
    auto e = evidenceOf (s);
    for (std::size_t k = 4; k < 30; ++k)
    {
        e.usable[k] = k % 2 == 0 ? 0 : 1;
        e.polarity[k] = k % 2 == 0 ? 0 : -1;
        s.ok[k] = 0;
    }
    s.ok[5] = s.ok[7] = 1;
    EXPECT_TRUE (summariseMap (s.time, s.delay, s.ok, s.duration, 1, {}, e).valid);

    // Fewer than four kept windows: the peaks of the others on the range's bound say the
    // tracks lie further apart, else there is not enough signal.
    auto few = line (30);
    auto beyond = evidenceOf (few);
    for (std::size_t k = 3; k < 30; ++k)
    {
        few.ok[k] = 0;
        beyond.polarity[k] = 0;
        beyond.beyond[k] = k < 7 ? 1 : 0;
    }
    EXPECT_EQ (summariseMap (few.time, few.delay, few.ok, few.duration, 1, {}, beyond).message, kNoConsistentDelay);
    beyond.beyond[6] = 0;
    EXPECT_EQ (summariseMap (few.time, few.delay, few.ok, few.duration, 1, {}, beyond).message,
               "Not enough signal: the DI and the Amp must both play and be coherent in the mids.");
}

// Near the bound, a peak of the other polarity may be the side lobe of the real one just
// beyond it: stretches there are not said to flip, whether the line or the window's own
// peak lies within 1 ms of the bound.
TEST (MapSummary, NoPolarityFlipsNearTheRangesBound)
{
    struct Case
    {
        double lineMs;   // the song's delay
        double peakMs;   // where the flipped windows found their peak
        bool said;
    };
    for (const Case c : { Case { 1.0, 1.0, true }, Case { 18.9, 18.9, true }, Case { -18.9, -18.9, true },
                          Case { 19.0, 19.0, false }, Case { -19.5, -19.5, false }, Case { 18.0, 19.2, false },
                          Case { 19.2, 18.0, false } })
    {
        SCOPED_TRACE (testing::Message() << "song at " << c.lineMs << " ms, flipped peaks at " << c.peakMs << " ms");
        auto s = line (30, c.lineMs);
        auto e = evidenceOf (s);
        for (std::size_t k = 10; k < 14; ++k)
        {
            e.polarity[k] = -1;
            e.delayMs[k] = static_cast<float> (c.peakMs);
            s.ok[k] = 0;
        }
        const auto map = summariseMap (s.time, s.delay, s.ok, s.duration, 1, {}, e);
        ASSERT_TRUE (map.valid) << map.message;
        EXPECT_EQ (map.message.find ("Polarity flips: 0:21-0:29.") != std::string::npos, c.said) << map.message;
    }
}

// A drift may carry the delay beyond the range: the windows there are lost, and the
// message says from when (or until when) the map covers the song.
TEST (MapSummary, ADriftThatLeavesTheRangeSaysWhereTheMapEnds)
{
    struct Case
    {
        double start, slope;   // ms, ms per s: the true delay over a 600 s song
        const char* sentence;  // "" when none
    };
    const Case cases[] = {
        { 5.0, 0.05, " From 5:00 the delay lies beyond the map's reach (20 ms): the map covers the song only up to 5:00." },
        { -5.0, -0.05, " From 5:00 the delay lies beyond the map's reach (20 ms): the map covers the song only up to 5:00." },
        { -35.0, 0.05, " Until 5:00 the delay lies beyond the map's reach (20 ms): the map covers the song only from 5:00." },
        { -22.0, 0.08, " The delay lies beyond the map's reach (20 ms) until 0:25 and from 8:45: the map covers the song "
                       "only between them." },
        { -10.0, 0.05, "" },   // 20 ms at 10:00, the song's end
        { 19.9, 0.0, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.start << " ms + " << c.slope << " ms/s");
        // 299 windows of a 600 s song; those beyond the range have nothing kept (and count
        // against the agreement: at least half of the song lies within the range here).
        auto s = line (299, c.start, c.slope);
        s.duration = 600.0;
        auto e = evidenceOf (s);
        for (std::size_t k = 0; k < s.time.size(); ++k)
            if (std::abs (s.delay[k]) >= 20.0f)
            {
                s.ok[k] = 0;
                e.polarity[k] = 0;
            }
        const auto map = summariseMap (s.time, s.delay, s.ok, s.duration, 1, {}, e);
        ASSERT_TRUE (map.valid) << map.message;
        EXPECT_EQ (map.driftReal, c.slope != 0.0);
        const auto at = map.message.find (" DRIFT COMP follows it.");
        const std::string after = at == std::string::npos ? "" : map.message.substr (at + 23);
        EXPECT_EQ (after, c.sentence) << map.message;
        EXPECT_EQ (map.message.find ("reach") != std::string::npos, *c.sentence != 0) << map.message;
    }
}

TEST (MapSummary, PositionsReadMinutesAndSeconds)
{
    EXPECT_EQ (mapPositionText (0.0), "0:00");
    EXPECT_EQ (mapPositionText (-3.0), "0:00");
    EXPECT_EQ (mapPositionText (59.49), "0:59");
    EXPECT_EQ (mapPositionText (59.5), "1:00");
    EXPECT_EQ (mapPositionText (599.0), "9:59");
    EXPECT_EQ (mapPositionText (3725.0), "62:05");
}

TEST (MapSummary, NumbersIgnoreACommaLocale)
{
    const colvane::test::CommaLocale comma;
    if (! comma.ok())
        GTEST_SKIP() << "no comma-decimal locale installed";
    auto s = line (99, 1.0, 0.005);
    s.duration = 200.0;
    s.delay[40] = s.delay[41] = 4.0f;
    const auto map = summarise (s);
    EXPECT_EQ (map.message, "Mids: the Amp is 1.50 ms late against the DI. Drift 1.00 ms over the song (about 5 ppm): "
                            "DRIFT COMP follows it. Out of line: 1:21-1:25 (2.6 ms)" + kAdvice)
        << comma.name();
}

// ---- What a flip and a passage's figure need ----

namespace
{
// Every window plays at the song's delay with the song's polarity and strength 0.6;
// windows from..to (inclusive) are given the other polarity at offMs from the line, with
// the given strength, and are not kept.
struct Stretch
{
    std::size_t from, to;
    double offMs, strength;
};

AlignmentMap withStretches (const std::vector<Stretch>& stretches, std::size_t count = 40)
{
    auto s = line (count);
    auto e = evidenceOf (s);
    e.strength.assign (count, 0.6f);
    for (const auto& st : stretches)
        for (std::size_t k = st.from; k <= st.to; ++k)
        {
            e.polarity[k] = -1;
            e.delayMs[k] = static_cast<float> (s.delay[k] + st.offMs);
            e.strength[k] = static_cast<float> (st.strength);
            s.ok[k] = 0;
        }
    return summariseMap (s.time, s.delay, s.ok, s.duration, 1, {}, e);
}
} // namespace

// A recording inverted for a while is measured there as it is elsewhere: three windows or
// more in a row, their peaks on the song's line, as strong as the song's own. With
// distortion, single windows of some notes correlate with the other sign, recurring with
// the riff, or the other sign's peak lies half a period of the band's centre away (the
// inverted copy of a narrow band looks like a shifted one): no flip.
TEST (MapSummary, AFlipNeedsAStretchOnTheSongsLineAsStrongAsTheSong)
{
    struct Case
    {
        const char* what;
        std::vector<Stretch> stretches;
        const char* flips;   // "" when none is said
    };
    const Case cases[] = {
        { "three windows on the line", { { 10, 12, 0.0, 0.6 } }, "0:21-0:27" },
        { "eight windows on the line", { { 10, 17, 0.02, 0.55 } }, "0:21-0:37" },
        { "two windows", { { 10, 11, 0.0, 0.6 } }, "" },
        { "single windows recurring with a riff", { { 4, 4, 0.0, 0.6 }, { 8, 8, 0.0, 0.6 }, { 12, 12, 0.0, 0.6 },
                                                    { 16, 16, 0.0, 0.6 }, { 20, 20, 0.0, 0.6 } }, "" },
        { "pairs recurring with a riff", { { 4, 5, 0.0, 0.6 }, { 12, 13, 0.0, 0.6 }, { 20, 21, 0.0, 0.6 } }, "" },
        { "a millisecond off the line", { { 10, 16, 1.0, 0.6 } }, "" },
        { "just off the line", { { 10, 16, 0.51, 0.6 } }, "" },
        { "just on the line", { { 10, 16, -0.5, 0.6 } }, "0:21-0:35" },
        { "on the line but weak", { { 10, 16, 0.0, 0.29 } }, "" },
        { "half as strong", { { 10, 16, 0.0, 0.3 } }, "0:21-0:35" },
        // Seven windows of the other sign, three of them on the line: most are not.
        { "mostly off the line", { { 10, 12, 0.0, 0.6 }, { 13, 16, 2.0, 0.6 } }, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto map = withStretches (c.stretches);
        ASSERT_TRUE (map.valid) << map.message;
        const std::string expected = *c.flips != 0 ? std::string (" Polarity flips: ") + c.flips + "." : std::string();
        EXPECT_EQ (map.message, "Mids: the Amp is 1.00 ms late against the DI." + expected);
    }
}

// A passage's figure is the delay its windows share; windows that scatter (another take of
// the line, an edit inside the passage) share none, and the message says so.
TEST (MapSummary, APassageHasAFigureOnlyWhenItsWindowsAgree)
{
    struct Case
    {
        const char* what;
        std::vector<double> delays;   // of windows 10, 11, ... (ms); the line is at 1 ms
        bool agrees;
        const char* text;             // the passage as the message says it
    };
    const Case cases[] = {
        { "moved by 3 ms", { 4.0, 4.0, 4.01, 3.99, 4.0, 4.0, 4.0 }, true, "0:21-0:35 (3.0 ms)" },
        { "moved, one window straddling the edit", { 4.0, 4.0, 2.4 }, true, "0:21-0:27 (3.0 ms)" },
        { "two windows", { -2.0, -2.2 }, true, "0:21-0:25 (-3.1 ms)" },
        { "another take", { 6.0, 6.0, -0.6, 4.7, 3.4, 3.4, 3.3, 7.4, 7.4, -0.6 }, false,
          "0:21-0:41 (its windows do not line up: another take or an edit)" },
        { "an edit inside the passage", { 4.0, 4.0, 4.0, 7.0, 7.0, 7.0 }, false,
          "0:21-0:33 (its windows do not line up: another take or an edit)" },
        { "half of them agree", { 4.0, 4.0, 4.0, 9.0, -5.0, 12.0 }, false,
          "0:21-0:33 (its windows do not line up: another take or an edit)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto s = line (40);
        for (std::size_t i = 0; i < c.delays.size(); ++i)
            s.delay[10 + i] = static_cast<float> (c.delays[i]);
        const auto map = summarise (s);
        ASSERT_TRUE (map.valid) << map.message;
        ASSERT_EQ (map.passages.size(), 1u) << map.message;
        EXPECT_EQ (map.passages[0].agrees, c.agrees);
        EXPECT_EQ (map.message, std::string ("Mids: the Amp is 1.00 ms late against the DI. Out of line: ") + c.text + kAdvice);
    }
}
