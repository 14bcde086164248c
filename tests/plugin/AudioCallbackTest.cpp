/*
 * Drives ColvaneProcessor through ScriptedHost block by block and checks what its audio callback
 * plays and leaves behind. The fixture feeds a 1000 Hz tone on the main bus and a 1500 Hz tone on
 * the side-chain; both fit the 0.2 s read window in whole periods, so projecting an output channel
 * on each tone, delayed by the latency, reads each source's gain on its own. ProcessorProbe
 * reaches the processor's internal parts (results, drift, setup, tracking, takes, timeline,
 * meters) to stage state or read it. Most cases set parameters and then call host.prepare, because
 * prepare sets gains without a ramp while a change between blocks ramps.
 */
#include "AllocationGuard.h"
#include "HangBound.h"
#include "PluginProcessor.h"
#include "ProcessorKit.h"
#include "ScriptedHost.h"
#include "SignalKit.h"
#include "AnalysisThreads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <xmmintrin.h>

using colvane::LearnState;
using colvane::MapState;
using colvane::OutputMode;

using namespace colvane::test;

namespace
{
using Channels = std::vector<std::vector<float>>;

// Gain of `signal` along `reference` over [from, to): the orthogonal tones of the fixture
// make each source's gain readable on its own.
double projection (const std::vector<float>& signal, const std::vector<float>& reference, std::size_t from, std::size_t to)
{
    double dot = 0.0, norm = 0.0;
    // With signal = g·reference over the window the result is g exactly; a tone orthogonal to the
    // reference over [from, to) adds nothing to dot.
    for (auto i = from; i < to; ++i)
    {
        dot += static_cast<double> (signal[i]) * reference[i];
        norm += static_cast<double> (reference[i]) * reference[i];
    }
    // A silent reference reads as gain 0 instead of dividing by zero.
    return norm > 0.0 ? dot / norm : 0.0;
}

// Stereo main and stereo side-chain at 48 kHz; tones whose periods fit the analysis
// window exactly, so that they are orthogonal there.
class AudioCallback : public ::testing::Test
{
protected:
    static constexpr double rate = 48000.0;
    // One second of input, long enough to read gains from 0.5 s on.
    static constexpr std::size_t length = 48000;
    // 20 ms at 48 kHz, the first latency choice: the output lags the input by this many samples.
    static constexpr std::size_t latency = 960;
    ColvaneProcessor p;
    ScriptedHost host { p };
    // 1000 Hz and 1500 Hz make 200 and 300 whole periods in the 9600 samples gainsOf reads, which
    // is what keeps the two projections apart.
    std::vector<float> ampTone = sine (length, rate, 1000.0, 0.5f);
    std::vector<float> diTone = sine (length, rate, 1500.0, 0.5f);

    void SetUp() override { prepare (ChannelSet::stereo(), ChannelSet::stereo()); }

    void prepare (const ChannelSet& main, const ChannelSet& side)
    {
        // An ASSERT inside a helper only returns from the helper; the test body goes on after a
        // failed layout.
        ASSERT_TRUE (host.setLayout (main, side));
        host.prepare (rate);
    }

    Channels play (const Channels& amp, const Channels& di, int block = 512)
    {
        std::size_t n = 0;
        // The schedule follows the longest amp channel, so the DI channels play for as long as the
        // amp does.
        for (const auto& c : amp)
            n = std::max (n, c.size());
        return host.play (amp, di, repeatSchedule (static_cast<int> (n), { block }));
    }

    // The level-match gains as a LEARN analysis leaves them.
    void publishMatchGains (double amp, double mix)
    {
        colvane::AnalysisResult r;
        r.matchAmp = amp;
        r.matchMix = mix;
        // Published the way a finished analysis does, so the level-match path reads these gains as
        // if LEARN had produced them.
        ProcessorProbe::results (p).publishAnalysed (std::make_shared<const colvane::AnalysisResult> (std::move (r)));
    }

    // The drift the drift rule leaves for the audio thread: `slope` ms per s from refSec,
    // applied only while active.
    void setDrift (bool active, double slope, double refSec)
    {
        auto& drift = ProcessorProbe::drift (p);
        // slopeValid is always set; refValid alone decides whether the drift applies.
        drift.setLearnReference ({ .refValid = active, .refSec = refSec, .slopeValid = true, .slope = slope });
        // Applied straight away, so the next block already sees this reference.
        drift.applyRule (std::nullopt);
    }

    // Gains of the amp and DI tones in an output channel, read after latency and fades.
    std::pair<double, double> gainsOf (const std::vector<float>& out)
    {
        // Starts half a second in, past the 960-sample latency and any fade at the start.
        const std::size_t from = 24000, to = 24000 + 9600; // 0.2 s: whole periods of both tones
        // The references are delayed by the latency because the output lags the input by that many
        // samples.
        return { projection (out, lateBy (ampTone, latency), from, to), projection (out, lateBy (diTone, latency), from, to) };
    }
};
} // namespace

TEST_F (AudioCallback, ReportsTheCorrectorLatency)
{
    // samples is the rate times 20 ms for choice 0 and 40 ms for choice 1: 44100 · 0.02 = 882,
    // 96000 · 0.04 = 3840, 8000 · 0.02 = 160.
    struct Case { double rate; int choice; int samples; };
    const Case cases[] = { { 48000, 0, 960 }, { 48000, 1, 1920 }, { 44100, 0, 882 }, { 96000, 1, 3840 }, { 8000, 0, 160 } };
    for (const auto& c : cases)
    {
        setParam (p, param::latency, static_cast<float> (c.choice));
        // The latency is read after prepare: the parameter takes effect there.
        host.prepare (c.rate);
        EXPECT_EQ (p.getLatencySamples(), c.samples) << c.rate << " " << c.choice;
    }
}

