/*
 * Checks the editor's LEARN and MAP buttons against a processor driven by a scripted host: take
 * states, button texts, screen readouts and what the coordinator is asked to analyse. Each test
 * builds a Rig (processor, host with or without a side-chain, a prepared rate, then the editor),
 * clicks buttons, and reads internals through ProcessorProbe. Button texts and enabled states
 * change only on an editor timer tick, so tests call timerCallback before checking them. Holding
 * the takes' sub-block fence with enter/leave makes a restart answer "later", and the editor then
 * retries on later ticks. The longer tests play audio through the host and poll the processor
 * until a take is idle again, with a guard against hangs.
 */
#include "EditorTestKit.h"
#include "HangBound.h"
#include "InvertedLateAmp.h"
#include "LearnCommand.h"
#include "PluginEditor.h"
#include "ScriptedHost.h"
#include "SignalKit.h"
#include "TextRecorder.h"
#include "AnalysisThreads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <thread>

using colvane::LearnState;
using colvane::MapState;
using colvane::Verdict;

using namespace colvane::test;

namespace
{
const char* const noDiLearn = "No DI on the side-chain: route the DI track to Colvane's side-chain input, then press LEARN while the song plays.";
const char* const noDiMap = "No DI on the side-chain: route the DI track to Colvane's side-chain input, press MAP, then play the whole song.";
const char* const tooShort = "Too short for a song analysis: press MAP, then play at least 10 seconds with both tracks.";

// True for an empty vector as well, since all_of over no elements holds, so callers check the size
// separately where it matters.
bool allZero (const std::vector<float>& v)
{
    return std::all_of (v.begin(), v.end(), [] (float x) { return x == 0.0f; });
}

juce::String mapText (ColvaneProcessor& p) { return p.mapStatus(); }

// A null pointer here means no result has been published yet.
std::shared_ptr<const colvane::AnalysisResult> published (ColvaneProcessor& p) { return p.learnResult(); }

// The offline tool's request for these options (at the processor's rate) against what the
// LEARN button just asked of p.
void expectTheToolAsksTheSame (ColvaneProcessor& p, std::vector<std::string> options)
{
    // The input file options go first so the parser sees a complete learn command line; only the
    // request built from it is compared.
    options.insert (options.begin(), { "--amp", "a.wav", "--di", "d.wav" });
    colvane::tool::Options parsed;
    std::string why;
    // An ASSERT failure returns from this helper only, not from the calling test, and the failure
    // is still recorded.
    ASSERT_TRUE (parsed.parse (colvane::tool::learnArguments (options), colvane::tool::kLearnOptions, why)) << why;
    const auto tool = colvane::tool::learnRequest (parsed, p.processingRate(), why);
    ASSERT_TRUE (tool.has_value()) << why;
    // The request the coordinator stored at the last LEARN press, which is what the tool's request
    // must match field by field.
    const auto& s = ProcessorProbe::coordinator (p).learnRequest();
    const auto& ts = tool->settings;
    EXPECT_EQ (ts.sampleRate, s.sampleRate);
    // the logarithmic knobs hold a value that went through their mapping: one float apart at most
    EXPECT_FLOAT_EQ (static_cast<float> (ts.bandLo), static_cast<float> (s.bandLo));
    EXPECT_FLOAT_EQ (static_cast<float> (ts.bandHi), static_cast<float> (s.bandHi));
    EXPECT_FLOAT_EQ (static_cast<float> (ts.rotationLimit), static_cast<float> (s.rotationLimit));
    // The remaining fields carry no knob mapping, so they must match exactly.
    EXPECT_EQ (ts.target, s.target);
    EXPECT_EQ (ts.corrMode, s.corrMode);
    EXPECT_EQ (ts.coherenceMin, s.coherenceMin);
    EXPECT_EQ (ts.confidenceMin, s.confidenceMin);
    EXPECT_EQ (ts.maxAdvanceMs, s.maxAdvanceMs);
    EXPECT_EQ (ts.midWindowMs, s.midWindowMs);
    EXPECT_EQ (ts.latencyMs, s.latencyMs);
    EXPECT_EQ (ts.firMargin, s.firMargin);
    EXPECT_EQ (ts.minGainDb, s.minGainDb);
    // The tool's sample count must equal the capture length the take allocated at the press, and
    // skip must be zero.
    EXPECT_EQ (tool->count, ProcessorProbe::takes (p).learnTakeLength());
    EXPECT_EQ (tool->skip, 0u);
}

std::string number (float v) // the shortest text that reads back as v
{
    // std::to_chars with no format gives the shortest text that reads back as the same float, so
    // 8.0f becomes "8" and 2.5f becomes "2.5"; 32 characters is room enough, and ptr marks the end
    // of the written text.
    char text[32];
    return std::string (text, std::to_chars (text, text + sizeof (text), v).ptr);
}

// A processor with the DI on the side-chain (or not), prepared at a rate, and its editor.
struct Rig
{
    // The layout is set before prepare so the side-chain state is known at prepare time, and the
    // latency parameter is set before prepare so that value is the one in force; the editor is
    // created last.
    explicit Rig (double rate, bool sidechain = true, float latencyParam = 0.0f)
    {
        EXPECT_TRUE (host.setLayout (ChannelSet::stereo(), sidechain ? ChannelSet::stereo() : ChannelSet::disabled()));
        setParam (p, param::latency, latencyParam);
        host.prepare (rate);
        poll (p);
        editor = std::make_unique<ColvaneEditor> (p);
    }
    // The editor is released first because it refers to the processor.
    ~Rig() { editor.reset(); }

    void playNoise (double seconds, std::uint32_t seed = 5)
    {
        // Seconds times the processing rate, truncated: 1.0 s at 48 kHz is 48000 samples. The same
        // noise feeds the main and the side-chain inputs, in repeated blocks of 512.
        const auto n = static_cast<std::size_t> (seconds * p.processingRate());
        const auto x = whiteNoise (n, seed, 0.3f);
        host.play ({ x }, { x }, repeatSchedule (static_cast<int> (n), { 512 }));
    }

