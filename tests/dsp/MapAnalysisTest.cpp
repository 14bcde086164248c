#include "MapAnalysis.h"
#include "MapSongs.h"
#include "MapSummary.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include <cmath>
#include <limits>
#include <numbers>
#include <ostream>
#include <cctype>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace colvane;
using colvane::maptest::bassSong;
using colvane::maptest::makeSong;
using colvane::maptest::Song;
using colvane::test::BassLaw;

namespace
{
constexpr double kRate = 12000.0;
const char* const kNotEnough = "Not enough signal: the DI and the Amp must both play and be coherent in the mids.";
const char* const kNoConsistentDelay =
    "No consistent delay: the DI and the Amp do not line up the same way through the song (different performances, "
    "or further apart than the 20 ms the map reaches). Check the side-chain routing and that both tracks start together.";

BassLaw lateBy (double ms)
{
    BassLaw law;
    law.delayMs = [ms] (double) { return ms; };
    return law;
}

AlignmentMap analyse (const Song& s, const MapSettings& settings = {})
{
    return analyseMap (s.amp.data(), s.di.data(), s.amp.size(), s.rate, settings);
}

// Matches a whole message against a pattern of fixed phrases and figures: "{d}" is a
// number with d decimals (a minus allowed), "{t}" a song position m:ss. Returns the
// figures (positions in seconds), or nothing when the message does not match.
std::optional<std::vector<double>> matchSentence (const std::string& text, const std::string& pattern)
{
    std::vector<double> figures;
    std::size_t t = 0;
    auto digits = [&] {
        const std::size_t start = t;
        while (t < text.size() && std::isdigit (static_cast<unsigned char> (text[t])))
            ++t;
        return text.substr (start, t - start);
    };
    for (std::size_t p = 0; p < pattern.size();)
    {
        if (pattern[p] == '{' && p + 2 < pattern.size() && pattern[p + 2] == '}')
        {
            const char kind = pattern[p + 1];
            p += 3;
            if (kind == 't')
            {
                const auto minutes = digits();
                if (minutes.empty() || t >= text.size() || text[t++] != ':')
                    return std::nullopt;
                const auto seconds = digits();
                if (seconds.size() != 2)
                    return std::nullopt;
                figures.push_back (std::stoi (minutes) * 60.0 + std::stoi (seconds));
                continue;
            }
            const int decimals = kind - '0';
            const std::size_t start = t;
            if (t < text.size() && text[t] == '-')
                ++t;
            if (digits().empty())
                return std::nullopt;
            if (decimals > 0)
            {
                if (t >= text.size() || text[t++] != '.' || digits().size() != static_cast<std::size_t> (decimals))
                    return std::nullopt;
            }
            figures.push_back (std::stod (text.substr (start, t - start)));
            continue;
        }
        if (t >= text.size() || text[t] != pattern[p])
            return std::nullopt;
        ++t;
        ++p;
    }
    if (t != text.size())
        return std::nullopt;
    return figures;
}
} // namespace

// ---- Length checks ----

// The fit needs four windows: 10 s at the defaults (a 4 s window and three 2 s hops).
struct LengthCase
{
    std::size_t n;
    double rate;
    double hopSec;
    bool tooShort;
    std::size_t windows;
    double duration;
};

std::ostream& operator<< (std::ostream& os, const LengthCase& c)
{
    return os << c.n << " samples at " << c.rate << " Hz, hop " << c.hopSec << " s";
}

class MapLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P (MapLength, TooShortOrWindowed)
{
    const auto c = GetParam();
    // A real pair: only the length decides here.
    const Song song = makeSong (static_cast<double> (c.n) / 12000.0 + 0.01, [] (double) { return 1.0; });
    MapSettings settings;
    settings.hopSec = c.hopSec;
    const auto map = analyseMap (song.amp.data(), song.di.data(), c.n, c.rate, settings);
    EXPECT_DOUBLE_EQ (map.duration, c.duration);
    if (c.tooShort)
    {
        EXPECT_FALSE (map.valid);
        EXPECT_EQ (map.message, "Too short for a song analysis: play at least 10 seconds with both tracks.");
        EXPECT_TRUE (map.time.empty() && map.delay.empty() && map.ok.empty());
        return;
    }
    ASSERT_TRUE (map.valid) << map.message;
    EXPECT_NEAR (map.offset, 1.0, 0.02);
    ASSERT_EQ (map.time.size(), c.windows);
    EXPECT_EQ (map.delay.size(), c.windows);
    EXPECT_EQ (map.ok.size(), c.windows);
    EXPECT_EQ (map.used, static_cast<int> (c.windows));
    for (std::size_t k = 0; k < c.windows; ++k)
        EXPECT_FLOAT_EQ (map.time[k], 2.0f + 2.0f * static_cast<float> (k));
}

