// The song map on bass that FluidSynth played and sox or guitarix amplified, with delays,
// polarity and edits applied exactly afterwards: what the map says must be what was done.
#include "Decimator.h"
#include "MapAnalysis.h"
#include "OutsideMaterial.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace colvane;
using namespace colvane::outside;

namespace
{
constexpr double kRate = 48000.0;

// Both tracks through the decimator the MAP recording uses, then the map.
AlignmentMap mapOf (const std::vector<float>& amp, const std::vector<float>& di)
{
    Decimator a, b;
    a.prepare (kRate);
    b.prepare (kRate);
    std::vector<float> x (amp.size() / static_cast<std::size_t> (a.factor) + 8), y (x.size());
    const int na = a.process (amp.data(), static_cast<int> (amp.size()), x.data());
    const int nd = b.process (di.data(), static_cast<int> (di.size()), y.data());
    const auto n = static_cast<std::size_t> (std::min (na, nd));
    return analyseMap (x.data(), y.data(), n, a.rate, MapSettings {});
}

bool says (const AlignmentMap& map, const std::string& words) { return map.message.find (words) != std::string::npos; }

// The figure after "about " in the message, or NaN.
double aboutFigure (const std::string& message)
{
    const auto at = message.find ("about ");
    return at == std::string::npos ? std::nan ("") : std::stod (message.substr (at + 6));
}
} // namespace

// ---- Distortion makes no flip ----

// An amp inverted from start to end through distortion: with some notes the mids of the
// amp correlate with the DI's at the other sign, window by window, recurring with the riff,
// or at a lobe half a period away. No stretch of the recording is inverted against the
// rest, so none may be named.
struct DistortedCase
{
    const char* name;
    Style style;
    Bass bass;
    std::uint32_t seed;
    std::vector<AmpStage> (*amp)();
    double seconds;
    double delayMs;
    double fadeFromSec;   // a fade to silence from here to the end, then pink noise (0: neither)
    double noiseDb;
};

std::ostream& operator<< (std::ostream& os, const DistortedCase& c) { return os << c.name; }

class OutsideMapDistortion : public ::testing::TestWithParam<DistortedCase> {};

TEST_P (OutsideMapDistortion, NamesNoPolarityFlip)
{
    const auto& c = GetParam();
    auto di = renderBass (bassLine (c.style, c.seconds, c.seed), c.bass, kRate, c.seconds);
    if (c.fadeFromSec > 0.0)
        for (std::size_t i = 0; i < di.size(); ++i)
            di[i] *= static_cast<float> (std::clamp ((c.seconds - static_cast<double> (i) / kRate) / (c.seconds - c.fadeFromSec), 0.0, 1.0));
    auto amp = delayedBy (throughAmp (di, kRate, c.amp()), kRate, c.delayMs, true);
    if (c.noiseDb > 0.0)
        addPinkNoise (amp, c.noiseDb, 5);
    const auto map = mapOf (amp, di);
    ASSERT_TRUE (map.valid) << map.message;
    EXPECT_FALSE (says (map, "Polarity flips")) << map.message;
}

