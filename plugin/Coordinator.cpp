// The message-thread side of the plug-in: every request raised by the audio thread, the
// analysis threads, the editor or the parameters ends up here as a flag or a state value
// plus one posted update, consumed in a fixed order.

#include "Coordinator.h"

#include <algorithm>
#include <iterator>

#include "AnalysisThreads.h"
#include "CorrectorSetup.h"
#include "DriftReference.h"
#include "LiveMeters.h"
#include "ParameterIds.h"
#include "ParameterLayout.h"
#include "PublishedResults.h"
#include "SettingsChanges.h"
#include "Takes.h"
#include "TrackFollower.h"
#include "Vocabulary.h"

using colvane::CorrectionMode;
using colvane::LearnState;
using colvane::MapState;
using colvane::Verdict;
namespace param = colvane::param;

namespace
{
const char* const listenedParameters[] = { param::latency, param::track, param::corrMode };

// An analysis sees its thread's exit signal within a few frames or windows of work, so the
// wait has no bound: the framework's time-out would end in a kill that leaves the thread
// running on a recording freed right after.
void askToStop (juce::Thread* analysis)
{
    if (analysis != nullptr)
        analysis->signalThreadShouldExit();
}

void waitUntilStopped (juce::Thread* analysis)
{
    if (analysis != nullptr)
        analysis->waitForThreadToExit (-1);
}
} // namespace

Coordinator::Coordinator (Parts parts)
    : apvts (parts.parameters),
      stateLock (parts.stateLock),
      savedState (parts.savedState),
      takes (parts.takes),
      setup (parts.setup),
      meters (parts.meters),
      tracking (parts.tracking),
      results (parts.results),
      drift (parts.drift)
{
}

Coordinator::~Coordinator() { close(); }

void Coordinator::start()
{
    // Until a LEARN press makes its own, the request is the one the fresh parameters make
    // with the corrector's default set-up.
    analysisSettings = colvane::learnSettings (colvane::learnParametersOf (apvts), setup.inForce());

    static_assert (std::size (listenedParameters) == std::tuple_size_v<decltype (heardValues)>);
    for (std::size_t i = 0; i < std::size (listenedParameters); ++i)
    {
        heardValues[i].store (apvts.getRawParameterValue (listenedParameters[i])->load());
        apvts.addParameterListener (listenedParameters[i], this);
    }

    tracking.start();
    coordinatorTimer.startTimer (coordinatorPollMs);
}

void Coordinator::close()
{
    {
        // Waits for a poll or an update that the message thread is running now; any that
        // starts later returns at once.
        const std::lock_guard<std::recursive_mutex> guard (callbackLock);
        callbacksClosed = true;
    }
    coordinatorTimer.stopTimer();
    cancelPendingUpdate();
    for (auto* id : listenedParameters)
        apvts.removeParameterListener (id, this);

    // Both analyses wind down while the tracker stops.
    askToStop (analyser.get());
    askToStop (mapAnalyser.get());
    tracking.stop();
    waitUntilStopped (analyser.get());
    waitUntilStopped (mapAnalyser.get());

    // A worker that finished during the stops above has posted again; that update must
    // not run on a half-destroyed processor.
    cancelPendingUpdate();
}

void Coordinator::requestLatencyChange()
{
    if (changeLatencyBeforeProcessing())
        return;
    latencyChanged.exchange (true);
    triggerAsyncUpdate();
}

bool Coordinator::changeLatencyBeforeProcessing()
{
    if (setup.processingStarted())
        return false;
    // The parameter is read after the flag is taken, so a change heard before is made here
    // too; one that arrives later raises the flag again for the message thread.
    const bool wasPending = latencyChanged.exchange (false);
    const auto choice = colvane::choiceOf<colvane::LatencyChoice> (apvts.getRawParameterValue (param::latency)->load());
    if (setup.changeLatencyBeforeProcessing (choice, [this] { meters.reset(); }))
        return true;
    if (wasPending)
        latencyChanged.exchange (true);
    return false;
}

void Coordinator::adopt (std::unique_ptr<Analyser> analysis) { analyser = std::move (analysis); }

void Coordinator::adopt (std::unique_ptr<MapAnalyser> analysis) { mapAnalyser = std::move (analysis); }

void Coordinator::reportLearnAnalysed()
{
    learnResultReady.exchange (true);
    triggerAsyncUpdate();
}

void Coordinator::reportMapAnalysed()
{
    mapResultReady.exchange (true);
    triggerAsyncUpdate();
}