INSTANTIATE_TEST_SUITE_P (
    Table, MapLength,
    ::testing::Values (LengthCase { 0, kRate, 2.0, true, 0, 0.0 },
                       LengthCase { 95999, kRate, 2.0, true, 0, 95999 / kRate },
                       // two windows' length: three windows, which the fit can never take
                       LengthCase { 96000, kRate, 2.0, true, 0, 8.0 },
                       LengthCase { 119999, kRate, 2.0, true, 0, 119999 / kRate },
                       // starts 0, 2, 4 and 6 s: four windows, the fewest the fit takes
                       LengthCase { 120000, kRate, 2.0, false, 4, 10.0 },
                       LengthCase { 144000, kRate, 2.0, false, 5, 12.0 },
                       LengthCase { 120000, kRate, 0.0, true, 0, 10.0 },          // zero hop
                       LengthCase { 120000, kRate, 1.0e-5, true, 0, 10.0 },       // hop rounds to 0 samples
                       LengthCase { 120000, 0.0, 2.0, true, 0, 0.0 },
                       LengthCase { 120000, -12000.0, 2.0, true, 0, 0.0 },
                       LengthCase { 120000, std::numeric_limits<double>::quiet_NaN(), 2.0, true, 0, 0.0 },
                       LengthCase { 120000, std::numeric_limits<double>::infinity(), 2.0, true, 0, 0.0 }));

// ---- No usable signal ----

TEST (MapSignal, SilenceAndUnrelatedNoiseAreNotEnough)
{
    const std::size_t n = 30 * 12000;   // 14 windows
    const std::vector<float> silence (n, 0.0f);
    const auto a = maptest::noiseDi (n, kRate, 101), b = maptest::noiseDi (n, kRate, 202);
    const Song unrelated { kRate, a, b };
    const Song silent { kRate, silence, silence };
    const Song silentAmp { kRate, silence, b };
    for (const Song* s : std::initializer_list<const Song*> { &silent, &unrelated, &silentAmp })
    {
        const auto map = analyse (*s);
        EXPECT_FALSE (map.valid);
        EXPECT_EQ (map.message, kNotEnough);
        EXPECT_DOUBLE_EQ (map.duration, 30.0);
        ASSERT_EQ (map.time.size(), 14u);
        EXPECT_FLOAT_EQ (map.time.back(), 28.0f);
        EXPECT_LT (map.used, 4);
    }
}

// ---- Synthetic songs with a known delay law ----

struct ConstantCase
{
    double delayMs;
    bool inverted;
};

std::ostream& operator<< (std::ostream& os, const ConstantCase& c)
{
    return os << c.delayMs << " ms" << (c.inverted ? " inverted" : "");
}

class MapConstantDelay : public ::testing::TestWithParam<ConstantCase> {};

TEST_P (MapConstantDelay, GivesTheOffsetAndNothingElse)
{
    const auto c = GetParam();
    const Song song = makeSong (60.0, [&] (double) { return c.delayMs; }, [&] (double) { return c.inverted; }, 0.003);
    const auto map = analyse (song);
    ASSERT_TRUE (map.valid) << map.message;
    EXPECT_NEAR (map.offset, c.delayMs, 0.02);
    EXPECT_NEAR (map.slope, 0.0, 2e-4);
    EXPECT_FALSE (map.driftReal);
    EXPECT_TRUE (map.passages.empty());
    EXPECT_EQ (map.time.size(), 29u);
    EXPECT_EQ (map.used, 29);
    for (std::size_t k = 0; k < map.ok.size(); ++k)
    {
        EXPECT_EQ (map.ok[k], 1) << k;
        EXPECT_NEAR (map.delay[k], c.delayMs, 0.02) << k;
    }

    // The first sentence alone.
    const auto f = matchSentence (map.message, std::string ("Mids: the Amp is {2} ms ") + (c.delayMs >= 0.0 ? "late" : "early")
                                                   + " against the DI" + (c.inverted ? " (polarity inverted)." : "."));
    ASSERT_TRUE (f) << map.message;
    EXPECT_NEAR ((*f)[0], std::abs (c.delayMs), 0.02);
}

