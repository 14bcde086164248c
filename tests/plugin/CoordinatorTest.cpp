#include "HangBound.h"
#include "PluginProcessor.h"
#include "ProcessorKit.h"
#include "ScriptedHost.h"
#include "SignalKit.h"
#include "AnalysisThreads.h"
#include "LearnVerdict.h"
#include "ParameterLayout.h"
#include "Spectra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <utility>

using colvane::LearnState;
using colvane::MapState;
using colvane::Verdict;
using colvane::CorrectionMode;

using namespace colvane::test;

namespace
{
constexpr double rate = 48000.0;

// What a host sees of the plug-in's own parameter changes.
struct GestureRecorder : juce::AudioProcessorListener
{
    std::vector<std::string> events;
    int latencyChanges = 0;

    void audioProcessorParameterChanged (juce::AudioProcessor* p, int index, float) override
    {
        events.push_back ("set " + id (p, index));
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            ++latencyChanges;
    }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor* p, int index) override
    {
        events.push_back ("begin " + id (p, index));
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor* p, int index) override
    {
        events.push_back ("end " + id (p, index));
    }
    static std::string id (juce::AudioProcessor* p, int index)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p->getParameters()[index]);
        return ranged->getParameterID().toStdString();
    }
    std::vector<std::string> gestures() const
    {
        std::vector<std::string> g;
        for (const auto& e : events)
            if (e.rfind ("begin ", 0) == 0)
                g.push_back (e.substr (6));
        return g;
    }
};

struct Coordinated
{
    ColvaneProcessor p;
    ScriptedHost host { p };
    GestureRecorder recorder;

    Coordinated()
    {
        host.setLayout (ChannelSet::stereo(), ChannelSet::stereo());
        host.prepare (rate);
    }
    ~Coordinated() { p.removeListener (&recorder); }

    // The request a LEARN press makes with the parameters and the corrector as they are now.
    void request()
    {
        ProcessorProbe::coordinator (p).setLearnRequest (
            colvane::learnSettings (colvane::learnParametersOf (p.parameterTree()), ProcessorProbe::setup (p).inForce()));
        requested = true;
    }

    // A finished analysis as the analysis thread leaves it: handed over, flagged, its thread
    // object still there for the coordinator to stop and delete. Made for the request of the
    // last request() or, without one, for the settings now. `publishedSince` stands for a
    // result a restore published meanwhile.
    void deliver (colvane::AnalysisResult r, std::shared_ptr<const colvane::AnalysisResult> publishedSince = {})
    {
        if (! std::exchange (requested, false))
            request();
        auto record = std::make_shared<const colvane::AnalysisResult> (std::move (r));
        auto& coordinator = ProcessorProbe::coordinator (p);
        auto analysis = std::make_unique<Coordinator::Analyser> (coordinator, std::vector<float> {}, std::vector<float> {}, coordinator.learnRequest());
        analysis->standInFor (record);
        coordinator.adopt (std::move (analysis));
        if (publishedSince != nullptr)
            ProcessorProbe::results (p).publishAnalysed (publishedSince);
        ProcessorProbe::takes (p).forceLearnState (LearnState::analysing);
        coordinator.reportLearnAnalysed();
        p.addListener (&recorder);
        coordinator.handleUpdateNowIfNeeded(); // the update the report posted, run now
        p.removeListener (&recorder);
    }
    bool requested = false;

    void keepFir (float gainAtCentre)
    {
        auto& setup = ProcessorProbe::setup (p);
        const int centre = setup.inForce().latencySamples - 128;
        setup.keepFir (unitAtCentre (centre, gainAtCentre), centre, 20.0);
    }
};

colvane::AnalysisResult resultWith (Verdict verdict, colvane::Correction applied)
{
    colvane::AnalysisResult r;
    r.verdict = verdict;
    r.message = verdict == Verdict::messageOnly ? "Capture too short: play a longer passage." : "a sentence";
    r.applied = std::move (applied);
    r.best = r.applied;
    return r;
}

// What a save holds of a LEARN: its result, the kept FIR and the drift reference.
juce::String saved (Coordinated& rig)
{
    const auto& state = rig.p.parameterTree().state;
    return state.getChildWithName ("Result").toXmlString() + state.getChildWithName ("Fine").toXmlString()
           + state["learnRefValid"].toString() + state["learnRefSec"].toString() + state["learnSlopeValid"].toString()
           + state["learnSlope"].toString();
}

colvane::Correction fineCorrection (int centre)
{
    colvane::Correction c;
    c.fine = true;
    c.centre = centre;
    c.taps.assign (static_cast<std::size_t> (2 * centre + 1), 0.0f);
    c.taps[static_cast<std::size_t> (centre)] = 1.0f;
    c.advance = 0.4;
    return c;
}
} // namespace