    ColvaneProcessor p;
    // Declared after p because the host is built on it.
    ScriptedHost host { p };
    std::unique_ptr<ColvaneEditor> editor;
};
} // namespace

TEST (LearnButton, FillsTheSettingsFromTheParametersAndTheLatencyInForce)
{
    struct Case
    {
        const char* what;
        double rate;
        float latencyAtPrepare, latencyAfter; // the parameter; the coordinator has not seen the second
        float learnsec, bandlo, bandhi;
        int target, corrmode;
        float coherence, confmin, rotmax;
        // Latency in samples expected in force: 20 ms is 960 at 48 kHz, 882 at 44.1 kHz and 1920
        // at 96 kHz, and 40 ms is 1920 at 48 kHz.
        int baseDelay;
        double maxAdvanceMs, latencyMs;
        std::size_t length;
    };
    // Latency choice 0 is 20 ms and 1 is 40 ms. length is learnSec times the rate, e.g. 8 × 48000
    // = 384000 and 2.5 × 44100 = 110250. In the 20 ms rows maxAdvanceMs is 18 samples under the
    // delay in force: (960 − 18) / 48 = 19.625 and (1920 − 18) / 96 = 19.8125; with 40 ms in force
    // it is 20.
    const Case cases[] = {
        { "defaults at 48 kHz", 48000.0, 0, 0, 8.0f, 25.0f, 300.0f, 1, 3, 0.5f, 0.3f, 150.0f, 960, 19.625, 20.0, 384000 },
        { "40 ms in force", 48000.0, 1, 1, 8.0f, 25.0f, 300.0f, 1, 3, 0.5f, 0.3f, 150.0f, 1920, 20.0, 40.0, 384000 },
        { "40 ms asked, 20 ms in force", 48000.0, 0, 1, 12.0f, 30.0f, 120.0f, 0, 2, 0.4f, 0.5f, 200.0f, 960, 19.625, 20.0, 576000 },
        { "20 ms asked, 40 ms in force", 48000.0, 1, 0, 30.0f, 25.0f, 1000.0f, 2, 0, 0.9f, 0.8f, 400.0f, 1920, 20.0, 40.0, 1440000 },
        { "44.1 kHz, 2.5 s", 44100.0, 0, 0, 2.5f, 20.0f, 250.0f, 1, 1, 0.3f, 0.1f, 40.0f, 882, 864000.0 / 44100.0, 20.0, 110250 },
        { "96 kHz", 96000.0, 0, 0, 8.5f, 25.0f, 300.0f, 1, 3, 0.5f, 0.3f, 150.0f, 1920, 19.8125, 20.0, 816000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig rig (c.rate, true, c.latencyAtPrepare);
        auto& p = rig.p;
        auto& takes = ProcessorProbe::takes (p);
        {
            // Audio has run: a new latency waits for the coordinator.
            const CorrectorSetup::BlockScope block (ProcessorProbe::setup (p));
        }
        // After the block scope, this latency change is not yet in force, so the rows where it
        // differs from latencyAtPrepare check that LEARN uses the in-force latency, not the
        // parameter.
        setParam (p, param::latency, c.latencyAfter);
        setParam (p, param::learnSec, c.learnsec);
        setParam (p, param::bandLo, c.bandlo);
        setParam (p, param::bandHi, c.bandhi);
        setParam (p, param::target, static_cast<float> (c.target));
        setParam (p, param::corrMode, static_cast<float> (c.corrmode));
        setParam (p, param::coherence, c.coherence);
        setParam (p, param::confMin, c.confmin);
        setParam (p, param::rotMax, c.rotmax);
        // Guards that the delay in force still comes from prepare before the press reads it.
        ASSERT_EQ (ProcessorProbe::setup (p).inForce().latencySamples, c.baseDelay);

        // The press reads every parameter at that moment into the request and sizes the capture
        // arrays.
        click (rig.editor->learnButton);
        ASSERT_EQ (takes.learnTakeState(), LearnState::listening);
        const auto& s = ProcessorProbe::coordinator (p).learnRequest();
        EXPECT_EQ (s.sampleRate, c.rate);
        // Tolerances rather than equality because the band and rotation knobs store values that
        // went through their mapping.
        EXPECT_NEAR (s.bandLo, c.bandlo, 1e-3);
        EXPECT_NEAR (s.bandHi, c.bandhi, 1e-2);
        EXPECT_EQ (s.target, static_cast<colvane::Target> (c.target));
        EXPECT_EQ (s.corrMode, static_cast<colvane::CorrectionMode> (c.corrmode));
        EXPECT_NEAR (s.coherenceMin, c.coherence, 1e-6);
        EXPECT_NEAR (s.confidenceMin, c.confmin, 1e-6);
        EXPECT_NEAR (s.maxAdvanceMs, c.maxAdvanceMs, 1e-12);
        EXPECT_NEAR (s.rotationLimit, c.rotmax, 1e-2);
        // These fields do not follow any parameter here: the same fixed values are expected in
        // every row.
        EXPECT_EQ (s.midWindowMs, 1.0);
        EXPECT_EQ (s.latencyMs, c.latencyMs);
        EXPECT_EQ (s.firMargin, 128);
        EXPECT_EQ (s.minGainDb, 0.05);
        // Both capture arrays are allocated at full length at the press, before any audio arrives.
        EXPECT_EQ (takes.learnTakeLength(), c.length);
        EXPECT_EQ (takes.capturedAmp().size(), c.length);
        EXPECT_EQ (takes.capturedDi().size(), c.length);

        // The offline tool, given the same values, asks for the same analysis.
        static const char* const targets[] = { "sub", "bass", "wide" };
        // Both arrays are indexed by the parameter's choice index, so their order must follow the
        // parameter's choices.
        static const char* const modes[] = { "delay", "polarity", "rotation", "fine" };
        // The tool's latency follows the latency in force (latencyMs), not the parameter set after
        // prepare.
        expectTheToolAsksTheSame (p, { "--seconds", number (c.learnsec), "--band", number (c.bandlo), number (c.bandhi), "--target",
                                       targets[c.target], "--mode", modes[c.corrmode], "--coherence", number (c.coherence),
                                       "--confidence", number (c.confmin), "--rotmax", number (c.rotmax), "--latency",
                                       c.latencyMs == 40.0 ? "40" : "20" });
    }
}

TEST (LearnButton, StartCancelRestartAsAStateSequence)
{
    Rig rig (48000.0);
    auto& p = rig.p;
    auto& takes = ProcessorProbe::takes (p);
    auto& e = *rig.editor;

    click (e.learnButton);
    EXPECT_EQ (takes.learnTakeState(), LearnState::listening);
    // A fresh take starts at position 0 with zero progress and all-zero arrays.
    EXPECT_EQ (takes.learnTakePosition(), 0u);
    EXPECT_EQ (takes.learnTakeProgress(), 0.0f);
    EXPECT_TRUE (allZero (takes.capturedAmp()));
    EXPECT_TRUE (allZero (takes.capturedDi()));
    // The button text changes only on a timer tick.
    e.timerCallback();
    EXPECT_EQ (e.learnButton.getButtonText(), "CANCEL");

    rig.playNoise (1.0);
    // One second at 48 kHz plays 48000 samples, so the capture is well underway before the cancel.
    ASSERT_GT (takes.learnTakePosition(), 40000u);
    ASSERT_FALSE (allZero (takes.capturedAmp()));

    // Cancel: idle, nothing posted, the button reads LEARN at the next tick.
    click (e.learnButton);
    EXPECT_EQ (takes.learnTakeState(), LearnState::idle);
    EXPECT_FALSE (ProcessorProbe::coordinator (p).coordinatorPending());
    e.timerCallback();
    EXPECT_EQ (e.learnButton.getButtonText(), "LEARN");

    // A restart at the same length starts from zeros and position 0 again.
    click (e.learnButton);
    EXPECT_EQ (takes.learnTakeState(), LearnState::listening);
    EXPECT_EQ (takes.learnTakePosition(), 0u);
    EXPECT_EQ (takes.learnTakeProgress(), 0.0f);
    EXPECT_EQ (takes.capturedAmp().size(), 384000u);
    EXPECT_TRUE (allZero (takes.capturedAmp()));
    EXPECT_TRUE (allZero (takes.capturedDi()));
    // No fence is held here, so the restart happens at once and no retry is left pending.
    EXPECT_FALSE (e.learnStartPending);
}

TEST (LearnButton, NothingWhileAnalysing)
{
    Rig rig (48000.0);
    auto& p = rig.p;
    auto& takes = ProcessorProbe::takes (p);
    auto& e = *rig.editor;
    click (e.learnButton);
    takes.forceLearnState (LearnState::analysing); // the audio thread found the capture full
    // The request's bandHi before the parameter change, to show a refused press stores no new
    // settings.
    const auto settingsBefore = ProcessorProbe::coordinator (p).learnRequest().bandHi;
    setParam (p, param::bandHi, 500.0f);
    // The handler is called directly because the button is not disabled until the next tick; the
    // refusal must come from the take's analysing state.
    e.onLearnClicked();
    EXPECT_EQ (takes.learnTakeState(), LearnState::analysing);
    EXPECT_EQ (ProcessorProbe::coordinator (p).learnRequest().bandHi, settingsBefore);
    EXPECT_EQ (takes.capturedAmp().size(), 384000u);
    e.timerCallback();
    // The tick then disables the button while analysing.
    EXPECT_FALSE (e.learnButton.isEnabled());
    click (e.learnButton); // a disabled button takes no click
    EXPECT_EQ (takes.learnTakeState(), LearnState::analysing);
}

TEST (LearnButton, WithoutASideChainPublishesTheNoDiResultAndStaysIdle)
{
    Rig rig (48000.0, false);
    auto& p = rig.p;
    auto& takes = ProcessorProbe::takes (p);
    // A prior result published and then held only through a weak pointer: once the no-DI result
    // replaces it, nothing else owns it, so its expiry shows the replacement.
    auto earlier = std::make_shared<colvane::AnalysisResult>();
    earlier->verdict = Verdict::aligned;
    earlier->message = "an earlier result";
    ProcessorProbe::results (p).publishResult (earlier);
    std::weak_ptr<const colvane::AnalysisResult> earlierSeen = p.learnResult();
    earlier.reset();
    // The audio thread's flag is not what counts: the bus layout is.
    ProcessorProbe::sidechainPresent (p) = true;

    click (rig.editor->learnButton);
    EXPECT_EQ (takes.learnTakeState(), LearnState::idle);
    // Without a side-chain no capture arrays are allocated at all.
    EXPECT_TRUE (takes.capturedAmp().empty());
    EXPECT_FALSE (ProcessorProbe::coordinator (p).coordinatorPending());
    const auto result = published (p);
    ASSERT_NE (result, nullptr);
    // The no-DI result carries only a message, with neutral values: no inversion, zero advance,
    // unit match amp and mix, no shifts.
    EXPECT_EQ (result->verdict, Verdict::messageOnly);
    EXPECT_EQ (result->message, noDiLearn);
    EXPECT_FALSE (result->applied.invert);
    EXPECT_EQ (result->applied.advance, 0.0);
    EXPECT_EQ (result->matchAmp, 1.0);
    EXPECT_EQ (result->matchMix, 1.0);
    EXPECT_TRUE (result->shiftMs.empty());
    EXPECT_TRUE (earlierSeen.expired()); // the earlier result is gone
    rig.editor->timerCallback();
    EXPECT_EQ (rig.editor->learnButton.getButtonText(), "LEARN");
}

TEST (LearnButton, SideChainIsReadFromTheBusLayoutNotTheAudioFlag)
{
    Rig rig (48000.0, true);
    // The audio thread's flag says no side-chain, yet the layout has one, so LEARN must still
    // start listening.
    ProcessorProbe::sidechainPresent (rig.p) = false;
    click (rig.editor->learnButton);
    EXPECT_EQ (ProcessorProbe::takes (rig.p).learnTakeState(), LearnState::listening);

    // A mono DI counts; a main-only layout does not.
    Rig mono (48000.0, true);
    // Changing the layout on a prepared rig is enough for diConnected to follow it.
    ASSERT_TRUE (mono.host.setLayout (ChannelSet::stereo(), ChannelSet::mono()));
    EXPECT_TRUE (mono.p.diConnected());
    ASSERT_TRUE (mono.host.setLayout (ChannelSet::stereo(), ChannelSet::disabled()));
    EXPECT_FALSE (mono.p.diConnected());
}

TEST (LearnButton, ARestartWhileASubBlockStillHoldsTheOldCaptureWaitsForALaterTick)
{
    Rig rig (48000.0);
    auto& p = rig.p;
    auto& takes = ProcessorProbe::takes (p);
    auto& e = *rig.editor;
    click (e.learnButton);
    ASSERT_EQ (takes.learnTakeState(), LearnState::listening);

    takes.fence().enter(); // an audio sub-block that saw "listening" is still running
    click (e.learnButton); // cancel
    ASSERT_EQ (takes.learnTakeState(), LearnState::idle);
    click (e.learnButton); // restart: the old arrays may not be replaced yet
    EXPECT_EQ (takes.learnTakeState(), LearnState::idle);
    // The editor keeps the restart as pending instead of dropping it.
    EXPECT_TRUE (e.learnStartPending);
    // While the fence is still held, a tick retries and still finds the take idle.
    e.timerCallback();
    EXPECT_EQ (takes.learnTakeState(), LearnState::idle);
    EXPECT_EQ (e.learnButton.getButtonText(), "LEARN");

    takes.fence().leave();
    // Once the fence is left, the next tick performs the pending restart and clears the flag.
    e.timerCallback();
    EXPECT_EQ (takes.learnTakeState(), LearnState::listening);
    EXPECT_FALSE (e.learnStartPending);
    EXPECT_EQ (e.learnButton.getButtonText(), "CANCEL");
    EXPECT_TRUE (allZero (takes.capturedAmp()));
}

TEST (MapButton, StartStopAtTheTenSecondBoundary)
{
    struct Case
    {
        double rate, decimated;
        std::size_t capacity, tenSeconds;
    };
    // Capacity is 600 s at the decimated rate (600 × 12000 = 7200000, 600 × 11025 = 6615000), and
    // tenSeconds is 10 s at that rate; 96 kHz decimates to 12000, like 48 kHz.
    for (const auto& c : { Case { 48000.0, 12000.0, 7200000, 120000 }, Case { 44100.0, 11025.0, 6615000, 110250 },
                           Case { 96000.0, 12000.0, 7200000, 120000 } })
    {
        SCOPED_TRACE (c.rate);
        Rig rig (c.rate);
        auto& p = rig.p;
        auto& takes = ProcessorProbe::takes (p);
        auto& e = *rig.editor;
        ASSERT_EQ (takes.decimatedRate(), c.decimated);
        // A status set beforehand, so the start can be seen to clear it.
        ProcessorProbe::results (p).setMapStatus ("an earlier song map");

        // Start: the MAP tab, an empty status, zeroed recordings of 600 s.
        click (e.mapButton);
        EXPECT_EQ (takes.mapTakeState(), MapState::recording);
        EXPECT_EQ (e.screenView.page, 2);
        EXPECT_EQ (mapText (p), "");
        EXPECT_EQ (takes.mapTakeCapacity(), c.capacity);
        EXPECT_EQ (takes.recordedAmp().size(), c.capacity);
        EXPECT_EQ (takes.recordedDi().size(), c.capacity);
        EXPECT_TRUE (allZero (takes.recordedAmp()));
        EXPECT_EQ (takes.mapTakeSamples(), 0u);
        // The song's start position is not known until recorded audio arrives.
        EXPECT_FALSE (takes.mapStart().known);
        e.timerCallback();
        EXPECT_EQ (e.mapButton.getButtonText(), "STOP");

        // One sample under 10 s (the fewest windows a song map takes): discarded, idle, nothing posted; the tab is left alone.
        e.screenView.page = 0;
        // The sample counter is set directly, without playing ten seconds of audio.
        takes.forceMapSamples (c.tenSeconds - 1);
        click (e.mapButton);
        EXPECT_EQ (takes.mapTakeState(), MapState::idle);
        EXPECT_EQ (mapText (p), tooShort);
        EXPECT_FALSE (ProcessorProbe::coordinator (p).coordinatorPending());
        EXPECT_EQ (e.screenView.page, 0);
        e.timerCallback();
        EXPECT_EQ (e.mapButton.getButtonText(), "MAP");

        // At 10 s: recorded, and the update that starts the song map is posted.
        click (e.mapButton);
        ASSERT_EQ (takes.mapTakeState(), MapState::recording);
        EXPECT_EQ (mapText (p), "");
        EXPECT_TRUE (allZero (takes.recordedAmp()));
        // Exactly ten seconds is accepted: the threshold includes the boundary.
        takes.forceMapSamples (c.tenSeconds);
        click (e.mapButton);
        EXPECT_EQ (takes.mapTakeState(), MapState::recorded);
        EXPECT_TRUE (ProcessorProbe::coordinator (p).coordinatorPending());
        // Page 2 here comes from the restart press, which showed the MAP tab again.
        EXPECT_EQ (e.screenView.page, 2);
        e.timerCallback();
        EXPECT_EQ (e.mapButton.getButtonText(), "WAIT...");
        EXPECT_FALSE (e.mapButton.isEnabled());
        // Nothing while recorded.
        e.onMapClicked();
        EXPECT_EQ (takes.mapTakeState(), MapState::recorded);
        // The posted update is cancelled so no song map starts in this test.
        ProcessorProbe::coordinator (p).cancelPendingUpdate();
    }
}

TEST (MapButton, ARecordingOfTenSecondsStartsTheSongMapRoad)
{
    Rig rig (48000.0);
    auto& p = rig.p;
    auto& takes = ProcessorProbe::takes (p);
    auto& e = *rig.editor;
    click (e.mapButton);
    // 10.2 s is 489600 samples at 48 kHz, about 122400 at the 12 kHz decimated rate, just over the
    // 120000 needed.
    const auto n = static_cast<std::size_t> (10.2 * 48000.0);
    const auto di = bandNoise (n, 48000.0, 40.0, 2000.0, 9, 0.3f);
    // The amp is the DI delayed by 2 ms, 96 samples at 48 kHz.
    const auto amp = fractionalDelay (di, 0.002 * 48000.0);
    rig.host.play ({ amp }, { di }, repeatSchedule (static_cast<int> (n), { 480 }));
    ASSERT_GE (takes.mapTakeSamples(), 120000u);
    ASSERT_EQ (takes.mapTakeState(), MapState::recording);

    click (e.mapButton);
    ASSERT_EQ (takes.mapTakeState(), MapState::recorded);
    rig.playNoise (0.05); // the sub-block fence moves on
    // A poll lets the coordinator act on the posted update and start the song map worker.
    poll (p);
    ASSERT_NE (ProcessorProbe::coordinator (p).mapAnalysis(), nullptr);
    EXPECT_EQ (ProcessorProbe::coordinator (p).mapAnalysis()->getThreadName(), "Colvane song map");
    // Polls until the worker has finished and been collected, after which mapAnalysis is null
    // again.
    eventually ([&] {
        poll (p);
        return takes.mapTakeState() == MapState::idle;
    });
    EXPECT_EQ (takes.mapTakeState(), MapState::idle);
    EXPECT_EQ (ProcessorProbe::coordinator (p).mapAnalysis(), nullptr);
    e.timerCallback();
    EXPECT_EQ (e.mapButton.getButtonText(), "MAP");
}

TEST (MapButton, WithoutASideChainShowsTheNoDiTextOnTheMapTabEveryTime)
{
    Rig rig (48000.0, false);
    auto& p = rig.p;
    auto& takes = ProcessorProbe::takes (p);
    auto& e = *rig.editor;
    // Two presses in a row, each from another tab and status, show that every press repeats the
    // no-DI text and the tab switch.
    for (int press = 0; press < 2; ++press)
    {
        e.screenView.page = 1;
        ProcessorProbe::results (p).setMapStatus ("something else");
        click (e.mapButton);
        EXPECT_EQ (takes.mapTakeState(), MapState::idle);
        EXPECT_EQ (mapText (p), noDiMap);
        EXPECT_EQ (e.screenView.page, 2);
        // No recording arrays are allocated without a side-chain.
        EXPECT_TRUE (takes.recordedAmp().empty());
        EXPECT_FALSE (ProcessorProbe::coordinator (p).coordinatorPending());
    }
}

TEST (MapButton, ARestartWhileASubBlockStillHoldsTheDiscardedRecordingWaitsForALaterTick)
{
    Rig rig (48000.0);
    auto& p = rig.p;
    auto& takes = ProcessorProbe::takes (p);
    auto& e = *rig.editor;
    click (e.mapButton);
    takes.fence().enter();
    click (e.mapButton); // too short
    ASSERT_EQ (takes.mapTakeState(), MapState::idle);
    // The discarded arrays stay until no sub-block can write into them.
    EXPECT_EQ (takes.recordedAmp().size(), 7200000u);
    click (e.mapButton);
    EXPECT_EQ (takes.mapTakeState(), MapState::idle);
    // Unlike the too-short stop, the restart does not run now: it stays pending for a later tick.
    EXPECT_TRUE (e.mapStartPending);
    // While the restart waits, the status from the discarded recording stays.
    EXPECT_EQ (mapText (p), tooShort);
    e.timerCallback();
    EXPECT_EQ (takes.mapTakeState(), MapState::idle);
    takes.fence().leave();
    e.timerCallback();
    EXPECT_EQ (takes.mapTakeState(), MapState::recording);
    // The start that finally runs clears the status.
    EXPECT_EQ (mapText (p), "");
    EXPECT_EQ (e.mapButton.getButtonText(), "STOP");
}

// What each request reports is what the buttons act on: "later" alone makes them retry.
TEST (LearnMapButtons, TheRequestsReportWhatBecameOfThem)
{
    using Request = EditorConnection::Request;
    // With no side-chain, both requests are refused and neither take leaves idle.
    Rig noDi (48000.0, false);
    EXPECT_EQ (noDi.p.requestLearn(), Request::refused);
    EXPECT_EQ (noDi.p.requestMap(), Request::refused);
    EXPECT_EQ (noDi.p.learnTakeState(), LearnState::idle);
    EXPECT_EQ (noDi.p.mapTakeState(), MapState::idle);

    Rig rig (48000.0);
    auto& p = rig.p;
    auto& takes = ProcessorProbe::takes (p);
    EXPECT_EQ (p.requestLearn(), Request::started);
    EXPECT_EQ (p.requestMap(), Request::started);
    EXPECT_EQ (p.learnTakeState(), LearnState::listening);
    EXPECT_EQ (p.mapTakeState(), MapState::recording);
    // The default LEARN length is 8 s, which is 384000 samples at 48 kHz.
    EXPECT_FLOAT_EQ (p.learnTakeSeconds(), 8.0f);
    // A second request while a take runs is busy, not a restart.
    EXPECT_EQ (p.requestLearn(), Request::busy);
    EXPECT_EQ (p.requestMap(), Request::busy);

    // Given up while a sub-block may still write into the takes: a new request must wait.
    takes.fence().enter();
    // Only the first cancel finds a listening take; the second has nothing to cancel.
    EXPECT_TRUE (p.cancelLearn());
    EXPECT_FALSE (p.cancelLearn());
    // The stop comes long before ten seconds, so the recording is discarded and the status becomes
    // the too-short text.
    EXPECT_EQ (p.stopMap(), EditorConnection::MapStop::discarded);
    EXPECT_EQ (p.stopMap(), EditorConnection::MapStop::notRecording);
    EXPECT_EQ (p.mapStatus(), tooShort);
    EXPECT_EQ (p.requestLearn(), Request::later);
    EXPECT_EQ (p.requestMap(), Request::later);
    EXPECT_EQ (p.mapStatus(), tooShort); // a request that waits leaves the status as it was
    takes.fence().leave();
    // With the fence left, the same requests start, and the MAP start clears the status.
    EXPECT_EQ (p.requestLearn(), Request::started);
    EXPECT_EQ (p.requestMap(), Request::started);
    EXPECT_EQ (p.mapStatus(), "");
    // Both takes are stopped before the rig is destroyed.
    p.cancelLearn();
    p.stopMap();
}

// The presses run on the message thread while the audio thread plays: no block may be
// silenced by them (no suspension around the allocations).
// Between a worker's end and the coordinator collecting it, the worker still exists: a
// press then starts nothing and changes no settings or arrays (MAP still shows its tab);
// once the worker is collected, the same press starts.
TEST (LearnMapButtons, APressBeforeThePreviousWorkerIsCollectedStartsNothing)
{
    Rig rig (48000.0);
    auto& p = rig.p;
    auto& takes = ProcessorProbe::takes (p);
    auto& e = *rig.editor;

    auto& coordinator = ProcessorProbe::coordinator (p);
    // Adopting an analyser built on empty arrays leaves the coordinator holding a worker that has
    // not been collected.
    coordinator.adopt (std::make_unique<Coordinator::Analyser> (coordinator, std::vector<float>(), std::vector<float>(), colvane::AnalysisSettings()));
    const auto bandHiBefore = ProcessorProbe::coordinator (p).learnRequest().bandHi;
    const auto captureBefore = takes.capturedAmp().size();
    setParam (p, param::bandHi, 500.0f);
    click (e.learnButton);
    EXPECT_EQ (takes.learnTakeState(), LearnState::idle);
    EXPECT_EQ (ProcessorProbe::coordinator (p).learnRequest().bandHi, bandHiBefore);
    EXPECT_EQ (takes.capturedAmp().size(), captureBefore);
    // Nothing is left pending either: this case is not retried by the timer, so the press has to
    // be made again.
    EXPECT_FALSE (e.learnStartPending);
    // Adopting an empty pointer leaves the coordinator with no worker, and the next press starts
    // at once with the new band.
    coordinator.adopt (std::unique_ptr<Coordinator::Analyser>());
    click (e.learnButton);
    EXPECT_EQ (takes.learnTakeState(), LearnState::listening);
    EXPECT_EQ (ProcessorProbe::coordinator (p).learnRequest().bandHi, 500.0);

    // The same check for MAP, with a song map worker at the 12 kHz decimated rate.
    coordinator.adopt (std::make_unique<Coordinator::MapAnalyser> (coordinator, std::vector<float>(), std::vector<float>(), 12000.0,
                                                                   colvane::MapSettings()));
    e.screenView.page = 0;
    const auto recordingBefore = takes.recordedAmp().size();
    click (e.mapButton);
    // The press still shows the MAP tab even though nothing starts.
    EXPECT_EQ (e.screenView.page, 2);
    EXPECT_EQ (takes.mapTakeState(), MapState::idle);
    EXPECT_EQ (takes.recordedAmp().size(), recordingBefore);
    EXPECT_EQ (mapText (p), "");
    EXPECT_FALSE (e.mapStartPending);
    coordinator.adopt (std::unique_ptr<Coordinator::MapAnalyser>());
    click (e.mapButton);
    EXPECT_EQ (takes.mapTakeState(), MapState::recording);
}

TEST (LearnMapButtons, NoBlockIsSilencedByPressesDuringPlayback)
{
    ColvaneProcessor p;
    auto& takes = ProcessorProbe::takes (p);
    ScriptedHost host (p, 1024);
    ASSERT_TRUE (host.setLayout (ChannelSet::stereo(), ChannelSet::stereo()));
    // A 30 s LEARN at 96 kHz allocates 2880000 samples per capture array, and MAP allocates
    // 7200000 per array at 12 kHz, both while audio runs.
    setParam (p, param::learnSec, 30.0f);
    host.prepare (96000.0);
    ColvaneEditor e (p);

    std::atomic<bool> pressing { false }, done { false };
    std::atomic<int> silenced { 0 }, blocks { 0 };
    std::thread audio ([&] {
        // Four channels: the stereo main input followed by the stereo side-chain.
        juce::AudioBuffer<float> buffer (4, 256);
        std::uint32_t noise = 7;
        while (! done.load())
        {
            for (int c = 0; c < 4; ++c)
                for (int i = 0; i < 256; ++i)
                {
                    // A linear congruential generator, so the audio thread needs no shared random
                    // source.
                    noise = noise * 1664525u + 1013904223u;
                    // The top 24 bits scaled by 2^-24 give [0, 1), less 0.5 for noise in [-0.5,
                    // 0.5).
                    buffer.setSample (c, i, static_cast<float> (noise >> 8) * 0x1p-24f - 0.5f);
                }
            host.processBlock (buffer);
            // A block counts as silenced only while presses are being made and channel 0's peak is
            // exactly zero.
            if (pressing.load() && buffer.getMagnitude (0, 0, 256) == 0.0f)
                ++silenced;
            ++blocks;
            // The pause gives the message thread room to interleave its presses with the blocks.
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });
    while (blocks.load() < 50) // past the corrector's latency of silence
        std::this_thread::yield();
    pressing = true;
    for (int round = 0; round < 3; ++round)
    {
        click (e.learnButton); // 30 s at 96 kHz
        click (e.mapButton);   // 600 s at 12 kHz
        // At least five blocks go by with both takes running before they are stopped.
        const int before = blocks.load();
        while (blocks.load() < before + 5)
            std::this_thread::yield();
        // The second presses cancel LEARN and stop MAP, which is far under ten seconds and is
        // discarded.
        click (e.learnButton);
        click (e.mapButton);
        // A few ticks complete any restart left pending by a fence; the loop ends early once
        // nothing is pending and both takes are idle.
        for (int i = 0; i < 4 && (e.learnStartPending || e.mapStartPending || takes.learnTakeState() != LearnState::idle || takes.mapTakeState() != MapState::idle); ++i)
            e.timerCallback();
    }
    const int before = blocks.load();
    while (blocks.load() < before + 5)
        std::this_thread::yield();
    pressing = false;
    done = true;
    audio.join();
    // Any block with a silent output while presses were made fails the test.
    EXPECT_EQ (silenced.load(), 0);
}

// Press LEARN through the button, play a known delayed pair, and let the message loop run
// until LEARN is idle again: the correction reaches the parameters and the controls.
TEST (LearnMapButtons, LearnEndToEndThroughTheEditor)
{
    constexpr double rate = 48000.0;
    Rig rig (rate);
    auto& p = rig.p;
    auto& takes = ProcessorProbe::takes (p);
    auto& e = *rig.editor;
    e.presetBox.setSelectedId (4, juce::sendNotificationSync); // "Recorded amp (mic)": + Polarity
    e.timerCallback();
    // The preset must have set the polarity mode before LEARN reads it.
    ASSERT_EQ (colvane::choiceOf<colvane::CorrectionMode> (raw (p, param::corrMode)), colvane::CorrectionMode::polarity);

    const std::size_t n = static_cast<std::size_t> (12 * rate);
    const auto di = bandNoise (n, rate, 30.0, 2000.0, 77, 0.2f);
    // The amp is the DI delayed by 2.1 ms, 100.8 samples at 48 kHz, so the expected advance is 2.1
    // ms.
    const auto amp = fractionalDelay (di, 0.0021 * rate);

    click (e.learnButton);
    e.timerCallback();
    ASSERT_EQ (e.learnButton.getButtonText(), "CANCEL");

    std::size_t at = 0;
    for (const HangGuard guard; takes.learnTakeState() != LearnState::idle && guard.holds();)
    {
        // Audio is fed 4800 samples (0.1 s) at a time only while listening and while song remains;
        // during the analysis the loop only sleeps.
        if (takes.learnTakeState() == LearnState::listening && at + 4800 <= n)
        {
            const std::vector<float> a (amp.begin() + static_cast<long> (at), amp.begin() + static_cast<long> (at + 4800));
            const std::vector<float> d (di.begin() + static_cast<long> (at), di.begin() + static_cast<long> (at + 4800));
            rig.host.play ({ a }, { d }, repeatSchedule (4800, { 480 }));
            at += 4800;
        }
        else
        {
            juce::Thread::sleep (2);
        }
        // Each pass polls so the coordinator can start and collect the worker, then ticks so the
        // editor picks up the result.
        poll (p);
        e.timerCallback();
    }
    ASSERT_EQ (takes.learnTakeState(), LearnState::idle);
    e.timerCallback();
    const auto result = published (p);
    ASSERT_NE (result, nullptr);
    EXPECT_EQ (result->verdict, Verdict::aligned) << result->message;
    // The advance matches the 2.1 ms delay within 0.02 ms, and the correlated, non-inverted pair
    // leaves polarity off.
    EXPECT_NEAR (raw (p, param::advance), 2.1f, 0.02f);
    EXPECT_LT (raw (p, param::polarity), 0.5f);
    // The editor's controls show the parameters the result wrote.
    EXPECT_NEAR (e.advanceKnob.slider.getValue(), raw (p, param::advance), 1e-4);
    EXPECT_EQ (e.invertButton.getToggleState(), raw (p, param::polarity) > 0.5f);
    EXPECT_EQ (e.learnButton.getButtonText(), "LEARN");
    // A LEARN touches none of a preset's parameters: the box still shows the one chosen.
    EXPECT_EQ (e.presetBox.getSelectedId(), 4);
}

namespace
{
// The readout column of the screen (RESULT, or SONG MAP on the MAP tab) as it draws now,
// its words joined by single blanks.
juce::String readout (ColvaneEditor& e)
{
    juce::StringArray words;
    auto& view = e.screenView;
    // Paints the view into a recorder that captures each drawn text and its box.
    for (const auto& t : recordTexts (view.getWidth(), view.getHeight(), [&view] (juce::Graphics& g) { view.paint (g); }))
        if (t.box.getX() >= 762.0f)
            words.addArray (wordsOf (t.text));
    return words.joinIntoString (" ");
}

// The sentence split into words and joined by single blanks, so comparisons do not depend on where
// the screen wraps lines.
juce::String words (const char* sentence) { return wordsOf (sentence).joinIntoString (" "); }

// A LEARN as the user makes it: the editor's button, its timer and the coordinator's, the
// song playing while it listens; `turn` is done halfway through the capture or once the
// analysis has started.
void learnThroughTheEditor (Rig& rig, InvertedLateAmp& source, const std::function<void()>& turn, bool duringTheCapture)
{
    auto& p = rig.p;
    auto& e = *rig.editor;
    auto& takes = ProcessorProbe::takes (p);
    click (e.learnButton);
    e.timerCallback();
    ASSERT_EQ (e.learnButton.getButtonText(), "CANCEL");
    // With no turn function, the call counts as already turned, so the final check passes.
    bool turned = ! turn;
    for (const HangGuard guard; takes.learnTakeState() != LearnState::idle && guard.holds();)
    {
        if (takes.learnTakeState() == LearnState::listening)
        {
            // Plays 4800 samples of the source in blocks of 480.
            source.play (rig.host, 4800, 480);
            // During the capture, the turn happens once, when the take is half full.
            if (! turned && duringTheCapture && takes.learnTakeProgress() >= 0.5f)
            {
                turn();
                turned = true;
            }
        }
        else
        {
            juce::Thread::sleep (2);
        }
        // Sampled before the poll: the take is analysing but has no worker yet, so a worker found
        // after the poll was started by that poll, and the turn falls right after the analysis
        // began.
        const bool analysisWillStart = takes.learnTakeState() == LearnState::analysing
                                       && ProcessorProbe::coordinator (p).learnAnalysis() == nullptr;
        poll (p);
        if (! turned && ! duringTheCapture && analysisWillStart && ProcessorProbe::coordinator (p).learnAnalysis() != nullptr)
        {
            turn();
            turned = true;
        }
        e.timerCallback();
    }
    ASSERT_EQ (takes.learnTakeState(), LearnState::idle);
    // Fails the test if the turn never happened, e.g. if the analysis finished between two polls.
    ASSERT_TRUE (turned);
    e.timerCallback();
}
} // namespace

// Turning the Correction or the Latency box while LEARN listens or analyses: the screen says
// what changed and asks for LEARN again, nothing is applied and the box keeps the user's
// choice; LEARN pressed again then applies a result made for it.
TEST (LearnMapButtons, ASettingTurnedDuringLearnIsNamedOnTheScreenAndNothingIsApplied)
{
    struct Case
    {
        const char* what;
        bool duringTheCapture;
        int box; // 0 Correction, 1 Latency
        int choice;
        const char* refusal;
    };
    const Case cases[] = {
        { "Fine to + Polarity while listening", true, 0, 1, "The correction mode changed during LEARN: nothing applied. Press LEARN again." },
        { "20 ms to 40 ms while analysing (Fine)", false, 1, 1, "The latency changed during LEARN: nothing applied. Press LEARN again." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig rig (48000.0);
        auto& p = rig.p;
        auto& e = *rig.editor;
        // A 2 s LEARN keeps each capture and analysis short.
        setParam (p, param::learnSec, 2.0f);
        // Fine is the default mode, which the first row changes to polarity.
        ASSERT_EQ (colvane::choiceOf<colvane::CorrectionMode> (raw (p, param::corrMode)), colvane::CorrectionMode::fine);
        InvertedLateAmp source (48000.0);
        auto& box = c.box == 0 ? e.corrmodeSelector.box : e.latencySelector.box;

        // Combo box item IDs start at 1, so choice index c.choice is ID c.choice + 1.
        learnThroughTheEditor (rig, source, [&] { box.setSelectedId (c.choice + 1, juce::sendNotificationSync); }, c.duringTheCapture);

        const auto shown = readout (e);
        // The screen names the changed setting and does not show a result.
        EXPECT_TRUE (shown.contains (words (c.refusal))) << shown;
        EXPECT_FALSE (shown.contains ("Aligned")) << shown;
        EXPECT_TRUE (shown.startsWith ("RESULT -")) << shown;
        EXPECT_EQ (box.getSelectedId(), c.choice + 1);
        // Nothing was applied: zero advance, polarity off, no FIR taps kept and no Result child in
        // the parameter state.
        EXPECT_EQ (raw (p, param::advance), 0.0f);
        EXPECT_LT (raw (p, param::polarity), 0.5f);
        EXPECT_TRUE (ProcessorProbe::setup (p).keptFir().taps.empty());
        EXPECT_FALSE (p.parameterTree().state.getChildWithName ("Result").isValid());
        EXPECT_EQ (e.learnButton.getButtonText(), "LEARN");

        // A second LEARN with no turn is made for the new setting and is applied.
        learnThroughTheEditor (rig, source, {}, false);
        EXPECT_TRUE (readout (e).contains ("Aligned")) << readout (e);
    }
}

// A host that prepares at another rate drops a listening LEARN and a recording MAP: each
// says so on the screen instead of silently going idle.
TEST (LearnMapButtons, ATakeDroppedByANewRateSaysSo)
{
    Rig rig (48000.0);
    auto& p = rig.p;
    auto& e = *rig.editor;
    click (e.learnButton);
    click (e.mapButton);
    // One second of audio so both takes have captured something before the rate change.
    rig.playNoise (1.0);
    ASSERT_EQ (p.learnTakeState(), LearnState::listening);
    ASSERT_EQ (p.mapTakeState(), MapState::recording);

    // Preparing at another rate drops the listening LEARN and the recording MAP.
    rig.host.prepare (44100.0);
    e.timerCallback();
    EXPECT_EQ (p.learnTakeState(), LearnState::idle);
    EXPECT_EQ (p.mapTakeState(), MapState::idle);
    EXPECT_EQ (e.learnButton.getButtonText(), "LEARN");
    EXPECT_EQ (e.mapButton.getButtonText(), "MAP");

    // Page 0 shows the LEARN readout and page 2 the MAP readout, each checked for its own drop
    // message.
    e.screenView.page = 0;
    auto shown = readout (e);
    EXPECT_TRUE (shown.contains (words ("The sample rate changed while LEARN was listening: the capture was dropped. Press LEARN again.")))
        << shown;
    e.screenView.page = 2;
    shown = readout (e);
    EXPECT_TRUE (shown.contains (words ("The sample rate changed while MAP was recording: the recording was dropped. Press MAP, then play "
                                        "the whole song again.")))
        << shown;

    // A prepare at the same rate drops nothing.
    click (e.learnButton);
    // 44.1 kHz is already the rate, so the new LEARN keeps listening.
    rig.host.prepare (44100.0);
    EXPECT_EQ (p.learnTakeState(), LearnState::listening);
}
