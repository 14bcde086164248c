#include "HangBound.h"
#include "InvertedLateAmp.h"
#include "ParameterLayout.h"
#include "PluginProcessor.h"
#include "ProcessorKit.h"
#include "ScriptedHost.h"
#include "SignalKit.h"
#include "AnalysisThreads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

using colvane::CorrectionMode;
using colvane::LearnState;
using colvane::Verdict;

using namespace colvane::test;

namespace
{
constexpr double rate = 48000.0;

struct GestureOrder : juce::AudioProcessorListener
{
    juce::StringArray begun;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor* p, int index) override
    {
        begun.add (dynamic_cast<juce::RangedAudioParameter*> (p->getParameters()[index])->getParameterID());
    }
};

// What the LEARN button asks of the processor.
void pressLearn (ColvaneProcessor& p) { ASSERT_EQ (p.requestLearn(), EditorConnection::Request::started); }
} // namespace

// How a host delivers the side-chain: with the main input (most hosts), or already delayed
// by the plug-in's reported latency (Ardour), which the plug-in then knows of.
struct SideChainArrival
{
    const char* name;
    bool delayedByHost;
};

void PrintTo (const SideChainArrival& a, std::ostream* os) { *os << a.name; }

class LearnRoad : public ::testing::TestWithParam<SideChainArrival>
{
};

INSTANTIATE_TEST_SUITE_P (Hosts, LearnRoad,
                          ::testing::Values (SideChainArrival { "WithTheInput", false },
                                             SideChainArrival { "OneLatencyLate", true }),
                          [] (const auto& i) { return std::string (i.param.name); });

// The amp 1.3 ms late and inverted against the DI; LEARN in "+ Polarity" applies the
// advance and the inversion through host gestures, and the mix then sums coherently.
// A host that hands over the DI one latency late must change none of it.
TEST_P (LearnRoad, DelayedInvertedAmpIsAlignedAndSumsCoherently)
{
    ColvaneProcessor p;
    ProcessorProbe::setup (p).setHostDelaysSideChain (GetParam().delayedByHost);
    ScriptedHost host (p);
    ASSERT_TRUE (host.setLayout (ChannelSet::stereo(), ChannelSet::stereo()));
    setParam (p, param::corrMode, 1);
    host.prepare (rate);
    ASSERT_EQ (p.getLatencySamples(), 960);

    const std::size_t n = static_cast<std::size_t> (12 * rate);
    auto di = bandNoise (n, rate, 30.0, 2000.0, 77, 0.2f);
    auto amp = fractionalDelay (di, 0.0013 * rate);
    for (auto& v : amp)
        v = -v;
    // What reaches the side-chain pins.
    const auto diArriving = GetParam().delayedByHost ? fractionalDelay (di, 960.0) : di;

    pressLearn (p);
    host.play ({ amp }, { diArriving }, repeatSchedule (static_cast<int> (9 * rate), { 512 }));
    ASSERT_EQ (ProcessorProbe::takes (p).learnTakeState(), LearnState::analysing);
    poll (p);
    ASSERT_NE (ProcessorProbe::coordinator (p).learnAnalysis(), nullptr);
    EXPECT_EQ (ProcessorProbe::coordinator (p).learnAnalysis()->getThreadName(), "Colvane analysis");
    ASSERT_TRUE (eventually ([&] { return ProcessorProbe::coordinator (p).learnResultPending(); }));

    GestureOrder gestures;
    p.addListener (&gestures);
    poll (p);
    p.removeListener (&gestures);

    EXPECT_EQ (ProcessorProbe::takes (p).learnTakeState(), LearnState::idle);
    EXPECT_EQ (ProcessorProbe::coordinator (p).learnAnalysis(), nullptr);
    EXPECT_EQ (gestures.begun, juce::StringArray ({ param::advance, param::polarity, param::rotation }));
    EXPECT_NEAR (rawParam (p, param::advance), 1.3f, 0.01f);
    EXPECT_GT (rawParam (p, param::polarity), 0.5f);
    const auto result = p.parameterTree().state.getChildWithName ("Result");
    ASSERT_TRUE (result.isValid());
    EXPECT_EQ (static_cast<int> (result["verdict"]), 3) << result["message"].toString();

    // DI + corrected amp at 50 %: twice the DI, +6.02 dB over the DI alone.
    setParam (p, param::outMode, 1);
    setParam (p, param::balance, 50);
    const auto out = host.play ({ amp }, { diArriving }, repeatSchedule (static_cast<int> (2 * rate), { 512 }));
    const std::size_t from = static_cast<std::size_t> (0.2 * rate), count = out[0].size() - from;
    std::vector<float> diPlayed (di.begin() + static_cast<long> (9 * rate), di.begin() + static_cast<long> (11 * rate));
    const double gainDb = 20.0 * std::log10 (rms (out[0].data() + from, count) / rms (diPlayed.data() + from, count));
    EXPECT_NEAR (gainDb, 6.02, 0.1);
}