TEST (Coordinator, GesturesAndKeptFirByModeAndVerdict)
{
    colvane::Correction delayInverted;
    delayInverted.advance = 1.25;
    delayInverted.invert = true;
    colvane::Correction rotated;
    rotated.advance = -0.5;
    rotated.rotation = true;
    rotated.rotFreq = 120.0;
    rotated.rotQ = 1.1;

    struct Case
    {
        const char* what;
        CorrectionMode mode;
        Verdict verdict;
        colvane::Correction correction;
        bool firKeptBefore;
        std::vector<std::string> gestures;
        bool firKeptAfter, firStaged;
    };
    const Case cases[] = {
        { "Delay, aligned", CorrectionMode::delay, Verdict::aligned, delayInverted, true, { param::advance, param::polarity, param::rotation }, true, true },
        { "+ Rotation, aligned with rotation", CorrectionMode::rotation, Verdict::aligned, rotated, false, { param::advance, param::polarity, param::rotation, param::rotFreq, param::rotQ }, false, false },
        { "+ Rotation, already in phase", CorrectionMode::rotation, Verdict::inPhase, rotated, false, { param::advance, param::polarity, param::rotation }, false, false },
        { "Fine, already in phase: the kept FIR goes", CorrectionMode::fine, Verdict::inPhase, {}, true, {}, false, false },
        { "Fine, aligned with a FIR", CorrectionMode::fine, Verdict::aligned, fineCorrection (832), false, {}, true, true },
        { "verdict 0 changes nothing", CorrectionMode::rotation, Verdict::messageOnly, rotated, true, {}, true, true },
    };
    for (const auto& c : cases)
    {
        Coordinated rig;
        setParam (rig.p, param::corrMode, static_cast<float> (static_cast<int> (c.mode)));
        setParam (rig.p, param::rotFreq, 80.0f);
        setParam (rig.p, param::rotQ, 0.7f);
        setParam (rig.p, param::advance, 3.0f);
        if (c.firKeptBefore)
            rig.keepFir (1.0f);
        rig.deliver (resultWith (c.verdict, c.correction));

        EXPECT_EQ (rig.recorder.gestures(), c.gestures) << c.what;
        EXPECT_EQ (! ProcessorProbe::setup (rig.p).keptFir().taps.empty(), c.firKeptAfter) << c.what;
        EXPECT_EQ (ProcessorProbe::setup (rig.p).fineVoice().generation > 0, c.firStaged) << c.what;
        EXPECT_EQ (rig.p.parameterTree().state.getChildWithName ("Fine").isValid(), c.firKeptAfter) << c.what;
        EXPECT_EQ (ProcessorProbe::takes (rig.p).learnTakeState(), LearnState::idle) << c.what;
        EXPECT_TRUE (rig.p.parameterTree().state.getChildWithName ("Result").isValid()) << c.what;
        EXPECT_EQ (static_cast<int> (rig.p.parameterTree().state.getChildWithName ("Result")["verdict"]), static_cast<int> (c.verdict)) << c.what;

        if (! c.gestures.empty())
        {
            const auto& applied = c.verdict == Verdict::aligned ? c.correction : colvane::Correction {};
            EXPECT_NEAR (rawParam (rig.p, param::advance), applied.advance, 0.0006) << c.what;
            EXPECT_EQ (rawParam (rig.p, param::polarity) > 0.5f, applied.invert) << c.what;
            EXPECT_EQ (rawParam (rig.p, param::rotation) > 0.5f, applied.rotation) << c.what;
            EXPECT_NEAR (rawParam (rig.p, param::rotFreq), applied.rotation ? 120.0f : 80.0f, 0.01f) << c.what;
            EXPECT_NEAR (rawParam (rig.p, param::rotQ), applied.rotation ? 1.1f : 0.7f, 0.001f) << c.what;
            // Each parameter in a gesture of its own: begin, set, end.
            for (std::size_t k = 0; k < rig.recorder.events.size(); k += 3)
            {
                const auto name = rig.recorder.events[k].substr (6);
                EXPECT_EQ (rig.recorder.events[k + 1], "set " + name) << c.what;
                EXPECT_EQ (rig.recorder.events[k + 2], "end " + name) << c.what;
            }
        }
        if (c.verdict == Verdict::messageOnly)
        {
            EXPECT_NEAR (rawParam (rig.p, param::advance), 3.0f, 0.0006) << c.what;
        }
    }
}

// A host restore that lands between the analysis's end and the update publishes the
// restored record; the coordinator still applies what the analysis found, and the screen
// and the level match follow it.
TEST (Coordinator, AppliesTheResultItsAnalysisPublished)
{
    Coordinated rig;
    setParam (rig.p, param::corrMode, 0);
    colvane::Correction found;
    found.advance = 2.5;
    auto restored = std::make_shared<const colvane::AnalysisResult> (resultWith (Verdict::inPhase, {}));
    auto analysed = resultWith (Verdict::aligned, found);
    analysed.matchAmp = 2.0;
    rig.deliver (analysed, restored);
    EXPECT_NEAR (rawParam (rig.p, param::advance), 2.5f, 0.0006f);
    EXPECT_EQ (static_cast<int> (rig.p.parameterTree().state.getChildWithName ("Result")["verdict"]), 3);
    ASSERT_NE (rig.p.learnResult(), nullptr);
    EXPECT_EQ (rig.p.learnResult()->verdict, Verdict::aligned);
    EXPECT_EQ (ProcessorProbe::results (rig.p).matchAmpGain(), 2.0f);
}