TEST_F (AudioCallback, OutputModesAndBalance)
{
    struct Case { int outmode; float balance; double amp, di; };
    const Case cases[] = {
        { 0, 50, 1, 0 },   { 0, 0, 1, 0 },     // Amp aligned ignores the balance
        { 1, 50, 1, 1 },   { 1, 0, 0, 1 },     { 1, 100, 1, 0 }, { 1, 25, 0.5, 1 }, { 1, 75, 1, 0.5 },
        { 2, 50, 0, 1 },   { 2, 100, 0, 1 },   // Listen DI ignores it too
    };
    // Delay mode with the default advance plays the amp unchanged apart from the latency, so its
    // gain reads 1.
    setParam (p, param::corrMode, 0);
    for (const auto& c : cases)
    {
        setParam (p, param::outMode, static_cast<float> (c.outmode));
        setParam (p, param::balance, c.balance);
        // Prepared again for each case, so the new gains hold from the first sample and no ramp
        // spoils the read.
        host.prepare (rate);
        const auto out = play ({ ampTone }, { diTone });
        for (const auto& channel : out)
        {
            const auto [a, d] = gainsOf (channel);
            EXPECT_NEAR (a, c.amp, 1e-4) << "outmode " << c.outmode << " balance " << c.balance;
            EXPECT_NEAR (d, c.di, 1e-4) << "outmode " << c.outmode << " balance " << c.balance;
        }
    }
}

TEST_F (AudioCallback, ListenDiWithAMonoSidechainPlaysItOnBothOutputs)
{
    // A mono side-chain still reaches both output channels at gain 1.
    prepare (ChannelSet::stereo(), ChannelSet::mono());
    setParam (p, param::outMode, 2);
    host.prepare (rate);
    const auto out = play ({ ampTone }, { diTone });
    ASSERT_EQ (out.size(), 2u);
    for (const auto& channel : out)
    {
        EXPECT_NEAR (gainsOf (channel).second, 1.0, 1e-5);
        EXPECT_NEAR (gainsOf (channel).first, 0.0, 1e-5);
    }
    EXPECT_TRUE (p.diInLastBlock());
}

TEST_F (AudioCallback, NoSidechainMeansSilentDi)
{
    // No side-chain bus at all: the DI tone passed to play goes nowhere.
    prepare (ChannelSet::stereo(), ChannelSet::disabled());
    setParam (p, param::outMode, 1);
    host.prepare (rate);
    auto out = play ({ ampTone }, { diTone });
    EXPECT_FALSE (p.diInLastBlock());
    EXPECT_NEAR (gainsOf (out[0]).first, 1.0, 1e-5);
    EXPECT_NEAR (gainsOf (out[0]).second, 0.0, 1e-6);

    setParam (p, param::outMode, 2);
    out = play ({ ampTone }, { diTone });
    // Listen DI without a side-chain plays silence once the latency has passed.
    EXPECT_LT (rms (out[0].data() + latency, length - latency), 1e-7);
}

TEST_F (AudioCallback, MonoMainBus)
{
    // Two equal side-chain channels give a DI gain of 1, not 2, on the one output.
    prepare (ChannelSet::mono(), ChannelSet::stereo());
    setParam (p, param::outMode, 1);
    host.prepare (rate);
    const auto out = play ({ ampTone }, { diTone, diTone });
    ASSERT_EQ (out.size(), 1u);
    EXPECT_NEAR (gainsOf (out[0]).first, 1.0, 1e-4);
    EXPECT_NEAR (gainsOf (out[0]).second, 1.0, 1e-4);
}

// Each mode's correction heard on an 80 Hz tone with the all-pass tuned to 80 Hz, where
// it turns the phase by half a turn: the tone comes out inverted.
TEST_F (AudioCallback, WantedCorrectionByMode)
{
    // The all-pass at 80 Hz turns this tone by half a turn, the same sign change as a polarity
    // flip, so the two can cancel: mode 2 with both on reads +1.
    const auto tone = sine (length, rate, 80.0, 0.5f);
    struct Case { int mode; bool polarity, rotation; double sign; };
    const Case cases[] = {
        { 0, false, true, 1 },  { 0, true, true, -1 },  // Delay: rotation ignored, polarity obeyed
        { 1, false, true, 1 },  { 1, true, false, -1 }, // + Polarity
        { 2, false, false, 1 }, { 2, false, true, -1 }, { 2, true, true, 1 }, { 2, true, false, -1 },
        { 3, true, true, 1 },   // Fine without a FIR: the identity
    };
    setParam (p, param::rotFreq, 80);
    setParam (p, param::rotQ, 0.7f);
    for (const auto& c : cases)
    {
        setParam (p, param::corrMode, static_cast<float> (c.mode));
        setParam (p, param::polarity, c.polarity ? 1.0f : 0.0f);
        setParam (p, param::rotation, c.rotation ? 1.0f : 0.0f);
        host.prepare (rate);
        const auto out = play ({ tone }, { tone });
        // 24000 samples are 0.5 s, 40 whole periods of 80 Hz.
        const double g = projection (out[0], lateBy (tone, latency), 24000, 48000);
        EXPECT_NEAR (g, c.sign, 0.01) << "mode " << c.mode << " polarity " << c.polarity << " rotation " << c.rotation;
    }
}

TEST_F (AudioCallback, FineModePlaysTheStagedFir)
{
    // An inverting impulse at the centre tap: the amp comes out inverted at the latency.
    const int centre = static_cast<int> (latency) - 128;
    auto& setup = ProcessorProbe::setup (p);
    setup.keepFir (unitAtCentre (centre, -1.0f), centre, 20.0);
    setParam (p, param::corrMode, 3);
    host.prepare (rate);
    // A generation above zero means the kept FIR was staged to the fine voice at prepare.
    ASSERT_GT (setup.fineVoice().generation, 0u);

    const auto out = play ({ ampTone }, { diTone });
    EXPECT_NEAR (gainsOf (out[0]).first, -1.0, 1e-4);
    EXPECT_NEAR (gainsOf (out[1]).first, -1.0, 1e-4);

    // The other modes leave the FIR aside.
    setParam (p, param::corrMode, 0);
    const auto delayMode = play ({ ampTone }, { diTone });
    EXPECT_NEAR (gainsOf (delayMode[0]).first, 1.0, 1e-4);
}