void Coordinator::parameterChanged (const juce::String& parameterID, float newValue)
{
    // The tree's parameters call their listeners with the value they already hold the first
    // time anyone tells them of it (an announcement to the host included): a value heard
    // before changes nothing. An exchange, so that of two threads delivering the same
    // change exactly one acts on it.
    const auto listened = std::find_if (std::begin (listenedParameters), std::end (listenedParameters),
                                        [&] (const char* id) { return parameterID == id; });
    if (listened == std::end (listenedParameters)
        || heardValues[static_cast<std::size_t> (listened - std::begin (listenedParameters))].exchange (newValue) == newValue)
        return;

    // May run on the audio thread under host automation: flags only, which the
    // coordinator's timer polls.
    if (parameterID == param::latency)
    {
        // Before processing starts a change on the message thread (an editor opened before
        // the host plays) is made at once; off it this may be the audio thread, which only
        // raises the flag (a restore makes its own request once it has restored everything).
        if (juce::MessageManager::existsAndIsCurrentThread() && changeLatencyBeforeProcessing())
            return;
        latencyChanged.exchange (true);
    }
    else if (parameterID == param::track || parameterID == param::corrMode)
    {
        tracking.requestRestart();
    }
}

void Coordinator::setParameterWithGesture (const char* id, float plainValue)
{
    if (auto* p = apvts.getParameter (id))
    {
        p->beginChangeGesture();
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
        p->endChangeGesture();
    }
}

void Coordinator::handleAsyncUpdate()
{
    const std::lock_guard<std::recursive_mutex> guard (callbackLock);
    if (callbacksClosed)
        return;

    // A. Latency change: the callback mutes first, and the corrector is re-prepared once
    //    no block that may still use it is running (a later poll if one is).
    if (latencyChanged.exchange (false))
        setup.beginLatencyChange();
    if (setup.latencyChangeDue())
    {
        // The meters are reset while still muted, under the set-up lock (a host's prepare on
        // another thread sets them up under it); the latency is reported with no lock held.
        setup.completeLatencyChange (colvane::choiceOf<colvane::LatencyChoice> (apvts.getRawParameterValue (param::latency)->load()),
                                     [this] { meters.reset(); });
    }

    // B. Start of the LEARN analysis.
    if (takes.learnTakeState() == LearnState::analysing && analyser == nullptr)
    {
        std::vector<float> amp, di;
        if (takes.takeFinishedCapture (amp, di))
        {
            analyser = std::make_unique<Analyser> (*this, std::move (amp), std::move (di), analysisSettings);
            analyser->startThread (juce::Thread::Priority::normal);
        }
    }

    // C. Start of the song-map analysis, on recordings no sub-block can still append to.
    if (takes.mapTakeState() == MapState::recorded && mapAnalyser == nullptr)
    {
        std::vector<float> amp, di;
        std::size_t count = 0;
        if (takes.takeFinishedRecording (amp, di, count))
        {
            colvane::MapSettings settings;
            settings.coherenceMin = apvts.getRawParameterValue (param::coherence)->load();
            settings.windowSec = 4.0;
            settings.hopSec = 2.0;
            settings.maxDelayMs = 20.0;
            settings.minToleranceMs = 0.5;
            // A host may have prepared at another rate since the recording ended.
            mapAnalyser = std::make_unique<MapAnalyser> (*this, std::move (amp), std::move (di), takes.recordingRate(), settings);
            mapAnalyser->startThread (juce::Thread::Priority::normal);
        }
    }

    // D. Song-map result.
    if (mapResultReady.exchange (false))
    {
        if (mapAnalyser != nullptr)
        {
            // It has reported: only the end of its run is left.
            waitUntilStopped (mapAnalyser.get());
            mapAnalyser.reset();
        }
        const auto map = results.songMap();
        if (map != nullptr && map->valid)
            savedState.writeMapToState (*map);
        {
            // The LEARN reference is also restored by a host's state call, which may come
            // from another thread under the same lock.
            const juce::ScopedLock state (stateLock);
            drift.applyRule (results.mapDriftSlope());
        }
        takes.finishMapTake();
    }

    // E. LEARN result: the record the analysis handed over, even if a restore has
    //    published another since.
    if (learnResultReady.exchange (false))
    {
        std::shared_ptr<const colvane::AnalysisResult> result;
        if (analyser != nullptr)
        {
            // It has reported: only the end of its run is left.
            waitUntilStopped (analyser.get());
            result = analyser->analysed();
            analyser.reset();
        }

        if (result != nullptr)
            applyLearnResult (std::move (result));
        takes.finishLearnTake();
    }
}

