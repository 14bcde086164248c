// LEARN on bass from outside this project (FluidSynth through sox and guitarix amps): one
// performance is aligned however rough its amp, another take of the same line is not, and
// an amp further off than the mode plays at this latency is named as such.
#include "Analyse.h"
#include "LearnSettings.h"
#include "LearnVerdict.h"
#include "OutsideMaterial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace colvane;
using namespace colvane::outside;

namespace
{
constexpr double kRate = 48000.0;
constexpr double kSongSec = 30.0;
constexpr double kListenSec = 8.0;   // LEARN's default listen time

AnalysisSettings settingsFor (CorrectionMode mode, LatencyChoice latency)
{
    LearnParameters p;
    p.corrMode = static_cast<float> (static_cast<int> (mode));
    return learnSettings (p, correctorAt (kRate, latency));
}

AnalysisResult learnAt (const std::vector<float>& amp, const std::vector<float>& di, double fromSec,
                        CorrectionMode mode, LatencyChoice latency = LatencyChoice::ms20)
{
    const auto from = static_cast<std::size_t> (fromSec * kRate), n = static_cast<std::size_t> (kListenSec * kRate);
    return analyse (amp.data() + from, di.data() + from, n, settingsFor (mode, latency));
}

bool isIdentity (const Correction& c)
{
    return c.advance == 0.0 && ! c.invert && ! c.rotation && ! c.fine && c.taps.empty();
}

// The line played again: about half its notes land 6-20 ms early or late, each its own
// way, the rest in time; velocities move too. What a player's second pass does, only
// steadier (every note is rendered identically).
std::vector<Note> secondTake (std::vector<Note> line, double moveMs, std::uint32_t seed)
{
    std::uint32_t state = seed;
    for (Note& note : line)
    {
        state = state * 1664525u + 1013904223u;
        const auto pick = (state >> 24) % 4;
        if (pick == 1)
            note.startSec += moveMs / 1000.0;
        else if (pick == 2)
            note.startSec = std::max (0.0, note.startSec - moveMs / 1000.0);
        note.velocity = std::clamp (note.velocity + static_cast<int> ((state >> 8) % 25) - 12, 1, 127);
    }
    return line;
}
} // namespace

// ---- Another take ----

struct TakeCase
{
    const char* name;
    std::uint32_t seed;
    double moveMs;
    double fromSec;
    CorrectionMode mode;
};

class SecondTake : public ::testing::TestWithParam<TakeCase> {};

// The take through a 4x10 cabinet, 2 ms late, against the first take's DI: the same notes,
// so the band is as coherent as a rough amp's, but the delay moves from note to note and
// no one correction lines them up.
TEST_P (SecondTake, AppliesNothingAndSaysTheTracksKeepNoOneDelay)
{
    const auto c = GetParam();
    const auto line = bassLine (Style::groove, kSongSec, c.seed);
    const auto di = renderBass (line, Bass::finger, kRate, kSongSec);
    const auto take = renderBass (secondTake (line, c.moveMs, c.seed * 77 + static_cast<std::uint32_t> (c.moveMs)),
                                  Bass::finger, kRate, kSongSec);
    const auto amp = delayedBy (throughAmp (take, kRate, { cab4x10() }), kRate, 2.0);
    const auto r = learnAt (amp, di, c.fromSec, c.mode);
    EXPECT_EQ (r.verdict, Verdict::noRelation);
    EXPECT_EQ (r.message, kNoSingleDelayMessage);
    EXPECT_FALSE (refusedForReach (r));
    EXPECT_TRUE (isIdentity (r.applied));
    EXPECT_EQ (r.gain, 0.0);
}

INSTANTIATE_TEST_SUITE_P (
    OutsideLearn, SecondTake,
    ::testing::Values (TakeCase { "Moved6msFine", 1, 6.0, 12.0, CorrectionMode::fine },
                       TakeCase { "Moved6msPolarity", 1, 6.0, 6.0, CorrectionMode::polarity },
                       TakeCase { "Moved12msFine", 2, 12.0, 10.0, CorrectionMode::fine },
                       TakeCase { "Moved20msFine", 2, 20.0, 0.0, CorrectionMode::fine }),
    [] (const auto& info) { return std::string (info.param.name); });

// ---- One performance, a rough amp ----

struct HardCase
{
    const char* name;
    double lateMs;
    bool inverted;
    double fromSec;
    CorrectionMode mode;
};

class HardGenuinePair : public ::testing::TestWithParam<HardCase> {};