TEST_F (AudioCallback, FineStagingRule)
{
    struct Case { double designRate; double designLatencyMs; int latencyChoice; bool staged; };
    const Case cases[] = {
        { 48000, 20.0, 0, true },  { 48000, 20.4, 0, true },  { 48000, 20.6, 0, false },
        { 48000, 40.0, 0, false }, { 48000, 40.0, 1, true },  { 48000, 20.0, 1, false },
        { 44100, 20.0, 0, false }, // designed for another rate: would play 1.6 ms early
        { 96000, 20.0, 0, false },
    };
    for (const auto& c : cases)
    {
        ColvaneProcessor q;
        ScriptedHost h (q);
        // Only printed with a failure, to show the tap count the design latency means at its rate.
        const int base = static_cast<int> (std::lround (c.designLatencyMs * 0.001 * c.designRate));
        // The centre follows the rounded milliseconds: 20.4 ms gives 960 - 128 = 832 at 48 kHz,
        // 20.6 ms gives 1008 - 128 = 880 and is not staged.
        const int centre = static_cast<int> (std::lround (std::round (c.designLatencyMs) * 0.001 * c.designRate)) - 128;
        auto& setup = ProcessorProbe::setup (q);
        // keepFir takes no rate: the design rate reaches the staging rule only through the centre,
        // 882 - 128 = 754 at 44.1 kHz against 832 at 48 kHz, 78 samples or about 1.6 ms early.
        setup.keepFir (unitAtCentre (centre), centre, c.designLatencyMs);
        setParam (q, param::latency, static_cast<float> (c.latencyChoice));
        // Every case is prepared at 48 kHz, so only the kept centre and milliseconds decide.
        h.prepare (rate);
        EXPECT_EQ (setup.fineVoice().generation > 0, c.staged) << c.designRate << " Hz, " << c.designLatencyMs << " ms, choice "
                                                                  << c.latencyChoice << " (base " << base << ")";
        // Unstaged taps are still kept, so a later prepare with a matching latency can stage them.
        EXPECT_FALSE (setup.keptFir().taps.empty()) << "the taps stay kept";
    }
}

TEST_F (AudioCallback, KeptFirIsRestagedUnderANewGenerationWhenTheLatencyComesBack)
{
    const int centre = static_cast<int> (latency) - 128;
    auto& setup = ProcessorProbe::setup (p);
    setup.keepFir (unitAtCentre (centre), centre, 20.0);
    host.prepare (rate);
    const auto first = setup.fineVoice().generation;
    ASSERT_GT (first, 0u);
    setParam (p, param::latency, 1);
    host.prepare (rate);
    // At 40 ms the kept 20 ms FIR no longer fits and the voice is emptied.
    EXPECT_EQ (setup.fineVoice().generation, 0u);
    setParam (p, param::latency, 0);
    host.prepare (rate);
    // Restaged under a generation above the first, so the voice takes it as new taps.
    EXPECT_GT (setup.fineVoice().generation, first);
}

TEST_F (AudioCallback, OutputGainRamp)
{
    const std::vector<float> dc (20000, 0.5f);
    setParam (p, param::corrMode, 0);
    host.prepare (rate);
    // Fills the delay line, so the output is a steady 0.5 before the gain changes.
    play ({ dc }, { dc }); // fill the delay line

    setParam (p, param::output, -12.0f);
    const auto out = play ({ dc }, { dc }, 256);
    // -12 dB is 10^(-12/20) = 10^(-0.6), about 0.251.
    const float target = std::pow (10.0f, -0.6f);
    const int rampLength = 1440; // 30 ms at 48 kHz
    for (int k = 0; k < rampLength; k += 97)
        EXPECT_NEAR (out[0][(size_t) k], 0.5f * (1.0f + (target - 1.0f) * float (k + 1) / float (rampLength)), 1e-5f) << k;
    EXPECT_FLOAT_EQ (out[0][(size_t) rampLength - 1], 0.5f * target);
    EXPECT_FLOAT_EQ (out[0][19999], 0.5f * target);

    // Prepare sets the gain without a ramp.
    setParam (p, param::output, 6.0f);
    host.prepare (rate);
    const auto prepared = play ({ dc }, { dc });
    // +6 dB is 10^0.3, about 1.995, already full just after the latency, with no ramp.
    EXPECT_NEAR (prepared[0][latency + 10], 0.5f * std::pow (10.0f, 0.3f), 1e-5f);
}

TEST_F (AudioCallback, BypassNeitherAppliesNorAdvancesTheOutputGain)
{
    const std::vector<float> dc (20000, 0.5f);
    setParam (p, param::corrMode, 0);
    host.prepare (rate);
    play ({ dc }, { dc });

    setParam (p, param::bypass, 1);
    setParam (p, param::output, -12.0f);
    const auto bypassed = play ({ dc }, { dc });
    // Bypass plays the input as it came; the -12 dB set meanwhile is not applied.
    EXPECT_FLOAT_EQ (bypassed[0][10000], 0.5f);

    setParam (p, param::bypass, 0);
    const auto resumed = play ({ dc }, { dc });
    const float target = std::pow (10.0f, -0.6f);
    // The ramp starts only now, from where it stood.
    EXPECT_NEAR (resumed[0][0], 0.5f * (1.0f + (target - 1.0f) / 1440.0f), 1e-5f);
    EXPECT_FLOAT_EQ (resumed[0][5000], 0.5f * target);
}