// A result made for settings that changed before it arrived changes nothing of the
// correction or its references: no gesture, the kept FIR as it was (still playing), the
// drift reference, tracking, the meters' band, the saved result and the level match as
// they were. The screen gets the reason as a message that measured nothing. Only a latency
// change across which the result plays the same lets it apply.
TEST (Coordinator, WhatChangedDuringLearnDecidesWhetherAResultApplies)
{
    colvane::Correction delayInverted;
    delayInverted.advance = 1.25;
    delayInverted.invert = true;
    colvane::Correction farAdvance = delayInverted;
    farAdvance.advance = 19.9; // within reach at 40 ms, beyond the 19.625 ms of 20 ms at 48 kHz

    struct Case
    {
        const char* what;
        CorrectionMode mode;
        int latency;
        const char* changed;
        float to;
        colvane::Correction found;
        const char* refusal; // null: applied
    };
    const Case cases[] = {
        { "Fine switched to Delay: a FIR's display advance is no delay", CorrectionMode::fine, 0, param::corrMode, 0.0f, fineCorrection (832), "The correction mode changed during LEARN: nothing applied. Press LEARN again." },
        { "band", CorrectionMode::delay, 0, param::bandHi, 500.0f, delayInverted, "The band changed during LEARN: nothing applied. Press LEARN again." },
        { "band low", CorrectionMode::polarity, 0, param::bandLo, 40.0f, delayInverted, "The band changed during LEARN: nothing applied. Press LEARN again." },
        { "target", CorrectionMode::rotation, 0, param::target, 2.0f, delayInverted, "The target changed during LEARN: nothing applied. Press LEARN again." },
        { "latency, Fine", CorrectionMode::fine, 0, param::latency, 1.0f, fineCorrection (832), "The latency changed during LEARN: nothing applied. Press LEARN again." },
        { "latency, an advance out of the new reach", CorrectionMode::polarity, 1, param::latency, 0.0f, farAdvance, "The latency changed during LEARN: nothing applied. Press LEARN again." },
        { "latency, an advance within reach", CorrectionMode::polarity, 1, param::latency, 0.0f, delayInverted, nullptr },
        { "the same value set again", CorrectionMode::delay, 0, param::bandHi, 300.0f, delayInverted, nullptr },
    };
    for (const auto& c : cases)
    {
        Coordinated rig;
        auto& setup = ProcessorProbe::setup (rig.p);
        auto& results = ProcessorProbe::results (rig.p);
        setParam (rig.p, param::latency, static_cast<float> (c.latency));
        setParam (rig.p, param::corrMode, static_cast<float> (static_cast<int> (c.mode)));
        poll (rig.p);

        // An earlier LEARN left its result, its reference and a FIR (playing in Fine).
        auto earlier = resultWith (Verdict::inPhase, {});
        earlier.matchAmp = 1.5;
        rig.deliver (earlier);
        rig.keepFir (1.0f);
        rig.p.writeResultToState (earlier); // the "Fine" child with the FIR
        ProcessorProbe::drift (rig.p).setLearnReference ({ .refValid = true, .refSec = 12.5 });
        ProcessorProbe::takes (rig.p).forceCaptureTimeline ({ 99.0, true, true });
        setParam (rig.p, param::advance, 3.0f);
        rig.host.play ({ std::vector<float> (64, 0.0f) }, { std::vector<float> (64, 0.0f) }, { 64 }); // takes up the requests
        const auto savedBefore = saved (rig);
        const auto generationBefore = setup.fineVoice().generation;
        const auto firBefore = setup.keptFir();
        const auto advanceBefore = rawParam (rig.p, param::advance);
        rig.recorder.events.clear();

        rig.request();
        setParam (rig.p, c.changed, c.to);
        poll (rig.p); // a latency change reaches the corrector first
        rig.host.play ({ std::vector<float> (64, 0.0f) }, { std::vector<float> (64, 0.0f) }, { 64 }); // a change of mode restarts tracking here
        ASSERT_FALSE (ProcessorProbe::tracking (rig.p).restartPending()) << c.what;
        auto found = resultWith (Verdict::aligned, c.found);
        found.matchAmp = 3.0;
        found.refTimeSec = 1.0;
        rig.deliver (found);

        const auto shown = rig.p.learnResult();
        ASSERT_NE (shown, nullptr) << c.what;
        EXPECT_EQ (ProcessorProbe::takes (rig.p).learnTakeState(), LearnState::idle) << c.what;
        if (c.refusal == nullptr)
        {
            EXPECT_EQ (shown->verdict, Verdict::aligned) << c.what;
            EXPECT_NEAR (rawParam (rig.p, param::advance), c.found.advance, 0.0006) << c.what;
            EXPECT_EQ (results.matchAmpGain(), 3.0f) << c.what;
            EXPECT_EQ (ProcessorProbe::drift (rig.p).learnReference().refSec, 100.0) << c.what;
            EXPECT_TRUE (ProcessorProbe::tracking (rig.p).restartPending()) << c.what;
            continue;
        }
        EXPECT_EQ (shown->verdict, Verdict::messageOnly) << c.what;
        EXPECT_EQ (shown->message, c.refusal) << c.what;
        EXPECT_TRUE (rig.recorder.gestures().empty()) << c.what;
        EXPECT_EQ (rawParam (rig.p, param::advance), advanceBefore) << c.what;
        EXPECT_LT (rawParam (rig.p, param::polarity), 0.5f) << c.what;
        EXPECT_TRUE (setup.keptFir().taps == firBefore.taps && setup.keptFir().latencyMs == firBefore.latencyMs) << c.what;
        // Staged again only where a latency change re-prepared the corrector.
        if (c.changed != param::latency)
        {
            EXPECT_EQ (setup.fineVoice().generation, generationBefore) << c.what;
        }
        EXPECT_EQ (results.matchAmpGain(), 1.5f) << c.what;
        EXPECT_EQ (ProcessorProbe::drift (rig.p).learnReference().refSec, 12.5) << c.what;
        EXPECT_FALSE (ProcessorProbe::tracking (rig.p).restartPending()) << c.what;
        EXPECT_FALSE (ProcessorProbe::meters (rig.p).bandRequested()) << c.what;
        EXPECT_FALSE (ProcessorProbe::meters (rig.p).resetRequested()) << c.what;
        EXPECT_EQ (saved (rig), savedBefore) << c.what;
    }
}