// Slap through heavy overdrive into a 4x10 cabinet, buried in pink noise (6 dB above the
// amp's level as the noise is counted here): most of the band is blurred, but the mids
// agree and the delay holds through the capture. The known delay is applied.
TEST_P (HardGenuinePair, IsAligned)
{
    const auto c = GetParam();
    const auto line = bassLine (Style::groove, kSongSec, 1);
    const auto di = renderBass (line, Bass::slap, kRate, kSongSec);
    auto amp = delayedBy (throughAmp (di, kRate, overdriveInto4x10()), kRate, c.lateMs, c.inverted);
    addPinkNoise (amp, -6.0, 8);
    const auto r = learnAt (amp, di, c.fromSec, c.mode);
    ASSERT_EQ (r.verdict, Verdict::aligned) << r.message;
    EXPECT_TRUE (r.midKnown);
    // The cabinet's filters add under 0.1 ms in the mids.
    EXPECT_NEAR (r.midDelay, c.lateMs, 0.15);
}

INSTANTIATE_TEST_SUITE_P (
    OutsideLearn, HardGenuinePair,
    ::testing::Values (HardCase { "Late2msFine", 2.0, false, 20.0, CorrectionMode::fine },
                       HardCase { "Late2msFineElsewhere", 2.0, false, 12.0, CorrectionMode::fine },
                       HardCase { "Late9p5msInvertedFine", 9.5, true, 6.0, CorrectionMode::fine },
                       HardCase { "Late9p5msInvertedFineElsewhere", 9.5, true, 10.0, CorrectionMode::fine }),
    [] (const auto& info) { return std::string (info.param.name); });

// ---- Beyond the mode's reach ----

struct ReachCase
{
    const char* name;
    double lateMs;
    bool preamp;   // through the studio preamp and a 4x10 cabinet, else a plain copy
};

class BeyondTheFineReach : public ::testing::TestWithParam<ReachCase> {};

// At a 20 ms latency the Fine FIR plays an advance at full gain only to about 10 ms; an
// amp further off reads as a poor correlation. The sentence names the reach and what
// reaches, and what it names does reach: the Delay mode and the Fine mode at 40 ms align it.
TEST_P (BeyondTheFineReach, SaysSoAndWhatReaches)
{
    const auto c = GetParam();
    const auto line = bassLine (Style::groove, kSongSec, 1);
    const auto di = renderBass (line, Bass::finger, kRate, kSongSec);
    const auto amp = delayedBy (c.preamp ? throughAmp (di, kRate, preampInto4x10()) : di, kRate, c.lateMs);

    const auto r = learnAt (amp, di, 0.0, CorrectionMode::fine);
    EXPECT_EQ (r.verdict, Verdict::noRelation);
    EXPECT_TRUE (refusedForReach (r)) << r.message;
    EXPECT_TRUE (isIdentity (r.applied));
    EXPECT_EQ (r.message.find ("unrelated"), std::string::npos) << r.message;
    const std::string lead = "Beyond reach: the amp's low end lines up about ";
    const std::string mode = " ms late, more than the Fine mode reaches at a 20 ms latency. ";
    ASSERT_EQ (r.message.substr (0, lead.size()), lead) << r.message;
    const double said = std::stod (r.message.substr (lead.size(), 4));
    EXPECT_EQ (r.message.substr (lead.size() + 4, mode.size()), mode);
    const std::string remedy = r.message.substr (lead.size() + 4 + mode.size());
    // The low end lines up no earlier than the amp is late (a cabinet only adds).
    EXPECT_GE (said, c.lateMs - 0.05);

    // What the sentence names must reach: the Delay mode at 20 ms, the Fine mode at 40 ms.
    const bool namesDelay = remedy.find ("the Delay mode") != std::string::npos;
    const bool names40 = remedy.find ("A latency of 40 ms") != std::string::npos;
    EXPECT_TRUE (namesDelay || names40) << r.message;
    if (namesDelay)
    {
        const auto delayMode = learnAt (amp, di, 0.0, CorrectionMode::delay);
        EXPECT_EQ (delayMode.verdict, Verdict::aligned) << delayMode.message;
        if (! c.preamp)
            EXPECT_NEAR (delayMode.applied.advance, c.lateMs, 0.05);
    }
    if (names40)
    {
        const auto at40 = learnAt (amp, di, 0.0, CorrectionMode::fine, LatencyChoice::ms40);
        EXPECT_EQ (at40.verdict, Verdict::aligned) << at40.message;
    }
    if (! c.preamp)
    {
        EXPECT_NEAR (said, c.lateMs, 0.051);
        EXPECT_EQ (remedy, "A latency of 40 ms or the Delay mode reaches it, or line the tracks up in the session. "
                           "Nothing applied.");
    }
}

INSTANTIATE_TEST_SUITE_P (
    OutsideLearn, BeyondTheFineReach,
    ::testing::Values (ReachCase { "Copy17msLate", 17.0, false }, ReachCase { "Copy18msLate", 18.0, false },
                       ReachCase { "Preamp12p4msLate", 12.4, true }, ReachCase { "Preamp15msLate", 15.0, true }),
    [] (const auto& info) { return std::string (info.param.name); });