INSTANTIATE_TEST_SUITE_P (Table, MapConstantDelay,
                          ::testing::Values (ConstantCase { 1.234, false }, ConstantCase { -3.71, false },
                                             ConstantCase { 12.5, false }, ConstantCase { 2.2, true },
                                             ConstantCase { -0.4, true }));

struct DriftCase
{
    double startMs;
    double ppm;   // ms per s x 1000
};

class MapDrift : public ::testing::TestWithParam<DriftCase> {};

TEST_P (MapDrift, SteadyDriftIsMeasuredAndReal)
{
    const auto c = GetParam();
    const double slope = c.ppm / 1000.0;
    const Song song = makeSong (200.0, [&] (double t) { return c.startMs + slope * t; }, {}, 0.003);
    const auto map = analyse (song);
    ASSERT_TRUE (map.valid) << map.message;
    EXPECT_NEAR (map.slope, slope, 2e-4);
    EXPECT_NEAR (map.drift, slope * 200.0, 0.04);
    EXPECT_TRUE (map.driftReal);
    EXPECT_NEAR (map.offset, c.startMs + slope * map.centre, 0.02);
    EXPECT_NEAR (map.centre, 100.0, 1.0);
    EXPECT_TRUE (map.passages.empty());

    const auto f = matchSentence (map.message, "Mids: the Amp is {2} ms late against the DI. Drift {2} ms over the "
                                               "song (about {0} ppm): DRIFT COMP follows it.");
    ASSERT_TRUE (f) << map.message;
    EXPECT_NEAR ((*f)[0], map.offset, 0.006);
    EXPECT_NEAR ((*f)[1], slope * 200.0, 0.04);
    EXPECT_EQ ((*f)[2], std::round (std::abs (c.ppm)));
}

INSTANTIATE_TEST_SUITE_P (Table, MapDrift, ::testing::Values (DriftCase { 0.5, 5.0 }, DriftCase { 2.0, -20.0 }));

TEST (MapPassages, EditedStretchIsOnePassage)
{
    // From 40 s to 60 s the amp was moved 3 ms later.
    const Song song = makeSong (120.0, [] (double t) { return t >= 40.0 && t < 60.0 ? 4.0 : 1.0; }, {}, 0.003);
    const auto map = analyse (song);
    ASSERT_TRUE (map.valid) << map.message;
    EXPECT_NEAR (map.offset, 1.0, 0.02);
    EXPECT_FALSE (map.driftReal);
    ASSERT_EQ (map.passages.size(), 1u) << map.message;
    EXPECT_NEAR (map.passages[0].beginSec, 40.0, 2.0);
    EXPECT_NEAR (map.passages[0].endSec, 60.0, 2.0);
    EXPECT_NEAR (map.passages[0].delayMs, 4.0, 0.02);

    const auto f = matchSentence (map.message, "Mids: the Amp is {2} ms late against the DI. Out of line: {t}-{t} "
                                               "({1} ms). Redo the render rather than correcting passage by passage.");
    ASSERT_TRUE (f) << map.message;
    EXPECT_NEAR ((*f)[0], 1.0, 0.02);
    EXPECT_NEAR ((*f)[1], 40.0, 2.0);
    EXPECT_NEAR ((*f)[2], 60.0, 2.0);
    EXPECT_DOUBLE_EQ ((*f)[3], 3.0);
}

// ---- Pairs no map can describe ----