// A LEARN that found nothing to act on (verdict 1: the amp beyond reach, no relation, a
// confidence too low) changes nothing of what plays or what a save holds: the hand-set
// advance and polarity, or the Fine FIR learnt earlier (still playing), the drift reference,
// tracking, the meters' band and the level match stay; only the screen shows the verdict.
// "Already in phase" (verdict 2) is a finding: it still applies the neutral correction.
TEST (Coordinator, AVerdictThatFoundNothingChangesNothingAndInPhaseStillAppliesTheNeutralCorrection)
{
    auto noRelation = resultWith (Verdict::noRelation, {});
    noRelation.message = colvane::kNoRelationMessage;
    auto beyondReach = noRelation;
    beyondReach.message = colvane::beyondReachMessage (25.0);
    auto unsure = noRelation;
    unsure.message = colvane::confidenceTooLowMessage (0.31);
    unsure.confidence = 0.31;
    auto inPhase = resultWith (Verdict::inPhase, {});
    inPhase.message = colvane::alreadyInPhaseMessage (0.02);

    struct Case
    {
        const char* what;
        CorrectionMode mode;
        colvane::AnalysisResult found;
        bool changesNothing;
    };
    const Case cases[] = {
        { "+ Polarity, beyond reach", CorrectionMode::polarity, beyondReach, true },
        { "+ Polarity, no relation", CorrectionMode::polarity, noRelation, true },
        { "+ Polarity, confidence too low", CorrectionMode::polarity, unsure, true },
        { "+ Rotation, beyond reach", CorrectionMode::rotation, beyondReach, true },
        { "Delay, no relation", CorrectionMode::delay, noRelation, true },
        { "Fine, beyond reach", CorrectionMode::fine, beyondReach, true },
        { "Fine, no relation", CorrectionMode::fine, noRelation, true },
        { "Fine, confidence too low", CorrectionMode::fine, unsure, true },
        { "+ Polarity, already in phase", CorrectionMode::polarity, inPhase, false },
        { "Fine, already in phase", CorrectionMode::fine, inPhase, false },
    };
    for (const auto& c : cases)
    {
        Coordinated rig;
        auto& setup = ProcessorProbe::setup (rig.p);
        auto& results = ProcessorProbe::results (rig.p);
        const bool fine = c.mode == CorrectionMode::fine;
        setParam (rig.p, param::corrMode, static_cast<float> (static_cast<int> (c.mode)));

        // What the user had: an earlier LEARN's result, reference, level match and (in
        // Fine) FIR, then a hand-set advance with the polarity inverted.
        ProcessorProbe::takes (rig.p).forceCaptureTimeline ({ 40.0, true, true });
        auto earlier = resultWith (Verdict::aligned, fine ? fineCorrection (832) : colvane::Correction {});
        earlier.matchAmp = 1.5;
        earlier.refTimeSec = 2.0;
        earlier.driftKnown = true;
        earlier.drift = 0.3;
        earlier.driftRate = 0.02;
        rig.deliver (earlier);
        setParam (rig.p, param::advance, 9.38f);
        setParam (rig.p, param::polarity, 1.0f);
        rig.host.play ({ std::vector<float> (64, 0.0f) }, { std::vector<float> (64, 0.0f) }, { 64 }); // takes up the requests
        ASSERT_FALSE (ProcessorProbe::tracking (rig.p).restartPending()) << c.what;
        ASSERT_EQ (setup.fineVoice().generation > 0, fine) << c.what << ": the earlier FIR plays";
        const auto savedBefore = saved (rig);
        const auto generationBefore = setup.fineVoice().generation;
        const auto firBefore = setup.keptFir();
        const auto referenceBefore = ProcessorProbe::drift (rig.p).learnReference();
        const auto advanceBefore = rawParam (rig.p, param::advance);
        rig.recorder.events.clear();

        ProcessorProbe::takes (rig.p).forceCaptureTimeline ({ 90.0, true, true });
        auto found = c.found;
        found.matchAmp = 3.0;
        found.refTimeSec = 1.0;
        rig.deliver (found);

        const auto shown = rig.p.learnResult();
        ASSERT_NE (shown, nullptr) << c.what;
        EXPECT_EQ (shown->verdict, c.found.verdict) << c.what;
        EXPECT_EQ (shown->message, c.found.message) << c.what;
        EXPECT_EQ (ProcessorProbe::takes (rig.p).learnTakeState(), LearnState::idle) << c.what;
        if (! c.changesNothing)
        {
            // The neutral correction, and the earlier FIR no longer plays.
            EXPECT_EQ (rig.recorder.gestures().empty(), fine) << c.what;
            EXPECT_EQ (rawParam (rig.p, param::advance), fine ? advanceBefore : 0.0f) << c.what;
            EXPECT_EQ (rawParam (rig.p, param::polarity) > 0.5f, fine) << c.what;
            EXPECT_TRUE (setup.keptFir().taps.empty()) << c.what;
            EXPECT_EQ (setup.fineVoice().generation, 0u) << c.what;
            EXPECT_EQ (results.matchAmpGain(), 3.0f) << c.what;
            EXPECT_EQ (ProcessorProbe::drift (rig.p).learnReference().refSec, 91.0) << c.what;
            EXPECT_TRUE (ProcessorProbe::tracking (rig.p).restartPending()) << c.what;
            EXPECT_NE (saved (rig), savedBefore) << c.what;
            continue;
        }
        EXPECT_TRUE (rig.recorder.gestures().empty()) << c.what;
        EXPECT_EQ (rawParam (rig.p, param::advance), advanceBefore) << c.what;
        EXPECT_NEAR (advanceBefore, 9.38f, 0.001f) << c.what;
        EXPECT_GT (rawParam (rig.p, param::polarity), 0.5f) << c.what;
        EXPECT_EQ (setup.keptFir().taps, firBefore.taps) << c.what;
        EXPECT_EQ (setup.fineVoice().generation, generationBefore) << c.what;
        EXPECT_EQ (results.matchAmpGain(), 1.5f) << c.what;
        const auto reference = ProcessorProbe::drift (rig.p).learnReference();
        EXPECT_EQ (reference.refSec, referenceBefore.refSec) << c.what;
        EXPECT_EQ (reference.slopeValid, referenceBefore.slopeValid) << c.what;
        EXPECT_EQ (reference.slope, referenceBefore.slope) << c.what;
        EXPECT_FALSE (ProcessorProbe::tracking (rig.p).restartPending()) << c.what;
        EXPECT_FALSE (ProcessorProbe::meters (rig.p).bandRequested()) << c.what;
        EXPECT_FALSE (ProcessorProbe::meters (rig.p).resetRequested()) << c.what;
        EXPECT_EQ (saved (rig), savedBefore) << c.what;
    }
}

TEST (Coordinator, VerdictZeroKeepsTheReferenceAndTrackingButResetsTheMeters)
{
    Coordinated rig;
    auto& tracking = ProcessorProbe::tracking (rig.p);
    rig.host.play ({ std::vector<float> (64, 0.0f) }, { std::vector<float> (64, 0.0f) }, { 64 }); // takes up a pending restart
    ASSERT_FALSE (tracking.restartPending());
    ProcessorProbe::drift (rig.p).setLearnReference ({ .refValid = true, .refSec = 12.5 });
    ProcessorProbe::takes (rig.p).forceCaptureTimeline ({ 99.0, true, true });
    rig.deliver (resultWith (Verdict::messageOnly, {}));
    EXPECT_EQ (ProcessorProbe::drift (rig.p).learnReference().refSec, 12.5);
    EXPECT_FALSE (tracking.restartPending());
    EXPECT_FALSE (rig.p.parameterTree().state.hasProperty ("learnRefSec"));
    EXPECT_TRUE (ProcessorProbe::meters (rig.p).resetRequested());
    EXPECT_TRUE (ProcessorProbe::meters (rig.p).bandRequested());
    EXPECT_EQ (rig.p.parameterTree().state.getChildWithName ("Result")["message"].toString(), "Capture too short: play a longer passage.");
}

TEST (Coordinator, LearnReferenceFromTheCaptureTimeline)
{
    struct Case { bool known, valid; double start; bool refValid; };
    const Case cases[] = { { true, true, 10.0, true }, { true, false, 10.0, false }, { false, true, 0.0, false } };
    for (const auto& c : cases)
    {
        Coordinated rig;
        ProcessorProbe::takes (rig.p).forceCaptureTimeline ({ c.start, c.known, c.valid });
        auto r = resultWith (Verdict::inPhase, {});
        r.refTimeSec = 3.25;
        r.driftKnown = true;
        r.drift = 0.2;
        r.driftRate = 0.01;
        rig.deliver (r);
        const auto reference = ProcessorProbe::drift (rig.p).learnReference();
        EXPECT_EQ (reference.refValid, c.refValid);
        EXPECT_DOUBLE_EQ (reference.refSec, c.start + 3.25);
        EXPECT_TRUE (reference.slopeValid);
        EXPECT_EQ (ProcessorProbe::drift (rig.p).active(), c.refValid);
        EXPECT_TRUE (ProcessorProbe::tracking (rig.p).restartPending());
        EXPECT_EQ (static_cast<bool> (rig.p.parameterTree().state["learnRefValid"]), c.refValid);
        EXPECT_DOUBLE_EQ (static_cast<double> (rig.p.parameterTree().state["learnRefSec"]), c.start + 3.25);
    }
}