TEST_F (AudioCallback, LevelMatchTable)
{
    publishMatchGains (2.0, 1.5);
    struct Case { bool levelmatch, bypass, ab; int outmode; double amp, di; };
    // With match gains 2 (amp) and 1.5 (mix): A/B with level match scales the amp by 2 in Amp
    // aligned and both sources by 1.5 in Mix, and leaves Listen DI alone; bypass with level match
    // plays the amp times 2 even without A/B; without level match nothing is scaled.
    const Case cases[] = {
        { false, true, false, 1, 1, 0 },     { false, false, true, 0, 1, 0 },
        { false, false, true, 1, 1, 1 },     { true, true, false, 0, 2, 0 },
        { true, true, false, 1, 2, 0 },      { true, true, true, 2, 2, 0 }, // bypass plays the amp in every mode
        { true, false, true, 0, 2, 0 },      { true, false, true, 1, 1.5, 1.5 },
        { true, false, true, 2, 0, 1 },      { true, false, false, 0, 1, 0 },
        { true, false, false, 1, 1, 1 },
    };
    setParam (p, param::corrMode, 0);
    for (const auto& c : cases)
    {
        setParam (p, param::levelMatch, c.levelmatch ? 1.0f : 0.0f);
        setParam (p, param::bypass, c.bypass ? 1.0f : 0.0f);
        setParam (p, param::ab, c.ab ? 1.0f : 0.0f);
        setParam (p, param::outMode, static_cast<float> (c.outmode));
        // Prepared per case so the gains under test hold from the first sample.
        host.prepare (rate);
        const auto out = play ({ ampTone }, { diTone });
        const auto [a, d] = gainsOf (out[0]);
        EXPECT_NEAR (a, c.amp, 1e-4) << c.levelmatch << c.bypass << c.ab << c.outmode;
        EXPECT_NEAR (d, c.di, 1e-4) << c.levelmatch << c.bypass << c.ab << c.outmode;
    }
}

TEST_F (AudioCallback, TransportAndJumps)
{
    struct Step { int block; std::int64_t position; bool playing; bool reportsTime; bool jumped; std::int64_t expected; };
    // A jump is a reported position further than max(64, block) from the expected one. Traced:
    // after 0 the expected is 32; 96 is 64 away, no jump, expected 128; 193 is 65 away, a jump;
    // 225 + 4096 is 4096 from 225 with block 4096, no jump; 4097 away is a jump. Stopped, negative
    // or missing time leaves expected at -1.
    const std::vector<Step> steps = {
        { 32, 0, true, true, false, 32 },       { 32, 96, true, true, false, 128 },  // 64 away: within max(64, 32)
        { 32, 193, true, true, true, 225 },     // 65 away: a jump
        { 4096, 225 + 4096, true, true, false, 225 + 8192 }, // 4096 away, block 4096: no jump
        { 4096, 225 + 8192 + 4097, true, true, true, 225 + 8192 + 4097 + 4096 },
        { 64, 1000000, false, true, false, -1 }, // stopped
        { 64, 5000, true, true, false, 5064 },  // restarted elsewhere: not a jump
        { 64, -100, true, true, false, -1 },    // pre-roll: time unknown
        { 64, 300000, true, true, false, 300064 },
        { 64, 0, true, false, false, -1 },      // no time in the position
        { 64, 0, true, true, false, 64 },
    };
    // Four channels: the stereo main bus followed by the stereo side-chain.
    juce::AudioBuffer<float> buffer (4, 4096);
    for (std::size_t k = 0; k < steps.size(); ++k)
    {
        const auto& s = steps[k];
        host.playHead.position = s.position;
        host.playHead.playing = s.playing;
        host.playHead.reportsTime = s.reportsTime;
        // A view of the first s.block samples of the same memory, so each step uses a fresh length
        // without a new buffer.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 4, s.block);
        block.clear();
        host.processBlock (block);
        EXPECT_EQ (ProcessorProbe::timeline (p).jumped(), s.jumped) << "step " << k;
        EXPECT_EQ (ProcessorProbe::timeline (p).expected(), s.expected) << "step " << k;
    }

    // No position at all counts as playing with the time unknown.
    host.playHead.reportsPosition = false;
    juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 4, 64);
    host.processBlock (block);
    EXPECT_EQ (ProcessorProbe::timeline (p).expected(), -1);
    EXPECT_FALSE (ProcessorProbe::timeline (p).jumped());
}

// Each 64-sample block at 48 kHz adds 16 decimated samples to the rings while TRACK feeds them.
TEST_F (AudioCallback, JumpRestartsTheTrackRings)
{
    setParam (p, param::corrMode, 0);
    setParam (p, param::track, 1);
    auto& tracking = ProcessorProbe::tracking (p);
    juce::AudioBuffer<float> block (4, 64);
    block.clear();
    host.playHead.position = 0;
    for (int k = 0; k < 3; ++k)
        host.processBlock (block);
    // 64 samples at 48 kHz decimate by 4 to 16, so three blocks write 48.
    EXPECT_EQ (tracking.writeCount(), 48u);
    host.playHead.position = 100000;
    host.processBlock (block);
    // The jump from 192 to 100000 empties the rings before this block's 16 are written.
    EXPECT_EQ (tracking.writeCount(), 16u) << "refilled from empty: only the block after the jump";
}

TEST_F (AudioCallback, DriftResetRestartsTracking)
{
    setParam (p, param::corrMode, 0);
    setParam (p, param::track, 1);
    auto& tracking = ProcessorProbe::tracking (p);
    juce::AudioBuffer<float> block (4, 64);
    block.clear();
    host.processBlock (block);
    host.processBlock (block);
    ASSERT_EQ (tracking.writeCount(), 32u);
    // Published under the current generation, so the offset is taken.
    tracking.publishOffset (1.5f, tracking.generation());
    ASSERT_EQ (tracking.offsetMs(), 1.5f);
    const int generation = tracking.generation();
    // Only a request: the restart happens inside the next callback.
    tracking.requestRestart();
    host.playHead.stop(); // nothing fed: the count shows the restart alone
    host.processBlock (block);
    EXPECT_FALSE (tracking.restartPending());
    EXPECT_EQ (tracking.writeCount(), 0u);
    // The restart bumps the generation by one and drops the offset to 0.
    EXPECT_EQ (tracking.generation(), generation + 1);
    EXPECT_EQ (tracking.offsetMs(), 0.0f);
}