//==============================================================================
// Settings changed while LEARN listens or analyses. The amp is the DI inverted and 1.5 ms
// late; "null" is the output (the corrected amp) against the DI delayed by the latency,
// below 200 Hz: above 0 dB with no correction (there the two add), far below it when the
// correction undoes the inversion and the delay.
namespace
{
// The output's residue against an input (the DI, or the amp itself) late by the latency,
// below 200 Hz, relative to that input, in dB: measured over the last 2^15 samples played,
// Hann-windowed.
double nullBelow200Hz (const std::vector<float>& out, const std::vector<float>& input, int latency, double playedRate)
{
    constexpr std::size_t size = std::size_t { 1 } << 15;
    const std::size_t from = out.size() - size;
    std::vector<double> resRe (size), resIm (size, 0.0), refRe (size), refIm (size, 0.0);
    for (std::size_t i = 0; i < size; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * static_cast<double> (i) / static_cast<double> (size));
        const double reference = input[from + i - static_cast<std::size_t> (latency)];
        refRe[i] = w * reference;
        resRe[i] = w * (out[from + i] - reference);
    }
    referenceFft (resRe, resIm, -1);
    referenceFft (refRe, refIm, -1);
    double residue = 0.0, reference = 0.0;
    for (std::size_t k = 1; static_cast<double> (k) * playedRate / static_cast<double> (size) <= 200.0; ++k)
    {
        residue += resRe[k] * resRe[k] + resIm[k] * resIm[k];
        reference += refRe[k] * refRe[k] + refIm[k] * refIm[k];
    }
    return 10.0 * std::log10 (residue / reference);
}

// The settings that shape a LEARN result.
struct Knobs
{
    CorrectionMode mode;
    int latency; // the parameter's choice: 0 = 20 ms, 1 = 40 ms
    double rate;
    float bandHi;
    int target; // 0 Sub, 1 Bass, 2 Wide
};

constexpr Knobs fine20 { CorrectionMode::fine, 0, 48000.0, 300.0f, 1 };
constexpr Knobs polarity20 { CorrectionMode::polarity, 0, 48000.0, 300.0f, 1 };

Knobs with (Knobs s, CorrectionMode mode)
{
    s.mode = mode;
    return s;
}
Knobs withLatency (Knobs s, int latency)
{
    s.latency = latency;
    return s;
}
Knobs withRate (Knobs s, double newRate)
{
    s.rate = newRate;
    return s;
}
Knobs withBand (Knobs s, float bandHi, int target)
{
    s.bandHi = bandHi;
    s.target = target;
    return s;
}

enum class During
{
    capture,
    analysis
};

struct InFlightChange
{
    const char* name;
    Knobs atPress, changedTo;
    During during;
    bool earlierFir;     // a Fine LEARN made earlier left its FIR kept (and playing in Fine)
    const char* refusal; // what the screen says instead of applying; null: the result applies
};

void PrintTo (const InFlightChange& c, std::ostream* os) { *os << c.name; }

const char* const modeChanged = "The correction mode changed during LEARN: nothing applied. Press LEARN again.";
const char* const latencyChanged = "The latency changed during LEARN: nothing applied. Press LEARN again.";
const char* const rateChanged = "The sample rate changed during LEARN: nothing applied. Press LEARN again.";
const char* const captureDropped = "The sample rate changed while LEARN was listening: the capture was dropped. Press LEARN again.";
const char* const bandChanged = "The band changed during LEARN: nothing applied. Press LEARN again.";
const char* const targetChanged = "The target changed during LEARN: nothing applied. Press LEARN again.";
const char* const bandAndTargetChanged = "The band and the target changed during LEARN: nothing applied. Press LEARN again.";