// Bass songs (plucked notes, 41..110 Hz, harmonics to 3 kHz, noise 50 dB down) whose
// tracks do not line up within the map's 20 ms: the amp of another song (the wrong track
// on the side-chain), stems not trimmed alike, an amp just beyond the range. Their windows
// pass the coherence test (bass is steady and harmonic) but agree on no delay; none may
// give a map, least of all a drift for DRIFT COMP or a polarity. Where the windows agree
// on a delay beyond the range, within the 100 ms a wider look reaches, the message says it.
struct NoMapCase
{
    const char* name;
    Song (*make)();
    double farMs = 0.0;   // the delay said, or 0 for none
};

std::ostream& operator<< (std::ostream& os, const NoMapCase& c) { return os << c.name; }

class MapOfNoPerformance : public ::testing::TestWithParam<NoMapCase> {};

TEST_P (MapOfNoPerformance, IsNoMapAndSaysTheTracksDoNotLineUp)
{
    const Song song = GetParam().make();
    const auto map = analyse (song);
    EXPECT_FALSE (map.valid);
    const double far = GetParam().farMs;
    if (far == 0.0)
    {
        EXPECT_EQ (map.message, kNoConsistentDelay);
    }
    else
    {
        const auto f = matchSentence (map.message, std::string ("No consistent delay within reach: the Amp seems about {1} ms ")
                                                       + (far > 0.0 ? "late" : "early") + " against the DI, further apart "
                                                       "than the 20 ms the map reaches. Line the tracks up in the session first.");
        ASSERT_TRUE (f) << map.message;
        EXPECT_NEAR ((*f)[0], std::abs (far), 0.05);
    }
    EXPECT_FALSE (map.driftReal);
    EXPECT_EQ (map.drift, 0.0);
    EXPECT_EQ (map.slope, 0.0);
    EXPECT_TRUE (map.passages.empty());
    EXPECT_EQ (map.time.size(), map.ok.size());
}