TEST_F (AudioCallback, DriftAndTrackOffsets)
{
    struct Case
    {
        const char* what;
        bool track, driftcomp, driftActive, ab, bypass, timeKnown;
        float trackOffset;
        double slope, refSec, hostSec;
        double offset; // expected offset over the advance parameter; NaN: the identity
    };
    const double identity = std::numeric_limits<double>::quiet_NaN();
    // Track offsets are clamped to ±10 ms and rounded to steps of 0.005 ms: -0.0074 gives -0.005.
    // Drift is slope times time since its reference: 0.01 ms/s · (100 - 50) s = 0.5 ms, and -1 ·
    // 100 clamps to -10. A tie such as 0.0025 · 1 rounds away from zero to 0.005. Track wins over
    // drift when both are on.
    const Case cases[] = {
        { "track", true, false, false, false, false, true, 0.5f, 0, 0, 10, 0.5 },
        { "track clamps", true, false, false, false, false, true, 12.3f, 0, 0, 10, 10.0 },
        { "track rounds", true, false, false, false, false, true, -0.0074f, 0, 0, 10, -0.005 },
        { "track beats drift", true, true, true, false, false, true, 0.25f, 0.01, 0, 100, 0.25 },
        { "drift", false, true, true, false, false, true, 0, 0.01, 0, 100, 1.0 },
        { "drift from its reference", false, true, true, false, false, true, 0, 0.01, 50, 100, 0.5 },
        { "drift clamps", false, true, true, false, false, true, 0, -1.0, 0, 100, -10.0 },
        { "drift tie rounds away from zero", false, true, true, false, false, true, 0, 0.0025, 0, 1, 0.005 },
        { "negative tie", false, true, true, false, false, true, 0, -0.0025, 0, 1, -0.005 },
        { "drift needs the host time", false, true, true, false, false, false, 0, 0.01, 0, 100, 0.0 },
        { "drift needs an active slope", false, true, false, false, false, true, 0, 0.01, 0, 100, 0.0 },
        { "drift comp off", false, false, true, false, false, true, 0, 0.01, 0, 100, 0.0 },
        { "A/B plays the identity", true, false, false, true, false, true, 0.5f, 0, 0, 10, identity },
        { "bypass plays the identity", false, true, true, false, true, true, 0, 0.01, 0, 100, identity },
    };
    setParam (p, param::corrMode, 0);
    // A base advance of 1 ms, subtracted below, so each case reads only the added offset.
    setParam (p, param::advance, 1.0f);
    juce::AudioBuffer<float> block (4, 64);
    for (const auto& c : cases)
    {
        setParam (p, param::track, c.track ? 1.0f : 0.0f);
        setParam (p, param::driftComp, c.driftcomp ? 1.0f : 0.0f);
        setParam (p, param::ab, c.ab ? 1.0f : 0.0f);
        setParam (p, param::bypass, c.bypass ? 1.0f : 0.0f);
        host.processBlock (block); // a change of TRACK restarts tracking: let it happen first
        setDrift (c.driftActive, c.slope, c.refSec);
        auto& tracking = ProcessorProbe::tracking (p);
        // Published after the restart, under the generation that restart left.
        tracking.publishOffset (c.trackOffset, tracking.generation());
        // The host position is hostSec in samples, which the drift rule reads as seconds.
        host.playHead.position = static_cast<std::int64_t> (c.hostSec * rate);
        host.playHead.reportsTime = c.timeKnown;
        host.playHead.playing = false; // drift compensation does not need a playing transport
        host.processBlock (block);
        // The raw parameter value, the base the wanted advance is compared with.
        const double parameter = p.parameterTree().getRawParameterValue (param::advance)->load();
        if (std::isnan (c.offset))
        {
            // The identity is no advance and no inversion at all, not the base advance.
            EXPECT_EQ (ProcessorProbe::wanted (p).advance, 0.0) << c.what;
            EXPECT_FALSE (ProcessorProbe::wanted (p).invert) << c.what;
        }
        else
        {
            EXPECT_NEAR (ProcessorProbe::wanted (p).advance - parameter, c.offset, 1e-9) << c.what;
        }
    }
}

// The host's bypass and the bypass parameter are the same thing, fade back included.
TEST_F (AudioCallback, HostBypassIsTheBypassParameter)
{
    const auto noise = bandNoise (96000, rate, 40.0, 5000.0, 11, 0.2f);
    const auto di = bandNoise (96000, rate, 40.0, 5000.0, 12, 0.2f);
    // A fresh processor per run, so both start from the same state.
    auto run = [&] (bool useHostBypass) {
        ColvaneProcessor q;
        ScriptedHost h (q);
        h.setLayout (ChannelSet::stereo(), ChannelSet::stereo());
        setParam (q, param::corrMode, 2);
        setParam (q, param::advance, 1.3f);
        setParam (q, param::rotation, 1);
        setParam (q, param::outMode, 1);
        h.prepare (rate);
        std::vector<float> out;
        for (int part = 0; part < 3; ++part)
        {
            const bool bypassed = part == 1;
            // Without host bypass the parameter is switched between parts; with it the parameter
            // stays off and the host flag does the bypassing.
            if (! useHostBypass)
                setParam (q, param::bypass, bypassed ? 1.0f : 0.0f);
            // Three parts of 32000 samples; only the middle one is bypassed, so the third holds
            // the fade back in.
            const std::vector<float> a (noise.begin() + part * 32000, noise.begin() + (part + 1) * 32000);
            const std::vector<float> d (di.begin() + part * 32000, di.begin() + (part + 1) * 32000);
            const auto o = h.play ({ a }, { d }, repeatSchedule (32000, { 500 }), useHostBypass && bypassed);
            out.insert (out.end(), o[0].begin(), o[0].end());
        }
        return out;
    };
    const auto viaHost = run (true);
    const auto viaParameter = run (false);
    ASSERT_EQ (viaHost.size(), viaParameter.size());
    // Exact sample equality: the two ways must reach the same code path.
    EXPECT_TRUE (viaHost == viaParameter);
}