// The plug-in as the user left it before the LEARN: what a result must leave alone if it
// is refused.
struct Untouched
{
    explicit Untouched (ColvaneProcessor& p)
    {
        for (const char* id : { param::advance, param::polarity, param::rotation, param::rotFreq, param::rotQ })
            parameters.push_back (rawParam (p, id));
        fir = ProcessorProbe::setup (p).keptFir();
        result = p.parameterTree().state.getChildWithName ("Result").toXmlString();
        fine = p.parameterTree().state.getChildWithName ("Fine").toXmlString();
    }
    std::vector<float> parameters;
    colvane::state::KeptFir fir;
    juce::String result, fine;
};

struct LearnRig
{
    explicit LearnRig (const Knobs& s) : source (s.rate)
    {
        EXPECT_TRUE (host.setLayout (ChannelSet::stereo(), ChannelSet::stereo()));
        setParam (p, param::learnSec, 2.0f);
        set (s);
        host.prepare (s.rate);
        poll (p);
    }

    // The parameters the user turns; a new rate is the host's prepare.
    void set (const Knobs& s)
    {
        setParam (p, param::corrMode, static_cast<float> (static_cast<int> (s.mode)));
        setParam (p, param::latency, static_cast<float> (s.latency));
        setParam (p, param::bandHi, s.bandHi);
        setParam (p, param::target, static_cast<float> (s.target));
        if (s.rate != source.rate)
        {
            source.setRate (s.rate);
            host.prepare (s.rate);
        }
        poll (p); // the coordinator's timer: a latency change is applied here
    }

    // Plays until the capture is full and the analysis has reported (or, `change` made
    // halfway through the capture or while the analysis runs, until LEARN is idle), then
    // lets the coordinator take the result.
    void learn (const std::function<void()>& change = {}, During during = During::analysis)
    {
        pressLearn (p);
        auto& takes = ProcessorProbe::takes (p);
        if (change && during == During::capture)
        {
            source.playSeconds (host, 1.0);
            change();
        }
        for (const HangGuard guard; takes.learnTakeState() == LearnState::listening && guard.holds();)
            source.playSeconds (host, 0.25);
        if (takes.learnTakeState() != LearnState::analysing)
            return; // the take was dropped
        poll (p);
        ASSERT_NE (ProcessorProbe::coordinator (p).learnAnalysis(), nullptr);
        if (change && during == During::analysis)
            change(); // its poll may already take the result
        ASSERT_TRUE (eventually ([&] {
            poll (p);
            return takes.learnTakeState() == LearnState::idle;
        }));
    }

    // What plays now, once the correction has settled: the null against the DI, and the
    // null against the amp itself (deep when no correction plays).
    struct Nulls
    {
        double di, amp;
    };
    Nulls null()
    {
        source.playSeconds (host, 0.3);
        const auto played = source.playSeconds (host, 1.0);
        const int latency = p.getLatencySamples();
        return { nullBelow200Hz (played.out, played.di, latency, source.rate),
                 nullBelow200Hz (played.out, played.amp, latency, source.rate) };
    }

    juce::String message() const
    {
        const auto r = p.learnResult();
        return r != nullptr ? juce::String (r->message) : juce::String();
    }

    ColvaneProcessor p;
    ScriptedHost host { p };
    InvertedLateAmp source;
};
} // namespace

class LearnSettingsChange : public ::testing::TestWithParam<InFlightChange>
{
};