TEST (Coordinator, DriftRule)
{
    struct Case { const char* what; bool mapValid; bool mapReal; bool learnSlope; bool refValid; double slope; bool active; };
    const Case cases[] = {
        { "map drift wins", true, true, true, true, 0.02, true },
        { "LEARN drift without a map drift", true, false, true, true, 0.005, true },
        { "no slope", true, false, false, true, 0.0, false },
        { "reference invalid", true, true, true, false, 0.02, false },
        { "LEARN drift, reference invalid", true, false, true, false, 0.005, false },
        { "no slope, reference invalid", true, false, false, false, 0.0, false },
        { "a map that is not valid gives way to the LEARN drift", false, true, true, true, 0.005, true },
        { "a map that is not valid and no LEARN drift", false, true, false, true, 0.0, false },
    };
    for (const auto& c : cases)
    {
        ColvaneProcessor p;
        colvane::AlignmentMap map;
        map.valid = c.mapValid;
        map.driftReal = c.mapReal;
        map.slope = 0.02;
        auto& results = ProcessorProbe::results (p);
        auto& drift = ProcessorProbe::drift (p);
        results.publishMap (std::make_shared<const colvane::AlignmentMap> (map));
        drift.setLearnReference ({ .refValid = c.refValid, .refSec = 42.0, .slopeValid = c.learnSlope, .slope = 0.005 });
        drift.applyRule (results.mapDriftSlope());
        EXPECT_DOUBLE_EQ (drift.slopeMsPerSec(), c.slope) << c.what;
        EXPECT_DOUBLE_EQ (drift.referenceSec(), 42.0) << c.what;
        EXPECT_EQ (drift.active(), c.active) << c.what;
    }
}

// Heard at the output: with a slope of 0.1 ms/s referenced at 0 s, at 20 s the amp plays
// 2 ms (96 samples) earlier against the DI.
TEST (Coordinator, DriftCompensationMovesTheAmpAgainstTheDi)
{
    Coordinated rig;
    setParam (rig.p, param::corrMode, 0);
    setParam (rig.p, param::driftComp, 1);
    auto& drift = ProcessorProbe::drift (rig.p);
    drift.setLearnReference ({ .refValid = true, .refSec = 0.0, .slopeValid = true, .slope = 0.1 });
    drift.applyRule (ProcessorProbe::results (rig.p).mapDriftSlope());
    rig.host.playHead.position = static_cast<std::int64_t> (20.0 * rate);
    rig.host.playHead.stop(); // the host time holds at 20 s; compensation does not need a playing transport

    const auto amp = bandNoise (24000, rate, 50.0, 4000.0, 3, 0.2f);
    const auto out = rig.host.play ({ amp }, { amp }, repeatSchedule (24000, { 480 }));
    const std::vector<float> settled (out[0].begin() + 8000, out[0].end());
    const std::vector<float> source (amp.begin() + 8000, amp.end());
    EXPECT_NEAR (crossCorrelationLag (source, settled, 1200), 960.0 - 96.0, 0.05);
}

TEST (Coordinator, LatencyChangeRepreparesOnceAndRestagesTheKeptFir)
{
    Coordinated rig;
    setParam (rig.p, param::corrMode, 3);
    rig.keepFir (1.0f);
    auto& setup = ProcessorProbe::setup (rig.p);
    const auto firstGeneration = setup.fineVoice().generation;
    ASSERT_GT (firstGeneration, 0u);

    // The FIR is a unit impulse at its centre: the amp comes out delayed by exactly the latency.
    const auto amp = bandNoise (24000, rate, 50.0, 8000.0, 4, 0.2f);
    auto out = rig.host.play ({ amp }, { amp }, repeatSchedule (24000, { 256 }));
    EXPECT_NEAR (crossCorrelationLag (amp, out[0], 2000), 960.0, 0.01);

    rig.p.addListener (&rig.recorder);
    ProcessorProbe::coordinator (rig.p).parameterChanged (param::latency, 1.0f);
    setParam (rig.p, param::latency, 1);
    ProcessorProbe::coordinator (rig.p).parameterChanged (param::latency, 1.0f);
    poll (rig.p);
    EXPECT_EQ (rig.recorder.latencyChanges, 1);
    EXPECT_EQ (rig.p.getLatencySamples(), 1920);
    EXPECT_EQ (setup.fineVoice().generation, 0u);
    EXPECT_FALSE (setup.keptFir().taps.empty());
    out = rig.host.play ({ amp }, { amp }, repeatSchedule (24000, { 256 }));
    EXPECT_NEAR (crossCorrelationLag (amp, out[0], 2500), 1920.0, 0.01) << "the identity at the new latency";

    // Back to 20 ms, posted twice before the update runs. The host hears of a latency only
    // when it changes, but every re-preparation restages the FIR under a new generation.
    setParam (rig.p, param::latency, 0);
    ProcessorProbe::coordinator (rig.p).parameterChanged (param::latency, 0.0f);
    poll (rig.p);
    EXPECT_EQ (rig.p.getLatencySamples(), 960);
    EXPECT_EQ (setup.fineVoice().generation, firstGeneration + 1) << "two posts, one re-preparation";
    rig.p.removeListener (&rig.recorder);
}

namespace
{
// Plays `seconds` of the signals through the host in 512-sample blocks.
void playSeconds (Coordinated& rig, const std::vector<float>& amp, const std::vector<float>& di, std::size_t& at, double seconds)
{
    const auto n = static_cast<std::size_t> (seconds * rate);
    rig.host.play ({ std::vector<float> (amp.begin() + (long) at, amp.begin() + (long) (at + n)) },
                   { std::vector<float> (di.begin() + (long) at, di.begin() + (long) (at + n)) },
                   repeatSchedule (static_cast<int> (n), { 512 }));
    at += n;
}

// Watches another thread for `seconds`: true as soon as the condition holds. Work that must
// happen is waited for with eventually, which gives up only at the hang bound.
bool waitFor (const std::function<bool()>& condition, double seconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        juce::Thread::sleep (2);
    }
    return true;
}