TEST_F (AudioCallback, BlockSizeDoesNotChangeTheOutput)
{
    const auto amp = bandNoise (40000, rate, 30.0, 8000.0, 21, 0.2f);
    const auto di = bandNoise (40000, rate, 30.0, 8000.0, 22, 0.2f);
    auto render = [&] (const std::vector<int>& schedule) {
        ColvaneProcessor q;
        ScriptedHost h (q);
        h.setLayout (ChannelSet::stereo(), ChannelSet::stereo());
        setParam (q, param::corrMode, 2);
        // A negative, fractional advance with rotation and a -3 dB output, so delay, all-pass and
        // gain all run.
        setParam (q, param::advance, -2.37f);
        setParam (q, param::rotation, 1);
        setParam (q, param::outMode, 1);
        setParam (q, param::output, -3.0f);
        h.prepare (rate);
        // Each render starts from a fresh processor, so only the schedule differs between them.
        return h.play ({ amp }, { di }, schedule);
    };
    const auto reference = render (repeatSchedule (40000, { 1024 }));
    // Single samples, sizes either side of 1024, blocks larger than the reference's, zero-length
    // blocks and a random schedule.
    const std::vector<std::vector<int>> schedules = {
        repeatSchedule (40000, { 1 }), repeatSchedule (40000, { 1023 }), repeatSchedule (40000, { 1025 }),
        repeatSchedule (40000, { 3000 }), repeatSchedule (40000, { 4096 }), repeatSchedule (40000, { 8192 }),
        repeatSchedule (40000, { 0, 700, 0, 13 }), randomSchedule (40000, 5, 8192),
    };
    for (std::size_t k = 0; k < schedules.size(); ++k)
        EXPECT_TRUE (render (schedules[k]) == reference) << "schedule " << k;
}

TEST_F (AudioCallback, NonFiniteInputIsSilenceAndTheOutputRecovers)
{
    auto clean = bandNoise (48000, rate, 30.0, 8000.0, 31, 0.2f);
    auto dirty = clean;
    // Late enough that the spectrum rings still hold the burst at the end.
    const std::size_t burst = 20000, burstLength = 700;
    // Cycles NaN, +inf and -inf over 700 samples.
    for (std::size_t i = burst; i < burst + burstLength; ++i)
        dirty[i] = (i % 3 == 0) ? std::numeric_limits<float>::quiet_NaN()
                                : (i % 3 == 1 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());
    auto finite = [] (const auto& values, std::size_t n) {
        return std::all_of (values.begin(), values.begin() + static_cast<std::ptrdiff_t> (n),
                            [] (const auto& v) { return std::isfinite (static_cast<float> (v)); });
    };
    // What the rest of the plug-in saw of the input: meters, rings, levels and takes.
    auto inspect = [&] (ColvaneProcessor& q, int mode) {
        const auto a = ProcessorProbe::meters (q).accumulators();
        for (const double v : { a.meanSquareBefore, a.meanSquareAfter, a.diffPower, a.diPower, a.bandDiPower, a.varDi,
                                a.varAmp, a.covDiAmp, a.corrMean, static_cast<double> (q.correlationReading()) })
            EXPECT_TRUE (std::isfinite (v)) << "mode " << mode;
        EXPECT_TRUE (finite (q.rawMixRing(), q.rawMixRing().size())) << "mode " << mode;
        EXPECT_TRUE (finite (q.outMixRing(), q.outMixRing().size())) << "mode " << mode;
        // The same signal on both inputs, and the level of their sum over the last half second.
        EXPECT_EQ (q.sameSignalReading(), 1.0f) << "mode " << mode;
        // Both inputs carry the same signal, so their sum is twice the clean signal over the last
        // 24000 samples, half a second.
        const double sumDb = 20.0 * std::log10 (2.0 * rms (clean.data() + 24000, 24000));
        EXPECT_NEAR (q.rawMixLevelDb(), sumDb, 0.5) << "mode " << mode;
        // The capture holds silence in place of the burst and the rest as played.
        ASSERT_EQ (ProcessorProbe::takes (q).capturedAmp().size(), clean.size());
        for (std::size_t i = 0; i < clean.size(); ++i)
        {
            const float expected = i >= burst && i < burst + burstLength ? 0.0f : clean[i];
            // Compared exactly: the samples outside the burst are kept bit for bit.
            ASSERT_EQ (ProcessorProbe::takes (q).capturedAmp()[i], expected) << "mode " << mode << " sample " << i;
            ASSERT_EQ (ProcessorProbe::takes (q).capturedDi()[i], expected) << "mode " << mode << " sample " << i;
        }
        EXPECT_GT (ProcessorProbe::takes (q).mapTakeSamples(), 0u);
        EXPECT_TRUE (finite (ProcessorProbe::takes (q).recordedAmp(), ProcessorProbe::takes (q).mapTakeSamples())) << "mode " << mode;
        EXPECT_TRUE (finite (ProcessorProbe::takes (q).recordedDi(), ProcessorProbe::takes (q).mapTakeSamples())) << "mode " << mode;
    };
    auto render = [&] (const std::vector<float>& x, int mode, bool inspected) {
        ColvaneProcessor q;
        ScriptedHost h (q);
        h.setLayout (ChannelSet::stereo(), ChannelSet::stereo());
        setParam (q, param::corrMode, static_cast<float> (mode));
        setParam (q, param::advance, 1.3f);
        setParam (q, param::outMode, 1);
        h.prepare (rate);
        // A LEARN capture the length of the input and a song-map recording run while the input
        // plays, so both see the burst.
        ProcessorProbe::takes (q).beginLearnTake (x.size(), rate);
        ProcessorProbe::takes (q).beginMapTake();
        auto out = h.play ({ x }, { x }, repeatSchedule (48000, { 512 }));
        if (inspected)
            inspect (q, mode);
        return out;
    };
    for (int mode : { 0, 1 })
    {
        // Only the dirty run is inspected; the clean run is the reference for the output.
        const auto a = render (dirty, mode, true), b = render (clean, mode, false);
        for (const auto& channel : a)
            for (float v : channel)
                ASSERT_TRUE (std::isfinite (v));
        // 20000 + 700 + 960 + 64 = 21724: past the burst, the latency and one more block the
        // output has to equal the clean run's exactly.
        const std::size_t settled = burst + burstLength + latency + 64;
        for (std::size_t i = settled; i < 48000; ++i)
            ASSERT_EQ (a[0][i], b[0][i]) << i;
    }
}

