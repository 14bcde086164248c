#pragma once

#include "AnalysisRecords.h"
#include "MapAnalysis.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class CorrectorSetup;
class DriftReference;
class LiveMeters;
class PublishedResults;
class Takes;
class TrackFollower;

// The message-thread side of the plug-in: every request raised by the audio thread, the
// analysis threads, the editor, the parameters or a restore ends up here as a flag or a
// state value, consumed in a fixed order (A latency change, B start of the LEARN analysis,
// C start of the song-map analysis, D song-map result, E LEARN result). Owns those flags,
// the LEARN request in hand, the two analysis threads, the poll timer, the posted update,
// the parameter listener and the teardown lock; steers the other parts through references.
//
// THREAD CONTRACT
// - start: last in the owner's constructor (it starts the tracker and the poll timer, so a
//   construction that throws earlier leaves no thread running).
// - close: first in the owner's destructor, on whatever thread the host destroys on; then
//   the owner lets the message thread pass (MessageThreadHold) if it ever dispatched.
// - pollCoordinator, handleAsyncUpdate, coordinatorPending, the LEARN request, the analyses
//   in hand, adopt: the message thread (the timer's and the posted update's thread; tests
//   stand in for it). The analysis threads' unique pointers are that thread's alone.
// - parameterChanged: any thread (host automation may run it on the audio thread): it only
//   raises flags, which the poll reads (a post would lock and write to a pipe); on the
//   message thread, before processing starts, it makes a latency change at once.
// - changeLatencyBeforeProcessing: any thread but the audio thread (CorrectorSetup.h).
// - reportLearnAnalysed, reportMapAnalysed (the analysis threads), requestLatencyChange,
//   triggerAsyncUpdate and the pending readings: any thread but the audio thread (they may post).
// - announceToHost: the host's thread that prepares or restores, after the call (it takes
//   the parameters' listener locks). The LV2 client builds its wrapper on the thread that
//   first prepares, before it prepares, so the wrapper's listener and storage are that
//   thread's own writes when the announcement reaches them; no other thread announces.
// Teardown: the poll and the update run under callbackLock and do nothing once close has
// set callbacksClosed; close then stops the timer, drops the post, removes the listener,
// asks both analyses to stop, stops the tracker, waits for the analyses (with no bound:
// they see the request within a few frames or windows, and a thread left running would
// read its recording after the processor freed it), and drops what a finishing analysis
// posted:
//     host thread:    lock -> closed -> timer, post, listener, ask analyses, tracker,
//                     wait for analyses -> post
//     message thread: lock -> closed? return : steps A-E
class Coordinator : private juce::AsyncUpdater,
                    private juce::AudioProcessorValueTreeState::Listener
{
public:
    class Analyser;    // AnalysisThreads.h
    class MapAnalyser; // AnalysisThreads.h

    // What stays the processor's: the saved state's tree, which it writes under its state
    // lock (hosts save and restore on threads of their own).
    struct SavedState
    {
        virtual ~SavedState() = default;
        virtual void writeResultToState (const colvane::AnalysisResult& result) = 0;
        virtual void writeMapToState (const colvane::AlignmentMap& map) = 0;
        virtual void writeLearnReferenceToState() = 0;
    };

    // Everything steered; all must outlive the coordinator. The parameter tree's processor
    // gives the wrapper type and the parameter list for the LV2 announce.
    struct Parts
    {
        juce::AudioProcessorValueTreeState& parameters;
        juce::CriticalSection& stateLock;
        SavedState& savedState;
        Takes& takes;
        CorrectorSetup& setup;
        LiveMeters& meters;
        TrackFollower& tracking;
        PublishedResults& results;
        DriftReference& drift;
    };

    explicit Coordinator (Parts parts);
    ~Coordinator() override;
    Coordinator (const Coordinator&) = delete;
    Coordinator& operator= (const Coordinator&) = delete;

    // The LEARN request the fresh parameters make with the corrector in force, the
    // parameter listener, the tracker, then the poll timer.
    void start();
    // The teardown above; the destructor closes too, so a second call does nothing new.
    void close();
    // Whether the poll has run at least once, i.e. whether a message thread dispatches.
    bool messageThreadDispatches() const noexcept { return dispatches.load(); }

    // The poll: the audio thread and the parameter listener only raise flags and states,
    // which a 30 ms message-thread timer reads. Tests call pollCoordinator directly.
    bool coordinatorPending() const;
    void pollCoordinator();
    // Steps A-E (also the posted update's body).
    void handleAsyncUpdate() override;
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    // The posted update (any thread but the audio thread).
    using juce::AsyncUpdater::cancelPendingUpdate;
    using juce::AsyncUpdater::handleUpdateNowIfNeeded;
    using juce::AsyncUpdater::isUpdatePending;
    using juce::AsyncUpdater::triggerAsyncUpdate;

    // A restore's request: re-prepare the corrector at the latency parameter's choice, at
    // once while no block has run since the host's prepare, else by flag and post.
    void requestLatencyChange();
    // Any thread but the audio thread: the latency change made on this thread, when no block
    // has run since the host's prepare (CorrectorSetup.h); false leaves it to the poll.
    bool changeLatencyBeforeProcessing();
    // Tells an LV2 host every parameter's value (the framework's client sends a value only
    // when a listener hears of it, so the host would never learn the defaults or the values
    // a restore left as they were). A report to the host, never a change to the plug-in: the
    // listener here hears the values it already has, and they change nothing.
    void announceToHost();

    // The LEARN request in hand: made by a LEARN press while no take and no analysis runs,
    // read when the analysis starts and by the result, which applies only if the settings
    // in force still match it.
    const colvane::AnalysisSettings& learnRequest() const noexcept { return analysisSettings; }
    void setLearnRequest (const colvane::AnalysisSettings& settings) { analysisSettings = settings; }

    // The analyses in hand (started, or finished and not yet collected), or null.
    const Analyser* learnAnalysis() const noexcept { return analyser.get(); }
    const MapAnalyser* mapAnalysis() const noexcept { return mapAnalyser.get(); }
    // Makes `analysis` the one in hand, as steps B and C do with those they start; the one
    // it replaces must not be running. Tests hand in stand-ins (or null) with it.
    void adopt (std::unique_ptr<Analyser> analysis);
    void adopt (std::unique_ptr<MapAnalyser> analysis);

    // The analysis threads' reports: a LEARN result is handed over (the coordinator
    // publishes it), a map (or its message) is published.
    void reportLearnAnalysed();
    void reportMapAnalysed();

    // Pending flags, for observers.
    bool latencyChangePending() const noexcept { return latencyChanged.load(); }
    bool learnResultPending() const noexcept { return learnResultReady.load(); }
    bool mapResultPending() const noexcept { return mapResultReady.load(); }
    // Drops a latency change not yet consumed (a host that prepares before the poll).
    void forgetLatencyChange() noexcept { latencyChanged.store (false); }

private:
    struct CoordinatorTimer final : juce::Timer
    {
        explicit CoordinatorTimer (Coordinator& c) : owner (c) {}
        void timerCallback() override
        {
            owner.dispatches.store (true);
            owner.pollCoordinator();
        }
        Coordinator& owner;
    };
    static constexpr int coordinatorPollMs = 30;

    // Publishes and applies a result made for the settings in force, or publishes why not.
    void applyLearnResult (std::shared_ptr<const colvane::AnalysisResult> analysed);
    // The LEARN request a press would make now, at the latency the parameter asks for.
    colvane::AnalysisSettings settingsInForce() const;
    void setParameterWithGesture (const char* id, float plainValue);

    juce::AudioProcessorValueTreeState& apvts;
    juce::CriticalSection& stateLock;
    SavedState& savedState;
    Takes& takes;
    CorrectorSetup& setup;
    LiveMeters& meters;
    TrackFollower& tracking;
    PublishedResults& results;
    DriftReference& drift;

    std::atomic<bool> latencyChanged { false };
    std::atomic<bool> learnResultReady { false };
    std::atomic<bool> mapResultReady { false };
    // The last value the listener heard of latency, track and corrmode, in that order: one
    // it hears again (an announcement, or a change it heard from another thread first) is
    // the value in force, and raises nothing.
    std::array<std::atomic<float>, 3> heardValues {};

    colvane::AnalysisSettings analysisSettings;
    std::unique_ptr<Analyser> analyser;
    std::unique_ptr<MapAnalyser> mapAnalyser;

    // A host may destroy the processor on a thread of its own (the LV2 client does, and
    // headless hosts run the framework's message thread beside theirs) while the message
    // thread is in the poll or the asynchronous update, or about to enter one.
    std::recursive_mutex callbackLock;
    bool callbacksClosed = false;             // under callbackLock
    std::atomic<bool> dispatches { false };   // the poll has run at least once

    CoordinatorTimer coordinatorTimer { *this };
};