// An endless DI, band noise repeating every 2^20 samples (about 22 s), and the amp as that
// DI late by a chosen delay. Circular delays of one period join without a seam, so the
// delay can change between any two blocks.
struct LateAmp
{
    LateAmp (Coordinated& r, std::uint32_t seed) : rig (r), di (bandNoise (period, rate, 60.0, 4000.0, seed, 0.2f)) {}

    void play (double lateMs, double seconds)
    {
        auto& amp = amps[lateMs];
        if (amp.empty())
            amp = fractionalDelay (di, lateMs * 0.001 * rate);
        const auto n = static_cast<std::size_t> (std::lround (seconds * rate));
        std::vector<float> a (n), d (n);
        for (std::size_t i = 0; i < n; ++i)
        {
            a[i] = amp[(at + i) % period];
            d[i] = di[(at + i) % period];
        }
        at += n;
        rig.host.play ({ a }, { d }, repeatSchedule (static_cast<int> (n), { 512 }));
    }

    // Plays, wakes the tracker and waits for its estimate. The tracker needs 1 s of new
    // audio per estimate, so after a first estimate each second played gets exactly one,
    // whether the wake-up or its own 1.5 s timer starts it.
    bool playAndEstimate (double lateMs, double seconds)
    {
        const auto passes = tracking().passes();
        play (lateMs, seconds);
        tracking().tracker().notify();
        return eventually ([&] { return tracking().passes() > passes; });
    }

    // Woken, the tracker attempts no estimate (for as long as a test can afford to watch).
    bool staysIdle()
    {
        const auto passes = tracking().passes();
        tracking().tracker().notify();
        return ! waitFor ([&] { return tracking().passes() != passes; }, 1.0);
    }

    double offset() const { return tracking().offsetMs(); }
    TrackFollower& tracking() const { return ProcessorProbe::tracking (rig.p); }

    static constexpr std::size_t period = std::size_t { 1 } << 20;
    Coordinated& rig;
    std::vector<float> di;
    std::map<double, std::vector<float>> amps;
    std::size_t at = 0;
};

Coordinated& tracking (Coordinated& rig)
{
    setParam (rig.p, param::corrMode, 0);
    setParam (rig.p, param::track, 1);
    return rig;
}
} // namespace

// The teardown's first step: once closed, a poll or an update the message thread had
// already taken from its queue does nothing, the parameters raise no more flags and the
// tracker has stopped; the owner's destructor closes again without harm.
TEST (Coordinator, OnceClosedNoStepRuns)
{
    Coordinated rig;
    auto& c = ProcessorProbe::coordinator (rig.p);
    ASSERT_EQ (rig.p.getLatencySamples(), 960);
    {
        // A block has run: the change waits for the message thread.
        const CorrectorSetup::BlockScope block (ProcessorProbe::setup (rig.p));
    }
    setParam (rig.p, param::latency, 1);
    ASSERT_TRUE (c.latencyChangePending());

    c.close();
    poll (rig.p);
    c.handleAsyncUpdate();
    EXPECT_TRUE (c.latencyChangePending()) << "the poll or the update consumed a request";
    EXPECT_EQ (rig.p.getLatencySamples(), 960);
    EXPECT_FALSE (ProcessorProbe::setup (rig.p).muted());

    c.forgetLatencyChange();
    setParam (rig.p, param::latency, 0);
    EXPECT_FALSE (c.latencyChangePending()) << "the listener was not removed";
    EXPECT_FALSE (ProcessorProbe::tracking (rig.p).tracker().isThreadRunning());
}

TEST (Coordinator, FailedSongMapKeepsThePreviousValidMap)
{
    Coordinated rig;
    colvane::AlignmentMap earlier;
    earlier.valid = true;
    earlier.driftReal = true;
    earlier.slope = 0.01;
    earlier.message = "earlier";
    ProcessorProbe::results (rig.p).publishMap (std::make_shared<const colvane::AlignmentMap> (earlier));
    ProcessorProbe::drift (rig.p).setLearnReference ({ .refValid = true });

    // Ten seconds of silence on both tracks, stopped by MAP.
    ASSERT_TRUE (ProcessorProbe::takes (rig.p).beginMapTake());
    const std::vector<float> silence (static_cast<std::size_t> (10 * rate), 0.0f);
    std::size_t at = 0;
    playSeconds (rig, silence, silence, at, 10.0);
    ASSERT_EQ (ProcessorProbe::takes (rig.p).stopMapTake(), ColvaneProcessor::MapStop::recorded);
    poll (rig.p);
    ASSERT_NE (ProcessorProbe::coordinator (rig.p).mapAnalysis(), nullptr);
    EXPECT_EQ (ProcessorProbe::coordinator (rig.p).mapAnalysis()->getThreadName(), "Colvane song map");
    EXPECT_TRUE (ProcessorProbe::takes (rig.p).recordedAmp().empty()) << "the recording moved into the thread";
    ASSERT_TRUE (eventually ([&] { return ProcessorProbe::coordinator (rig.p).mapResultPending(); }));
    poll (rig.p);

    EXPECT_EQ (ProcessorProbe::coordinator (rig.p).mapAnalysis(), nullptr);
    EXPECT_EQ (ProcessorProbe::takes (rig.p).mapTakeState(), MapState::idle);
    const auto map = rig.p.songMap();
    ASSERT_NE (map, nullptr);
    EXPECT_EQ (map->message, "earlier");
    EXPECT_EQ (rig.p.mapStatus(), "Not enough signal: the DI and the Amp must both play and be coherent in the mids.");
    EXPECT_TRUE (rig.p.parameterTree().state.getChildWithName ("Map").isValid()) << "the map in force is written again";
    EXPECT_TRUE (ProcessorProbe::drift (rig.p).active());
    EXPECT_DOUBLE_EQ (ProcessorProbe::drift (rig.p).slopeMsPerSec(), 0.01);
}