// A buffer without channels is time passing in silence, an empty block is nothing at all:
// what follows them sounds exactly as after a block of silence of the same length, and
// neither allocates.
TEST_F (AudioCallback, ZeroChannelBuffersAndEmptyBlocks)
{
    // A second processor, played without the odd buffers, gives the expected output.
    ColvaneProcessor q;
    ScriptedHost reference (q);
    ASSERT_TRUE (reference.setLayout (ChannelSet::stereo(), ChannelSet::stereo()));
    reference.prepare (rate);

    const auto first = std::vector<float> (ampTone.begin(), ampTone.begin() + 3000);
    const auto second = std::vector<float> (ampTone.begin() + 3000, ampTone.begin() + 9000);
    const auto firstDi = std::vector<float> (diTone.begin(), diTone.begin() + 3000);
    const auto secondDi = std::vector<float> (diTone.begin() + 3000, diTone.begin() + 9000);
    setParam (p, param::outMode, 1);
    setParam (q, param::outMode, 1);

    host.play ({ first }, { firstDi }, repeatSchedule (3000, { 500 }));
    // none is time without channels (512 samples); empty has channels but no samples.
    juce::AudioBuffer<float> none (0, 512), empty (4, 0);
    {
        // The guard counts heap operations only while it lives, around these four calls.
        AllocationGuard guard;
        host.processBlock (none);
        host.processBlock (empty);
        host.processBlock (none, true);
        host.processBlock (empty, true);
        EXPECT_EQ (guard.allocations(), 0);
        EXPECT_EQ (guard.frees(), 0);
    }
    const auto after = host.play ({ second }, { secondDi }, repeatSchedule (6000, { 500 }));

    reference.play ({ first }, { firstDi }, repeatSchedule (3000, { 500 }));
    // Two 512-sample blocks of silence stand for the two zero-channel buffers; the empty blocks
    // add nothing.
    reference.play ({}, {}, { 512, 512 });
    const auto expected = reference.play ({ second }, { secondDi }, repeatSchedule (6000, { 500 }));
    ASSERT_EQ (after.size(), expected.size());
    for (std::size_t c = 0; c < after.size(); ++c)
        for (std::size_t i = 0; i < after[c].size(); ++i)
            ASSERT_EQ (after[c][i], expected[c][i]) << c << " " << i;
    // Guards against both runs matching in silence.
    EXPECT_GT (*std::max_element (after[0].begin(), after[0].end()), 0.5f) << "the tones come through";
}

// The level match moves in a straight line over 40 ms from its start, sample by sample,
// then holds its target exactly.
TEST_F (AudioCallback, LevelMatchRampsOver40ms)
{
    struct Case { double rate; OutputMode outmode; float gain; };
    const Case cases[] = { { 48000.0, OutputMode::ampAligned, 2.0f }, { 96000.0, OutputMode::mix, 1.5f }, { 44100.0, OutputMode::ampAligned, 4.0f } };
    for (const auto& c : cases)
    {
        setParam (p, param::levelMatch, 1);
        setParam (p, param::ab, 0);
        setParam (p, param::outMode, static_cast<float> (static_cast<int> (c.outmode)));
        host.prepare (c.rate);
        // Only the gain for the chosen mode differs from 1.
        publishMatchGains (c.outmode == OutputMode::ampAligned ? c.gain : 1.0, c.outmode == OutputMode::mix ? c.gain : 1.0);
        // floor(0.04 · rate): 1920 at 48 kHz, 3840 at 96 kHz, 1764 at 44.1 kHz.
        const int ramp = static_cast<int> (std::floor (0.04 * c.rate));
        const std::vector<float> dc (static_cast<std::size_t> (ramp) * 2, 0.5f);
        // No DI, and twice the ramp of DC, so the delay line holds steady input before the match
        // starts.
        host.play ({ dc }, {}, repeatSchedule (static_cast<int> (dc.size()), { 512 })); // the delay line fills
        // Switched between blocks without a prepare, so the ramp starts at the next block's first
        // sample.
        setParam (p, param::ab, 1); // the listener compares: the match starts
        // Uneven block sizes, so the ramp is seen to cross block boundaries unchanged.
        const auto out = host.play ({ dc }, {}, repeatSchedule (static_cast<int> (dc.size()), { 100, 1, 1024, 7 }));
        // One step of 1/ramp of the way in each sample from the very first, up to the target
        // on the ramp's last sample and not before; the middle sample lies halfway.
        const double step = 0.5 * (c.gain - 1.0) / ramp;
        EXPECT_NEAR (out[0][0], 0.5 + step, 1e-6) << c.rate;
        // (The last sample lands on the target exactly, taking up the rounding of the float
        // steps before it.)
        for (int i = 1; i < ramp - 1; ++i)
            ASSERT_NEAR (out[0][static_cast<std::size_t> (i)] - out[0][static_cast<std::size_t> (i - 1)], step, 0.05 * step)
                << c.rate << " sample " << i;
        // At sample ramp/2 - 1 the gain is 1 + (g - 1)/2; for g = 2 that is 0.5 · 1.5 = 0.75.
        EXPECT_NEAR (out[0][static_cast<std::size_t> (ramp / 2 - 1)], 0.5 * (1.0 + c.gain) / 2.0, 1e-4) << c.rate;
        EXPECT_LT (out[0][static_cast<std::size_t> (ramp - 2)], 0.5f * c.gain) << c.rate;
        for (std::size_t i = static_cast<std::size_t> (ramp - 1); i < dc.size(); ++i)
            ASSERT_EQ (out[0][i], 0.5f * c.gain) << c.rate << " sample " << i;
        // Back to unity, so the next case does not start from this case's gains.
        publishMatchGains (1.0, 1.0);
    }
}

TEST_F (AudioCallback, PrepareAtAnotherRateAbandonsACaptureOrRecording)
{
    auto& takes = ProcessorProbe::takes (p);
    ASSERT_TRUE (takes.beginLearnTake (48000, rate));
    ASSERT_TRUE (takes.beginMapTake());
    host.prepare (rate);
    // A prepare at the same rate leaves a running capture and recording alone.
    EXPECT_EQ (takes.learnTakeState(), LearnState::listening) << "same rate: the capture goes on";
    EXPECT_EQ (takes.mapTakeState(), MapState::recording);
    host.prepare (44100.0);
    EXPECT_EQ (takes.learnTakeState(), LearnState::idle);
    EXPECT_EQ (takes.mapTakeState(), MapState::idle);

    // A finished capture is analysed at the rate it was made at.
    ASSERT_TRUE (takes.beginLearnTake (1024, 44100.0));
    const std::vector<float> x (1024, 0.25f);
    // A single block completes the 1024-sample capture, which moves it to analysing.
    host.play ({ x }, { x }, { 1024 });
    ASSERT_EQ (takes.learnTakeState(), LearnState::analysing);
    host.prepare (96000.0);
    // Analysing outlives a rate change: it works on samples already captured at 44.1 kHz.
    EXPECT_EQ (takes.learnTakeState(), LearnState::analysing);
}