INSTANTIATE_TEST_SUITE_P (
    Songs, MapOfNoPerformance,
    ::testing::Values (NoMapCase { "AnotherSongsDi", [] { return maptest::unrelatedBassSong (180.0, 1, 12); } },
                       NoMapCase { "AThirdSongsDi", [] { return maptest::unrelatedBassSong (180.0, 2, 13); } },
                       NoMapCase { "AFourthSongsDi", [] { return maptest::unrelatedBassSong (180.0, 3, 14); } },
                       // the amp file starts with 0.5 s or 1 s of silence the DI file lacks
                       NoMapCase { "AmpHalfASecondLate", [] { return bassSong (180.0, 2, lateBy (500.0)); } },
                       NoMapCase { "AmpASecondLate", [] { return bassSong (180.0, 3, lateBy (1000.0)); } },
                       // its windows' peaks lie on the range's bound, or their side lobes do
                       NoMapCase { "AmpJustBeyondTheRange", [] { return bassSong (120.0, 3, lateBy (20.3)); }, 20.3 },
                       NoMapCase { "AmpJustBeyondTheRangeEarly", [] { return bassSong (120.0, 3, lateBy (-20.1)); }, -20.1 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// A take whose clock runs 50 ppm off: the delay leaves the range at 2:00 of a 3:00 song.
// The map measures the drift where it can, says from when the delay is out of its reach,
// and the windows lost there are not polarity flips.
TEST (MapDriftBeyondTheRange, SaysFromWhenAndNamesNoFlips)
{
    for (const double ppm : { 50.0, -50.0 })
    {
        SCOPED_TRACE (testing::Message() << ppm << " ppm");
        const double slope = ppm / 1000.0, start = ppm > 0.0 ? 14.0 : -14.0;
        BassLaw law;
        law.delayMs = [=] (double t) { return start + slope * t; };
        const auto map = analyse (bassSong (180.0, 4, law));
        ASSERT_TRUE (map.valid) << map.message;
        EXPECT_NEAR (map.slope, slope, 5e-4);
        EXPECT_TRUE (map.driftReal);
        EXPECT_TRUE (map.passages.empty()) << map.message;
        const auto f = matchSentence (map.message, std::string ("Mids: the Amp is {2} ms ") + (ppm > 0.0 ? "late" : "early")
                                                       + " against the DI. Drift {2} ms over the song (about {0} ppm): "
                                                         "DRIFT COMP follows it. From {t} the delay lies beyond the map's "
                                                         "reach (20 ms): the map covers the song only up to {t}.");
        ASSERT_TRUE (f) << map.message;
        EXPECT_NEAR ((*f)[1], slope * 180.0, 0.1);
        EXPECT_EQ ((*f)[2], 50.0);
        EXPECT_NEAR ((*f)[3], 120.0, 1.0);
        EXPECT_EQ ((*f)[3], (*f)[4]);
        for (std::size_t k = 0; k < map.ok.size(); ++k)
        {
            const double t = map.time[k], truth = start + slope * t;
            if (std::abs (truth) < 19.5)
            {
                EXPECT_EQ (map.ok[k], 1) << "window at " << t << " s";
                EXPECT_NEAR (map.delay[k], truth, 0.05) << "window at " << t << " s";
            }
            else if (std::abs (truth) > 20.0)
            {
                EXPECT_EQ (map.ok[k], 0) << "window at " << t << " s kept at " << map.delay[k] << " ms";
            }
        }
    }
}

// ---- Polarity: the song's by the weight of all windows, other stretches said ----

namespace
{
struct Span
{
    double begin, end;
};

struct FlipCase
{
    const char* name;
    std::vector<Span> inverted;   // stretches of the amp inverted
    double quietNoise;            // extra noise outside those stretches (RMS)
};

std::ostream& operator<< (std::ostream& os, const FlipCase& c) { return os << c.name; }

bool inside (const std::vector<Span>& spans, double t)
{
    for (const auto& s : spans)
        if (t >= s.begin && t < s.end)
            return true;
    return false;
}
} // namespace

class MapPolarityFlips : public ::testing::TestWithParam<FlipCase> {};

// The amp 1 ms late with stretches inverted. Under the song's polarity the best those
// windows offer is a side lobe 0.29 ms off the real delay: they must stay out of the
// fit, and the sentence must still name them.
TEST_P (MapPolarityFlips, SongPolarityWinsAndTheStretchesAreSaid)
{
    const auto& c = GetParam();
    Song song = makeSong (120.0, [] (double) { return 1.0; }, [&] (double t) { return inside (c.inverted, t); }, 0.003);
    if (c.quietNoise > 0.0)
    {
        // Noise on the in-polarity part only makes the inverted windows the strongest.
        std::mt19937 rng (99);
        std::normal_distribution<double> gauss;
        for (std::size_t i = 0; i < song.amp.size(); ++i)
            if (! inside (c.inverted, static_cast<double> (i) / song.rate))
                song.amp[i] += static_cast<float> (c.quietNoise * gauss (rng));
    }
    const auto map = analyse (song);
    ASSERT_TRUE (map.valid) << map.message;
    EXPECT_NEAR (map.offset, 1.0, 0.02);
    EXPECT_TRUE (map.passages.empty()) << map.message;
    for (std::size_t k = 0; k < map.ok.size(); ++k)
    {
        const double t = map.time[k];
        if (inside (c.inverted, t - 2.0) && inside (c.inverted, t + 2.0 - 1e-6))
        {
            EXPECT_EQ (map.ok[k], 0) << "window at " << t << " s kept at " << map.delay[k] << " ms";
        }
        else if (! inside (c.inverted, t - 2.0) && ! inside (c.inverted, t + 2.0 - 1e-6))
        {
            EXPECT_EQ (map.ok[k], 1) << "window at " << t << " s";
        }
        if (map.ok[k] != 0)
        {
            EXPECT_NEAR (map.delay[k], 1.0, 0.02) << "window at " << t << " s";
        }
    }
    std::string pattern = "Mids: the Amp is {2} ms late against the DI. Polarity flips: ";
    for (std::size_t i = 0; i < c.inverted.size(); ++i)
        pattern += i > 0 ? ", {t}-{t}" : "{t}-{t}";
    pattern += ".";
    const auto f = matchSentence (map.message, pattern);
    ASSERT_TRUE (f) << map.message;
    EXPECT_NEAR ((*f)[0], 1.0, 0.02);
    for (std::size_t i = 0; i < c.inverted.size(); ++i)
    {
        EXPECT_NEAR ((*f)[1 + 2 * i], c.inverted[i].begin, 1.0) << map.message;
        EXPECT_NEAR ((*f)[2 + 2 * i], c.inverted[i].end, 1.0) << map.message;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Songs, MapPolarityFlips,
    ::testing::Values (FlipCase { "AnchorInsideTheStretch", { { 30.0, 50.0 } }, 0.01 },
                       FlipCase { "AnchorOutsideTheStretch", { { 30.0, 50.0 } }, 0.0 },
                       FlipCase { "TwoShortStretches", { { 20.0, 28.0 }, { 80.0, 88.0 } }, 0.0 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (MapPolarity, InvertedThroughoutIsInvertedWithEveryWindowUsed)
{
    const Song song = makeSong (60.0, [] (double) { return 1.0; }, [] (double) { return true; }, 0.003);
    const auto map = analyse (song);
    ASSERT_TRUE (map.valid) << map.message;
    EXPECT_EQ (map.used, static_cast<int> (map.ok.size()));
    for (std::size_t k = 0; k < map.ok.size(); ++k)
    {
        EXPECT_EQ (map.ok[k], 1) << "window at " << map.time[k] << " s";
        EXPECT_NEAR (map.delay[k], 1.0, 0.02) << "window at " << map.time[k] << " s";
    }
    const auto f = matchSentence (map.message, "Mids: the Amp is {2} ms late against the DI (polarity inverted).");
    ASSERT_TRUE (f) << map.message;
    EXPECT_NEAR ((*f)[0], 1.0, 0.02);
}

// ---- Tracking rules, on bin sets whose cross spectrum is that of a known delay ----

namespace
{
// 300 bins over 250..2500 Hz, unit weights (300 effective bins), phases of a delay.
MapWindow pureDelayWindow (double delayMs, bool inverted = false, int count = 300)
{
    MidSpec spec;
    spec.ok = true;
    for (int i = 0; i < count; ++i)
    {
        const double f = 250.0 + 2250.0 * i / (count - 1);
        spec.mids.add (i + 1, f, std::polar (inverted ? -1.0 : 1.0, -2.0 * std::numbers::pi * f * delayMs / 1000.0), 1.0);
    }
    spec.effectiveBins = count;
    return makeMapWindow (std::move (spec), 20.0);
}
} // namespace

struct TrackCase
{
    double prev;
    int misses;
    double trueMs;
    bool kept;
    double prevAfter;
    int missesAfter;
};

std::ostream& operator<< (std::ostream& os, const TrackCase& c)
{
    return os << "prev " << c.prev << ", misses " << c.misses << ", window at " << c.trueMs << " ms";
}

class MapTracking : public ::testing::TestWithParam<TrackCase> {};

TEST_P (MapTracking, LocalAcceptMovesTheTrackAJumpDoesNot)
{
    const auto c = GetParam();
    TrackState state { c.prev, c.misses };
    const auto step = trackWindow (pureDelayWindow (c.trueMs), +1, 20.0, state);
    EXPECT_EQ (step.kept, c.kept);
    if (c.kept)
    {
        EXPECT_NEAR (step.delayMs, c.trueMs, 0.005);
    }
    EXPECT_NEAR (state.prev, c.prevAfter, 0.005);
    EXPECT_EQ (state.misses, c.missesAfter);
}

// The local search spans min(0.6 x misses + 1.5, 6) ms either way of the track.
INSTANTIATE_TEST_SUITE_P (
    Table, MapTracking,
    ::testing::Values (TrackCase { 0.0, 0, 1.0, true, 1.0, 0 },      // inside +-1.5
                       TrackCase { 0.0, 0, 2.5, true, 0.0, 1 },      // a jump: recorded, track stays, one more miss
                       TrackCase { 0.0, 1, 2.5, true, 0.0, 2 },      // +-2.1 still misses it
                       TrackCase { 0.0, 2, 2.5, true, 2.5, 0 },      // +-2.7 reaches it
                       TrackCase { 3.0, 6, -2.5, true, 3.0, 7 },     // +-5.1
                       TrackCase { 3.0, 7, -2.5, true, -2.5, 0 },    // +-5.7
                       TrackCase { 0.0, 40, 6.5, true, 0.0, 41 },    // capped at +-6
                       TrackCase { 0.0, 40, 5.8, true, 5.8, 0 },
                       TrackCase { 19.0, 0, 19.9, true, 19.9, 0 }));  // the range's edge bounds the local search

TEST (MapTrackingMisses, UnusableOrContradictingWindowsOnlyCountMisses)
{
    auto notOk = pureDelayWindow (1.0);
    notOk.ok = false;
    auto fewBins = pureDelayWindow (1.0);
    fewBins.effectiveBins = 29.9;
    const auto inverted = pureDelayWindow (1.0, true);
    for (const MapWindow* w : std::initializer_list<const MapWindow*> { &notOk, &fewBins, &inverted })
    {
        TrackState state { 1.0, 3 };
        const auto step = trackWindow (*w, +1, 20.0, state);
        EXPECT_FALSE (step.kept);
        EXPECT_EQ (state.prev, 1.0);
        EXPECT_EQ (state.misses, 4);
    }
    // A window whose peak lies beyond the range offers only the flank of it at the bound,
    // or a side lobe: it is kept at no delay and carries no evidence; within the range,
    // however near the bound, it is a delay.
    for (const double beyondMs : { 20.05, 20.3, -20.1 })
    {
        const auto w = pureDelayWindow (beyondMs);
        EXPECT_TRUE (w.beyond) << beyondMs;
        TrackState state { 19.5, 0 };
        EXPECT_FALSE (trackWindow (w, +1, 20.0, state).kept) << beyondMs;
        EXPECT_FALSE (trackWindow (w, -1, 20.0, state).kept) << beyondMs;
        EXPECT_EQ (chooseMapPolarity ({ w }).evidence, (std::vector<std::int8_t> { 0 })) << beyondMs;
    }
    const auto inside = pureDelayWindow (19.95);
    EXPECT_FALSE (inside.beyond);
    TrackState near { 19.5, 0 };
    const auto step = trackWindow (inside, +1, 20.0, near);
    EXPECT_TRUE (step.kept);
    EXPECT_NEAR (step.delayMs, 19.95, 0.005);

    // The same inverted window under the sign it carries is tracked.
    TrackState state { 1.0, 3 };
    EXPECT_TRUE (trackWindow (inverted, -1, 20.0, state).kept);
    EXPECT_EQ (state.misses, 0);
}

TEST (MapPolarityChoice, TheWeightOfAllWindowsDecidesNotTheStrongest)
{
    // One inverted window of 300 effective bins against two of 200: 300 < 400.
    auto few = [] (bool inverted) { return pureDelayWindow (1.0, inverted, 200); };
    std::vector<MapWindow> windows;
    windows.push_back (pureDelayWindow (1.0, true, 300));
    windows.push_back (few (false));
    windows.push_back (few (false));
    auto p = chooseMapPolarity (windows);
    EXPECT_EQ (p.sign, 1);
    EXPECT_EQ (p.anchor, 1u);
    EXPECT_EQ (p.evidence, (std::vector<std::int8_t> { -1, 1, 1 }));

    // Equal weights: not inverted, whichever comes first.
    windows.erase (windows.begin() + 2);
    windows[0] = few (true);
    p = chooseMapPolarity (windows);
    EXPECT_EQ (p.sign, 1);
    EXPECT_EQ (p.anchor, 1u);

    // A window without an accepted peak carries no evidence.
    windows[1].effectiveBins = 29.0;
    p = chooseMapPolarity (windows);
    EXPECT_EQ (p.sign, -1);
    EXPECT_EQ (p.anchor, 0u);
    EXPECT_EQ (p.evidence, (std::vector<std::int8_t> { -1, 0 }));
}

// ---- Bad input ----

TEST (MapBadInput, NonFiniteSamplesAndOddSettingsNeverGiveANaNMap)
{
    Song song = makeSong (24.0, [] (double) { return 1.5; }, {}, 0.003);
    auto check = [] (const AlignmentMap& map, const char* what)
    {
        SCOPED_TRACE (what);
        EXPECT_FALSE (map.message.empty());
        EXPECT_TRUE (std::isfinite (map.duration));
        for (double v : { map.offset, map.centre, map.slope, map.drift, map.spread })
            EXPECT_TRUE (std::isfinite (v));
        for (float v : map.delay)
            EXPECT_TRUE (std::isfinite (v));
        for (const auto& p : map.passages)
            EXPECT_TRUE (std::isfinite (p.beginSec) && std::isfinite (p.endSec) && std::isfinite (p.delayMs));
        if (! map.valid)
        {
            EXPECT_TRUE (map.message == kNotEnough || map.message.rfind ("Too short for a song analysis: play at least ", 0) == 0)
                << map.message;
        }
    };

    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Odd { const char* what; MapSettings s; };
    const Odd odd[] = {
        { "coherence NaN", { nan, 4.0, 2.0, 20.0, 0.5 } },
        { "coherence 0", { 0.0, 4.0, 2.0, 20.0, 0.5 } },
        { "coherence 2", { 2.0, 4.0, 2.0, 20.0, 0.5 } },
        { "window NaN", { 0.5, nan, 2.0, 20.0, 0.5 } },
        { "window negative", { 0.5, -4.0, 2.0, 20.0, 0.5 } },
        { "window infinite", { 0.5, inf, 2.0, 20.0, 0.5 } },
        { "window tiny", { 0.5, 1e-6, 2.0, 20.0, 0.5 } },
        { "hop NaN", { 0.5, 4.0, nan, 20.0, 0.5 } },
        { "hop negative", { 0.5, 4.0, -2.0, 20.0, 0.5 } },
        { "hop tiny", { 0.5, 4.0, 1e-3, 20.0, 0.5 } },
        { "hop huge", { 0.5, 4.0, 1e12, 20.0, 0.5 } },
        { "hop beyond any count", { 0.5, 4.0, 1e300, 20.0, 0.5 } },
        { "range NaN", { 0.5, 4.0, 2.0, nan, 0.5 } },
        { "range negative", { 0.5, 4.0, 2.0, -20.0, 0.5 } },
        { "range huge", { 0.5, 4.0, 2.0, 1e12, 0.5 } },
        { "range infinite", { 0.5, 4.0, 2.0, inf, 0.5 } },
        { "tolerance NaN", { 0.5, 4.0, 2.0, 20.0, nan } },
        { "tolerance negative", { 0.5, 4.0, 2.0, 20.0, -1.0 } },
    };
    for (const auto& o : odd)
        check (analyse (song, o.s), o.what);

    check (analyseMap (nullptr, nullptr, song.amp.size(), kRate, {}), "null pointers");

    // A few NaN and infinite samples spoil only their frames; all-NaN input has nothing.
    for (std::size_t i = 0; i < song.amp.size(); i += 20011)
    {
        song.amp[i] = static_cast<float> (nan);
        song.di[i + 7] = static_cast<float> (inf);
    }
    check (analyse (song), "scattered NaN and Inf");
    std::fill (song.amp.begin(), song.amp.end(), static_cast<float> (nan));
    const auto allNan = analyse (song);
    check (allNan, "all NaN");
    EXPECT_FALSE (allNan.valid);
}

// ---- Several analyses at once ----

TEST (MapConcurrency, ParallelAnalysesAgreeWithASerialOne)
{
    const Song song = makeSong (30.0, [] (double t) { return 0.7 + 0.002 * t; }, {}, 0.003);
    const auto serial = analyse (song);
    ASSERT_TRUE (serial.valid);
    std::vector<AlignmentMap> maps (4);
    std::vector<std::thread> threads;
    for (auto& m : maps)
        threads.emplace_back ([&] { m = analyse (song); });
    for (auto& t : threads)
        t.join();
    for (const auto& m : maps)
    {
        EXPECT_EQ (m.message, serial.message);
        EXPECT_EQ (m.delay, serial.delay);
        EXPECT_EQ (m.offset, serial.offset);
    }
}