TEST (Coordinator, SongMapOfAConstantDelayBecomesTheMapInForce)
{
    Coordinated rig;
    const auto di = bandNoise (static_cast<std::size_t> (21 * rate), rate, 60.0, 4000.0, 17, 0.2f);
    const auto amp = fractionalDelay (di, 0.0012 * rate); // 1.2 ms late
    ASSERT_TRUE (ProcessorProbe::takes (rig.p).beginMapTake());
    std::size_t at = 0;
    playSeconds (rig, amp, di, at, 20.0);
    rig.host.playHead.stop();
    playSeconds (rig, amp, di, at, 0.1); // the transport stops: the take ends by itself
    ASSERT_EQ (ProcessorProbe::takes (rig.p).mapTakeState(), MapState::recorded);
    poll (rig.p);
    ASSERT_TRUE (eventually ([&] { return ProcessorProbe::coordinator (rig.p).mapResultPending(); }));
    poll (rig.p);

    const auto map = rig.p.songMap();
    ASSERT_NE (map, nullptr);
    EXPECT_TRUE (map->valid);
    EXPECT_NEAR (map->offset, 1.2, 0.05);
    EXPECT_FALSE (map->driftReal);
    const auto child = rig.p.parameterTree().state.getChildWithName ("Map");
    ASSERT_TRUE (child.isValid());
    EXPECT_EQ (child["message"].toString(), juce::String (map->message));
    EXPECT_TRUE (static_cast<bool> (child["startKnown"]));
}

// The tracker, driven pass by pass: a reference pass, then a 1 ms step in the amp's delay
// followed geometrically, 0.22 of the remaining change per estimate.
TEST (Coordinator, TrackerFollowsAStepGeometrically)
{
    Coordinated rig;
    setParam (rig.p, param::corrMode, 0);
    setParam (rig.p, param::track, 1);
    const auto di = bandNoise (static_cast<std::size_t> (20 * rate), rate, 60.0, 4000.0, 23, 0.2f);
    const auto before = fractionalDelay (di, 0.002 * rate); // 2 ms late
    const auto after = fractionalDelay (di, 0.003 * rate);  // 3 ms late: a step of 1 ms
    std::size_t at = 0;

    // The tracker also wakes on its own every 1.5 s; feeding right after a pass, faster than
    // that, keeps every estimate on the window the test means.
    auto& tracking = ProcessorProbe::tracking (rig.p);
    auto pass = [&] {
        const auto passes = tracking.passes();
        tracking.tracker().notify();
        return eventually ([&] { return tracking.passes() > passes; });
    };

    playSeconds (rig, before, di, at, 9.0);
    ASSERT_TRUE (pass());
    EXPECT_EQ (tracking.offsetMs(), 0.0f) << "the first estimate is the reference";

    // A whole window of the new delay before the next estimate, then one second per estimate.
    auto passes = tracking.passes();
    playSeconds (rig, after, di, at, 7.0);
    double expected = 0.0;
    for (int n = 0; n < 3; ++n)
    {
        playSeconds (rig, after, di, at, 1.0);
        ASSERT_EQ (tracking.passes(), passes) << "an estimate ran while the test was feeding";
        ASSERT_TRUE (pass());
        passes = tracking.passes();
        expected += (1.0 - expected) * 0.22;
        EXPECT_NEAR (tracking.offsetMs(), expected, 0.02) << "estimate " << n + 1;
    }
    // The audio thread adds the offset, rounded to 0.005 ms, to the advance.
    rig.host.play ({ std::vector<float> (64, 0.0f) }, { std::vector<float> (64, 0.0f) }, { 64 });
    EXPECT_NEAR (ProcessorProbe::wanted (rig.p).advance - rawParam (rig.p, param::advance), std::round (tracking.offsetMs() / 0.005) * 0.005, 1e-9);

    // A change of mode restarts tracking: the offset returns to 0 and a new reference is taken.
    setParam (rig.p, param::corrMode, 1);
    rig.host.play ({ std::vector<float> (64, 0.0f) }, { std::vector<float> (64, 0.0f) }, { 64 });
    EXPECT_EQ (tracking.offsetMs(), 0.0f);
    EXPECT_EQ (tracking.writeCount(), 16u) << "the rings refill from empty: one 64-sample block so far";
}

TEST (Coordinator, TrackOffOrFineNeverMovesTheOffset)
{
    for (int variant = 0; variant < 2; ++variant)
    {
        Coordinated rig;
        setParam (rig.p, param::corrMode, variant == 0 ? 0.0f : 3.0f);
        setParam (rig.p, param::track, variant == 0 ? 0.0f : 1.0f);
        const auto di = bandNoise (static_cast<std::size_t> (10 * rate), rate, 60.0, 4000.0, 29, 0.2f);
        const auto amp = fractionalDelay (di, 0.002 * rate);
        std::size_t at = 0;
        playSeconds (rig, amp, di, at, 10.0);
        auto& tracking = ProcessorProbe::tracking (rig.p);
        const auto passes = tracking.passes();
        tracking.tracker().notify();
        juce::Thread::sleep (200);
        EXPECT_EQ (tracking.passes(), passes);
        EXPECT_EQ (tracking.offsetMs(), 0.0f);
    }
}

// A sudden 5 ms step lies beyond the 1.5 ms the tracker searches on either side of the delay
// it follows: it does not leap there (a leap, clamped to 3 ms, would move the offset 0.66 ms
// in one estimate).
TEST (Coordinator, TrackerDoesNotLeapToADelayBeyondItsSearch)
{
    Coordinated rig;
    LateAmp source (tracking (rig), 31);
    ASSERT_TRUE (source.playAndEstimate (2.0, 8.5));
    ASSERT_EQ (source.offset(), 0.0);
    for (int n = 1; n <= 12; ++n)
    {
        ASSERT_TRUE (source.playAndEstimate (7.0, 1.0));
        EXPECT_NEAR (source.offset(), 0.0, 0.03) << "second " << n << " of the 5 ms step";
    }
}

// The tracked change is held within 3 ms of the reference. The amp walks 3.5 ms later in
// steps the search can reach; past 3 ms the tracker stops following.
TEST (Coordinator, TrackerHoldsItsChangeWithinThreeMs)
{
    Coordinated rig;
    LateAmp source (tracking (rig), 37);
    ASSERT_TRUE (source.playAndEstimate (2.0, 8.5));

    // Each step waits until the search, centred on the tracked delay, reaches the next one.
    struct Step { double change, thenFrom; };
    for (const auto step : { Step { 1.4, 1.25 }, Step { 2.5, 2.2 } })
        for (int n = 0; source.offset() < step.thenFrom; ++n)
        {
            ASSERT_LT (n, 40) << "the tracker never reached " << step.thenFrom << " ms";
            ASSERT_TRUE (source.playAndEstimate (2.0 + step.change, 1.0));
        }

    // Once the 8 s window holds only the last step, each estimate closes 0.22 of the gap
    // to 3 ms, not to 3.5 ms.
    double before = source.offset();
    for (int n = 1; n <= 16; ++n)
    {
        ASSERT_TRUE (source.playAndEstimate (5.5, 1.0));
        const double now = source.offset();
        EXPECT_LE (now, 3.0) << "estimate " << n << " of the 3.5 ms change";
        if (n > 8)
        {
            EXPECT_NEAR (now, before + (3.0 - before) * 0.22, 0.02) << "estimate " << n << " of the 3.5 ms change";
        }
        before = now;
    }
    EXPECT_GT (before, 2.9);
}