bool Coordinator::coordinatorPending() const
{
    return latencyChanged.load() || setup.muted() || mapResultReady.load() || learnResultReady.load()
           || (takes.learnTakeState() == LearnState::analysing && analyser == nullptr)
           || (takes.mapTakeState() == MapState::recorded && mapAnalyser == nullptr);
}

void Coordinator::pollCoordinator()
{
    const std::lock_guard<std::recursive_mutex> guard (callbackLock);
    if (callbacksClosed)
        return;
    // A take not yet left by the audio thread is found again at the next poll.
    if (coordinatorPending())
        handleAsyncUpdate();
    takes.freeDiscardedTakes();
}

void Coordinator::announceToHost()
{
    // Telling every listener the value it already has makes the LV2 client send them all in
    // its next block. Other formats read the values from the processor themselves.
    auto& processor = apvts.processor;
    if (processor.wrapperType != juce::AudioProcessor::wrapperType_LV2)
        return;
    for (auto* p : processor.getParameters())
        p->sendValueChangedMessageToListeners (p->getValue());
}

colvane::AnalysisSettings Coordinator::settingsInForce() const
{
    // At the latency the parameter asks for: a change on its way to the corrector is where
    // the result would play.
    const auto latency = colvane::choiceOf<colvane::LatencyChoice> (apvts.getRawParameterValue (param::latency)->load());
    return colvane::learnSettings (colvane::learnParametersOf (apvts), colvane::correctorAt (setup.sampleRate(), latency));
}

void Coordinator::applyLearnResult (std::shared_ptr<const colvane::AnalysisResult> analysed)
{
    const auto& r = *analysed;

    // A result made for other settings, or one that found nothing to act on (no relation,
    // a confidence too low, the amp beyond reach), changes nothing of the correction or its
    // references (parameters, kept FIR, drift reference, tracking, meter band, saved result):
    // the screen says why, and the level match stays. A result made for other settings is
    // shown as a refusal that measured nothing.
    if (const auto overtaken = colvane::learnOvertaken (analysisSettings, settingsInForce(), r); ! overtaken.empty())
    {
        auto refusal = std::make_shared<colvane::AnalysisResult>();
        refusal->message = overtaken;
        results.publishResult (std::move (refusal));
        return;
    }
    if (r.verdict == Verdict::noRelation)
    {
        results.publishResult (analysed);
        return;
    }
    results.publishAnalysed (analysed);

    if (r.verdict != Verdict::messageOnly)
    {
        const juce::ScopedLock state (stateLock);
        const auto timeline = takes.captureTimeline();
        drift.recordLearn (r, timeline.known && timeline.valid, timeline.startSec);
        tracking.requestRestart();
        drift.applyRule (results.mapDriftSlope());
        savedState.writeLearnReferenceToState();
    }

    // An aligned verdict applies what was found; already in phase, the neutral correction.
    colvane::Correction neutral;
    const colvane::Correction* correction = r.verdict == Verdict::aligned ? &r.applied
                                            : r.verdict == Verdict::inPhase ? &neutral
                                                                            : nullptr;

    // The mode is the request's, which the one in force equals here.
    if (analysisSettings.corrMode == CorrectionMode::fine)
    {
        if (correction != nullptr && correction->fine)
            setup.keepFir (correction->taps, correction->centre, analysisSettings.latencyMs);
        else if (r.verdict != Verdict::messageOnly)
            setup.dropFir();
    }
    else if (correction != nullptr)
    {
        setParameterWithGesture (param::advance, static_cast<float> (correction->advance));
        setParameterWithGesture (param::polarity, correction->invert ? 1.0f : 0.0f);
        setParameterWithGesture (param::rotation, correction->rotation ? 1.0f : 0.0f);
        if (correction->rotation)
        {
            setParameterWithGesture (param::rotFreq, static_cast<float> (correction->rotFreq));
            setParameterWithGesture (param::rotQ, static_cast<float> (correction->rotQ));
        }
    }

    // Every result retunes the correlation meter to the band that was learnt; the audio
    // thread applies it between two sub-blocks.
    meters.requestBand (analysisSettings.bandLo, analysisSettings.bandHi);
    meters.requestReset();

    savedState.writeResultToState (r);
}