INSTANTIATE_TEST_SUITE_P (
    InFlight, LearnSettingsChange,
    ::testing::Values (
        InFlightChange { "FineToPolarityInTheCapture", fine20, polarity20, During::capture, false, modeChanged },
        InFlightChange { "FineToPolarityInTheAnalysis", fine20, polarity20, During::analysis, false, modeChanged },
        InFlightChange { "FineToDelayInTheAnalysis", fine20, with (fine20, CorrectionMode::delay), During::analysis, false, modeChanged },
        InFlightChange { "FineToRotationInTheCapture", fine20, with (fine20, CorrectionMode::rotation), During::capture, false, modeChanged },
        InFlightChange { "PolarityToDelayInTheAnalysis", polarity20, with (fine20, CorrectionMode::delay), During::analysis, false, modeChanged },
        InFlightChange { "DelayToRotationInTheCapture", with (fine20, CorrectionMode::delay), with (fine20, CorrectionMode::rotation), During::capture, false, modeChanged },
        InFlightChange { "PolarityToFineInTheAnalysisKeepsTheEarlierFir", polarity20, fine20, During::analysis, true, modeChanged },
        InFlightChange { "PolarityToFineInTheCapture", polarity20, fine20, During::capture, false, modeChanged },
        InFlightChange { "FineLatency20To40InTheCapture", fine20, withLatency (fine20, 1), During::capture, false, latencyChanged },
        InFlightChange { "FineLatency20To40InTheAnalysis", fine20, withLatency (fine20, 1), During::analysis, false, latencyChanged },
        InFlightChange { "FineLatency40To20InTheCapture", withLatency (fine20, 1), fine20, During::capture, false, latencyChanged },
        InFlightChange { "FineLatency40To20InTheAnalysisKeepsTheEarlierFir", withLatency (fine20, 1), fine20, During::analysis, true, latencyChanged },
        InFlightChange { "PolarityLatency20To40InTheCaptureApplies", polarity20, withLatency (polarity20, 1), During::capture, false, nullptr },
        InFlightChange { "PolarityLatency40To20InTheAnalysisApplies", withLatency (polarity20, 1), polarity20, During::analysis, false, nullptr },
        InFlightChange { "FineRate48To44InTheAnalysis", fine20, withRate (fine20, 44100.0), During::analysis, false, rateChanged },
        InFlightChange { "PolarityRate48To44InTheAnalysisApplies", polarity20, withRate (polarity20, 44100.0), During::analysis, false, nullptr },
        InFlightChange { "FineRate48To44InTheCaptureDropsIt", fine20, withRate (fine20, 44100.0), During::capture, false, captureDropped },
        InFlightChange { "FineBandInTheCapture", fine20, withBand (fine20, 1000.0f, 1), During::capture, false, bandChanged },
        InFlightChange { "FineTargetInTheAnalysis", fine20, withBand (fine20, 300.0f, 2), During::analysis, false, targetChanged },
        InFlightChange { "FineBandAndTargetInTheAnalysisKeepsTheEarlierFir", fine20, withBand (fine20, 1000.0f, 2), During::analysis, true, bandAndTargetChanged },
        InFlightChange { "PolarityBandAndTargetInTheCapture", polarity20, withBand (polarity20, 1000.0f, 2), During::capture, false, bandAndTargetChanged }),
    [] (const auto& i) { return std::string (i.param.name); });