// With the rings full of a delay that moved since the reference, TRACK off or the Fine mode
// stops the tracker before it estimates, even before a block has played since the switch.
TEST (Coordinator, TrackOffOrFineFreezesTheOffsetOverFilledRings)
{
    struct Case { const char* what; const char* id; float value; };
    for (const auto& c : { Case { "TRACK off", param::track, 0.0f }, Case { "mode Fine", param::corrMode, 3.0f } })
    {
        Coordinated rig;
        LateAmp source (tracking (rig), 41);
        ASSERT_TRUE (source.playAndEstimate (2.0, 8.5));
        for (int n = 0; n < 9; ++n)
            ASSERT_TRUE (source.playAndEstimate (3.0, 1.0)) << c.what;
        const auto held = source.offset();
        ASSERT_GT (held, 0.3) << c.what << ": the rings hold a change the tracker follows";
        ASSERT_LT (held, 0.9) << c.what << ": and it has some way still to go";

        // One more second: enough for an estimate, which the switch must prevent.
        const auto passes = source.tracking().passes();
        source.play (3.0, 1.0);
        setParam (rig.p, c.id, c.value);
        ASSERT_EQ (source.tracking().passes(), passes) << c.what << ": an estimate ran while the test was feeding";
        EXPECT_TRUE (source.staysIdle()) << c.what;
        EXPECT_EQ (source.offset(), held) << c.what;
    }
}

// A restart makes the next estimate a new reference: with the amp still 1 ms later than at
// the old reference it publishes 0, and a further 1 ms is followed from the new reference.
TEST (Coordinator, TrackerTakesANewReferenceAfterARestart)
{
    struct Case { const char* what; std::function<void (Coordinated&)> restart; };
    const Case cases[] = {
        { "a change of mode", [] (Coordinated& rig) { setParam (rig.p, param::corrMode, 1); } },
        { "a LEARN result", [] (Coordinated& rig) { rig.deliver (resultWith (Verdict::inPhase, {})); } },
    };
    for (const auto& c : cases)
    {
        Coordinated rig;
        LateAmp source (tracking (rig), 43);
        ASSERT_TRUE (source.playAndEstimate (2.0, 8.5));
        for (int n = 0; n < 9; ++n)
            ASSERT_TRUE (source.playAndEstimate (3.0, 1.0)) << c.what;
        ASSERT_GT (source.offset(), 0.3) << c.what << ": an offset to forget";

        c.restart (rig);
        ASSERT_TRUE (source.playAndEstimate (3.0, 8.5)) << c.what;
        EXPECT_EQ (source.offset(), 0.0) << c.what << ": the first estimate after the restart";

        // Toward 1 ms from the new reference; the old one would pull toward 2 ms.
        double before = source.offset();
        for (int n = 1; n <= 11; ++n)
        {
            ASSERT_TRUE (source.playAndEstimate (4.0, 1.0)) << c.what;
            const double now = source.offset();
            if (n > 8)
            {
                EXPECT_NEAR (now, before + (1.0 - before) * 0.22, 0.02) << c.what << ", estimate " << n;
            }
            before = now;
        }
    }
}

// A transport jump restarts the rings: nothing is estimated until a whole window of music
// after the jump is stored, and the first estimate sees only that music.
TEST (Coordinator, TrackerWaitsForAWholeWindowAfterATransportJump)
{
    Coordinated rig;
    LateAmp source (tracking (rig), 47);
    ASSERT_TRUE (source.playAndEstimate (2.0, 8.5));

    rig.host.playHead.relocate (rig.host.playHead.position + static_cast<std::int64_t> (30.0 * rate));
    source.play (3.0, 4.0); // from here on the amp is 1 ms later than at the reference
    EXPECT_TRUE (source.staysIdle()) << "4 s after the jump";
    source.play (3.0, 3.5);
    EXPECT_TRUE (source.staysIdle()) << "7.5 s after the jump";
    EXPECT_EQ (source.offset(), 0.0);

    ASSERT_TRUE (source.playAndEstimate (3.0, 0.6));
    EXPECT_NEAR (source.offset(), 0.22, 0.02) << "0.22 of the whole 1 ms change: no audio from before the jump";
}

// Some hosts answer a latency change by preparing the plug-in again from inside the
// notification. Neither the host's prepare nor the coordinator's latency change may then
// find the set-up lock still held by the call that notified.
TEST (Coordinator, AHostThatPreparesAgainInsideTheLatencyNotificationIsServed)
{
    struct PreparesAgain final : juce::AudioProcessorListener
    {
        explicit PreparesAgain (ColvaneProcessor& processor) : p (processor) { p.addListener (this); }
        ~PreparesAgain() override { p.removeListener (this); }
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (details.latencyChanged && ++calls < 8)
                p.prepareToPlay (48000.0, 512);
        }
        ColvaneProcessor& p;
        int calls = 0;
    };

    auto* p = new ColvaneProcessor();
    auto* host = new PreparesAgain (*p);
    mustReturn ([p] { p->prepareToPlay (48000.0, 512); }, "the host's first prepare");
    ASSERT_EQ (p->getLatencySamples(), 960);
    setParam (*p, param::latency, 1.0f);
    // the coordinator re-prepares for 40 ms and the host prepares again from inside
    mustReturn ([p] { poll (*p); }, "the coordinator's latency change");
    EXPECT_EQ (p->getLatencySamples(), 1920);
    const int afterCoordinator = host->calls;
    EXPECT_GE (afterCoordinator, 1);

    setParam (*p, param::latency, 0.0f);
    ProcessorProbe::coordinator (*p).forgetLatencyChange(); // this time the host prepares first
    mustReturn ([p] { p->prepareToPlay (48000.0, 512); }, "the host's own prepare");
    EXPECT_EQ (p->getLatencySamples(), 960);
    EXPECT_GT (host->calls, afterCoordinator);

    delete host;
    delete p;
}