// A song map recorded and waiting for the coordinator when the host prepares at another
// rate is analysed on the time scale it was recorded at, as a finished LEARN capture is.
// (96 kHz decimates to the same 12 kHz as 48 kHz: the cases change the decimated rate.)
TEST_F (AudioCallback, RecordedSongMapIsAnalysedAtTheRateItWasRecordedAt)
{
    const double seconds = 12.0;
    const auto di = bandNoise (static_cast<std::size_t> (seconds * rate), rate, 60.0, 4000.0, 52, 0.2f);
    // 96 samples are 2 ms at 48 kHz, the offset the map should find.
    const auto amp = lateBy (di, 96); // 2 ms late
    for (const double newRate : { 44100.0, 8000.0 })
    {
        ColvaneProcessor q;
        auto& takes = ProcessorProbe::takes (q);
        ScriptedHost h (q);
        h.setLayout (ChannelSet::stereo(), ChannelSet::stereo());
        h.prepare (rate);
        ASSERT_TRUE (takes.beginMapTake());
        h.play ({ amp }, { di }, repeatSchedule (static_cast<int> (di.size()), { 512 }));
        ASSERT_EQ (takes.stopMapTake(), ColvaneProcessor::MapStop::recorded);

        // Prepared again after recording stopped, before the coordinator has taken the map.
        h.prepare (newRate);
        ASSERT_EQ (takes.mapTakeState(), MapState::recorded) << newRate;
        // The coordinator only moves the map on when polled, so the test polls until the state
        // comes back to idle.
        eventually ([&] {
            poll (q);
            return takes.mapTakeState() == MapState::idle;
        });
        ASSERT_EQ (takes.mapTakeState(), MapState::idle) << newRate;

        const auto map = q.songMap();
        ASSERT_NE (map, nullptr) << newRate;
        EXPECT_NEAR (map->duration, seconds, 0.01) << newRate;
        // 2 ms after a prepare at 44.1 kHz or 8 kHz shows the map was read at the 48 kHz it was
        // recorded at.
        EXPECT_NEAR (map->offset, 2.0, 0.05) << newRate;
    }
}

// Every road of the callback without a single heap operation, and the caller's
// floating-point mode left as it was.
TEST_F (AudioCallback, NoAllocationsAndTheFloatingPointModeIsKept)
{
    const int centre = static_cast<int> (latency) - 128;
    auto& setup = ProcessorProbe::setup (p);
    auto taps = unitAtCentre (centre, 0.0f);
    // A single 0.8 tap off the centre, so the fine path plays a delayed, scaled amp.
    taps[static_cast<std::size_t> (centre + 7)] = 0.8f;
    setup.keepFir (std::move (taps), centre, 20.0);
    host.prepare (rate);

    long allocations = 0, frees = 0;
    bool modeKept = true;
    std::optional<AllocationGuard> guard;
    unsigned int csrBefore = 0;
    // The control register is read before each block and the guard opened; afterBlock compares and
    // closes it, so allocations in prepare or in the road setters are not counted.
    host.beforeBlock = [&] {
        csrBefore = _mm_getcsr();
        guard.emplace();
    };
    host.afterBlock = [&] {
        // Summed over all blocks and roads, so a road that allocates also fails every road after
        // it.
        allocations += guard->allocations();
        frees += guard->frees();
        guard.reset();
        modeKept = modeKept && _mm_getcsr() == csrBefore;
    };

    const auto amp = bandNoise (30000, rate, 30.0, 8000.0, 41, 0.2f);
    struct Road { const char* what; std::function<void()> set; };
    const Road roads[] = {
        { "delay", [&] { setParam (p, param::corrMode, 0); setParam (p, param::advance, 3.3f); } },
        { "polarity", [&] { setParam (p, param::corrMode, 1); setParam (p, param::polarity, 1); } },
        { "rotation with warm-up", [&] { setParam (p, param::corrMode, 2); setParam (p, param::rotation, 1); } },
        { "fine hand-over", [&] { setParam (p, param::corrMode, 3); } },
        { "fine new generation", [&] { auto kept = setup.keptFir(); setup.keepFir (std::move (kept.taps), kept.centre, kept.latencyMs); } },
        { "back to delay", [&] { setParam (p, param::corrMode, 0); } },
        { "A/B", [&] { setParam (p, param::ab, 1); setParam (p, param::levelMatch, 1); } },
        { "bypass", [&] { setParam (p, param::ab, 0); setParam (p, param::bypass, 1); } },
        { "mix", [&] { setParam (p, param::bypass, 0); setParam (p, param::outMode, 1); setParam (p, param::output, -5); } },
        { "drift", [&] { setParam (p, param::driftComp, 1); setDrift (true, 0.01, 0.0); } },
        { "track", [&] {
              setParam (p, param::track, 1);
              auto& tracking = ProcessorProbe::tracking (p);
              tracking.publishOffset (0.7f, tracking.generation());
              // A restart request, so the restart itself runs inside a watched block.
              tracking.requestRestart();
          } },
        { "side-chain delayed by the host", [&] { setup.setHostDelaysSideChain (true); host.prepare (rate); } },
    };
    for (const auto& road : roads)
    {
        road.set();
        for (int block : { 0, 1, 64, 1023, 1024, 1025, 4096, 8192 })
            host.play ({ amp }, { amp }, repeatSchedule (std::max (block, 1) * 2, { block, 1 }));
        EXPECT_EQ (allocations, 0) << road.what;
        EXPECT_EQ (frees, 0) << road.what;
        EXPECT_TRUE (modeKept) << road.what;
    }
}