// A result is applied only where it still means what it says. Refused, it leaves the
// parameters, the kept FIR, the saved result and what plays as they were, and says why; a
// LEARN pressed again with the settings now in force then gives what a clean LEARN gives.
// A + Polarity result means the same advance in ms at either latency and rate, and applies.
TEST_P (LearnSettingsChange, AgainstACleanLearnWithTheFinalSettings)
{
    const auto& c = GetParam();
    LearnRig rig (c.atPress);
    auto& p = rig.p;

    double earlierNull = 0.0;
    if (c.earlierFir)
    {
        rig.set (with (c.atPress, CorrectionMode::fine));
        rig.learn();
        ASSERT_TRUE (rig.message().startsWith ("Aligned")) << rig.message();
        earlierNull = rig.null().di;
        ASSERT_LT (earlierNull, -10.0) << "the earlier FIR plays";
        rig.set (c.atPress);
    }

    const Untouched before (p);
    rig.learn ([&] { rig.set (c.changedTo); }, c.during);
    const auto inFlightNull = rig.null();

    if (c.refusal != nullptr)
    {
        EXPECT_EQ (rig.message(), c.refusal);
        ASSERT_NE (p.learnResult(), nullptr);
        EXPECT_EQ (p.learnResult()->verdict, Verdict::messageOnly);
        const Untouched after (p);
        EXPECT_EQ (after.parameters, before.parameters) << "advance, polarity, rotation, rotfreq, rotq";
        EXPECT_TRUE (after.fir.taps == before.fir.taps && after.fir.centre == before.fir.centre
                     && after.fir.latencyMs == before.fir.latencyMs)
            << "the kept FIR";
        EXPECT_EQ (after.result, before.result) << "the saved result";
        EXPECT_EQ (after.fine, before.fine) << "the saved FIR";
        // What plays: the earlier FIR where it was kept and the mode now is Fine (at its
        // latency), else no correction at all.
        const bool firPlays = c.earlierFir && c.changedTo.mode == CorrectionMode::fine
                              && std::abs (before.fir.latencyMs - (c.changedTo.latency == 1 ? 40.0 : 20.0)) < 0.5;
        if (firPlays)
        {
            EXPECT_NEAR (inFlightNull.di, earlierNull, 0.5);
        }
        else
        {
            EXPECT_LT (inFlightNull.amp, -60.0) << "no correction plays: the amp, late by the latency";
        }
    }
    else
    {
        EXPECT_TRUE (rig.message().startsWith ("Aligned")) << rig.message();
    }

    // A clean LEARN with the final settings.
    rig.learn();
    ASSERT_TRUE (rig.message().startsWith ("Aligned")) << rig.message();
    const auto cleanNull = rig.null().di;
    // Delay alone cannot undo an inversion; the other modes can, Fine within its band.
    if (c.changedTo.mode != CorrectionMode::delay)
    {
        EXPECT_LT (cleanNull, c.changedTo.mode == CorrectionMode::fine ? -12.0 : -40.0);
    }
    if (c.refusal == nullptr)
    {
        EXPECT_NEAR (inFlightNull.di, cleanNull, std::max (1.0, 0.1 * std::abs (cleanNull))) << "applied as a clean LEARN";
    }
}

// A project restored while LEARN listens leaves the take running. Saved with the settings the
// LEARN was pressed with, the later result replaces the restored one (on the screen, in the
// state and in the FIR kept); saved with another correction mode, it is refused like any
// change of mode, and the project's result and FIR stay in force.
TEST (LearnRoad, ARestoreDuringLearnGivesWayToTheLaterResultOnlyWhereItsSettingsMatch)
{
    for (const auto projectMode : { CorrectionMode::fine, CorrectionMode::polarity })
    {
        SCOPED_TRACE (static_cast<int> (projectMode));
        juce::MemoryBlock project;
        {
            ColvaneProcessor author;
            setParam (author, param::corrMode, static_cast<float> (static_cast<int> (projectMode)));
            auto& setup = ProcessorProbe::setup (author);
            const int centre = setup.inForce().latencySamples - 128;
            setup.keepFir (unitAtCentre (centre, 0.5f), centre, 20.0);
            colvane::AnalysisResult restored;
            restored.verdict = Verdict::aligned;
            restored.message = "the project's result";
            author.writeResultToState (restored);
            author.getStateInformation (project);
        }

        LearnRig rig (fine20);
        auto& p = rig.p;
        const auto projectFir = unitAtCentre (ProcessorProbe::setup (p).inForce().latencySamples - 128, 0.5f);
        rig.learn ([&] { p.setStateInformation (project.getData(), static_cast<int> (project.getSize())); }, During::capture);

        const auto saved = p.parameterTree().state.getChildWithName ("Result")["message"].toString();
        if (projectMode == CorrectionMode::fine)
        {
            EXPECT_TRUE (rig.message().startsWith ("Aligned")) << rig.message();
            EXPECT_EQ (saved, rig.message());
            EXPECT_FALSE (ProcessorProbe::setup (p).keptFir().taps == projectFir);
            EXPECT_LT (rig.null().di, -12.0) << "the new FIR plays";
        }
        else
        {
            EXPECT_EQ (rig.message(), modeChanged);
            EXPECT_EQ (saved, "the project's result");
            EXPECT_TRUE (ProcessorProbe::setup (p).keptFir().taps == projectFir);
        }
    }
}