INSTANTIATE_TEST_SUITE_P (
    Amps, OutsideMapDistortion,
    ::testing::Values (DistortedCase { "FuzzInto1x15", Style::groove, Bass::finger, 11, fuzzInto1x15, 15.0, 2.0, 0.0, 0.0 },
                       DistortedCase { "FuzzInto1x15Longer", Style::groove, Bass::finger, 11, fuzzInto1x15, 40.0, 2.0, 0.0, 0.0 },
                       DistortedCase { "FuzzSparseLine", Style::sparse, Bass::finger, 21, fuzzInto1x15, 15.0, 2.0, 0.0, 0.0 },
                       DistortedCase { "FuzzWholeNotes", Style::wholeNotes, Bass::finger, 21, fuzzInto1x15, 15.0, 2.0, 0.0, 0.0 },
                       DistortedCase { "OverdriveInto4x10Runs", Style::fastRuns, Bass::finger, 21, overdriveInto4x10, 15.0, 2.0, 0.0, 0.0 },
                       DistortedCase { "FuzzFadingIntoNoise", Style::groove, Bass::finger, 31, fuzzInto1x15, 40.0, 3.0, 25.0, 15.0 },
                       DistortedCase { "HardClipInto4x10", Style::lowPedal, Bass::finger, 21, hardClipInto4x10, 15.0, 2.0, 0.0, 0.0 },
                       DistortedCase { "Ts9Into4x10", Style::fastRuns, Bass::pick, 21, tubeScreamerInto4x10, 15.0, 2.0, 0.0, 0.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

// ---- A stretch really inverted is named ----

struct FlipCase
{
    const char* name;
    std::vector<AmpStage> (*amp)();
    double delayMs;
    double lengthSec;   // inverted from 15 s on
};

std::ostream& operator<< (std::ostream& os, const FlipCase& c) { return os << c.name; }

class OutsideMapRealFlip : public ::testing::TestWithParam<FlipCase> {};

TEST_P (OutsideMapRealFlip, IsNamedWhereItIs)
{
    const auto& c = GetParam();
    const double seconds = 40.0, from = 15.0, to = from + c.lengthSec;
    const auto di = renderBass (bassLine (Style::groove, seconds, 41), Bass::finger, kRate, seconds);
    auto amp = delayedBy (throughAmp (di, kRate, c.amp()), kRate, c.delayMs);
    for (auto i = static_cast<std::size_t> (from * kRate); i < static_cast<std::size_t> (to * kRate); ++i)
        amp[i] = -amp[i];
    const auto map = mapOf (amp, di);
    ASSERT_TRUE (map.valid) << map.message;
    // The amps' own latency is a fraction of a millisecond at most.
    EXPECT_NEAR (map.offset, c.delayMs, 0.2);
    const auto at = map.message.find ("Polarity flips: ");
    ASSERT_NE (at, std::string::npos) << map.message;
    const auto stretch = map.message.substr (at + 16);
    const int b = std::stoi (stretch.substr (0, 1)) * 60 + std::stoi (stretch.substr (2, 2));
    const int e = std::stoi (stretch.substr (5, 1)) * 60 + std::stoi (stretch.substr (7, 2));
    EXPECT_NEAR (b, from, 2.5) << map.message;
    EXPECT_NEAR (e, to, 2.5) << map.message;
    EXPECT_EQ (stretch.find (','), std::string::npos) << "one stretch only: " << map.message;
}

INSTANTIATE_TEST_SUITE_P (
    Amps, OutsideMapRealFlip,
    ::testing::Values (FlipCase { "Cab10msFor10s", [] { return std::vector<AmpStage> { cab4x10() }; }, 10.0, 10.0 },
                       FlipCase { "Overdrive18p5msFor15s", overdriveInto4x10, 18.5, 15.0 },
                       FlipCase { "HardClip10msFor15s", hardClipInto4x10, 10.0, 15.0 },
                       FlipCase { "Ts918p5msFor10s", tubeScreamerInto4x10, 18.5, 10.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

// ---- A passage's figure only where its windows agree ----

namespace
{
// A 100 s song 2 ms late through a cab; 40..76 s of the amp replaced by another version.
AlignmentMap songWithPassage (const std::function<std::vector<float> (const std::vector<Note>&, const std::vector<float>&)>& other)
{
    const double seconds = 100.0;
    const auto line = bassLine (Style::groove, seconds, 12);
    const auto di = renderBass (line, Bass::finger, kRate, seconds);
    const auto amp = throughAmp (spliced (delayedBy (di, kRate, 2.0), other (line, di), kRate, 40.0, 76.0), kRate, { cab4x10() });
    return mapOf (amp, di);
}
} // namespace

// Another take of the line (each note up to 5 or 20 ms off) in place of 36 s of the song:
// its windows scatter, and their median is no delay of the passage.
TEST (OutsideMapPassage, AnotherTakeIsNamedWithoutAFigure)
{
    for (const double jitterMs : { 5.0, 20.0 })
    {
        SCOPED_TRACE (testing::Message() << "+-" << jitterMs << " ms");
        const auto map = songWithPassage ([&] (const std::vector<Note>& line, const std::vector<float>&) {
            return delayedBy (renderBass (anotherTake (line, jitterMs, 3), Bass::finger, kRate, 100.0), kRate, 2.0);
        });
        ASSERT_TRUE (map.valid) << map.message;
        EXPECT_NEAR (map.offset, 2.0, 0.1);
        // The longest passage covers most of the take and has no figure.
        const MapPassage* longest = nullptr;
        for (const auto& p : map.passages)
            if (longest == nullptr || p.endSec - p.beginSec > longest->endSec - longest->beginSec)
                longest = &p;
        ASSERT_NE (longest, nullptr) << map.message;
        EXPECT_GE (longest->beginSec, 38.0);
        EXPECT_LE (longest->endSec, 78.0);
        EXPECT_GE (longest->endSec - longest->beginSec, 10.0) << map.message;
        const auto at = map.message.find ("Out of line: ");
        ASSERT_NE (at, std::string::npos) << map.message;
        EXPECT_TRUE (says (map, "(its windows do not line up: another take or an edit)")) << map.message;
    }
}

// The same stretch moved 8 ms later for 15 s: its windows agree, and it keeps its figure.
TEST (OutsideMapPassage, AMovedPassageKeepsItsFigure)
{
    const auto map = songWithPassage ([] (const std::vector<Note>&, const std::vector<float>& di) {
        return spliced (delayedBy (di, kRate, 2.0), delayedBy (di, kRate, 10.0), kRate, 40.0, 55.0);
    });
    ASSERT_TRUE (map.valid) << map.message;
    ASSERT_EQ (map.passages.size(), 1u) << map.message;
    EXPECT_NEAR (map.passages[0].beginSec, 40.0, 2.5);
    EXPECT_NEAR (map.passages[0].endSec, 55.0, 2.5);
    EXPECT_NEAR (map.passages[0].delayMs, 10.0, 0.05);
    EXPECT_TRUE (says (map, "Out of line: ")) << map.message;
    EXPECT_TRUE (says (map, " (8.0 ms). Redo the render")) << map.message;
}

// ---- Stems further apart than the map reaches ----

struct FarCase
{
    double seconds, delayMs;
};

std::ostream& operator<< (std::ostream& os, const FarCase& c) { return os << c.seconds << " s, " << c.delayMs << " ms"; }

class OutsideMapReach : public ::testing::TestWithParam<FarCase> {};

// Not "not enough signal": the tracks line up, only further apart than the map searches.
TEST_P (OutsideMapReach, StemsFurtherApartSayHowFar)
{
    const auto& c = GetParam();
    const auto di = renderBass (bassLine (Style::groove, c.seconds, 13), Bass::finger, kRate, c.seconds);
    const auto amp = delayedBy (throughAmp (di, kRate, { cab4x10() }), kRate, c.delayMs);
    const auto map = mapOf (amp, di);
    EXPECT_FALSE (map.valid);
    EXPECT_EQ (map.message.rfind ("No consistent delay within reach: the Amp seems about ", 0), 0u) << map.message;
    EXPECT_TRUE (says (map, c.delayMs > 0.0 ? " ms late against the DI, further apart than the 20 ms the map reaches."
                                            : " ms early against the DI, further apart than the 20 ms the map reaches."))
        << map.message;
    EXPECT_NEAR (aboutFigure (map.message), std::abs (c.delayMs), 0.15) << map.message;
    EXPECT_FALSE (map.driftReal);
    EXPECT_TRUE (map.passages.empty());
}

INSTANTIATE_TEST_SUITE_P (Stems, OutsideMapReach,
                          ::testing::Values (FarCase { 15.0, 25.0 }, FarCase { 30.0, 40.0 }, FarCase { 40.0, 80.0 },
                                             FarCase { 30.0, -30.0 }));
