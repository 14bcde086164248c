#pragma once

#include "AnalysisRecords.h"
#include "BlockParameters.h"
#include "Coordinator.h"
#include "CorrectorSetup.h"
#include "Decimator.h"
#include "DriftReference.h"
#include "EditorConnection.h"
#include "HostTimeline.h"
#include "LiveMeters.h"
#include "PublishedResults.h"
#include "SignalPath.h"
#include "SubBlockFence.h"
#include "Takes.h"
#include "TrackFollower.h"
#include "Vocabulary.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace colvane
{
struct AlignmentMap;
namespace test
{
struct ProcessorProbe;
} // namespace test
} // namespace colvane

// The host-facing processor and the hub of the plug-in. The editor reaches it only through
// EditorConnection; the coordinator writes the saved state through SavedState.
class ColvaneProcessor : public juce::AudioProcessor,
                         public EditorConnection,
                         private Coordinator::SavedState
{
private:
    // A host may destroy the processor on a thread of its own while the framework's message
    // thread runs timers of its members (the parameter tree flushes its values on one). The
    // destructor takes the message thread's lock once the worker threads are stopped, and
    // this member, declared before every other, keeps it until all the others are gone.
    struct MessageThreadHold
    {
        MessageThreadHold() = default;
        MessageThreadHold (const MessageThreadHold&) = delete;
        MessageThreadHold& operator= (const MessageThreadHold&) = delete;
        ~MessageThreadHold();
        // Off the message thread only; gives up after 2 s (a message thread that stopped
        // dispatching would never hand the lock over).
        void acquire();

    private:
        juce::MessageManager::Lock lock;
        bool held = false;
    };
    MessageThreadHold messageThreadHold;

    // The parameter tree starts its flush timer before it adds the parameters, and a host may
    // build the processor on a thread of its own while the message thread runs timers (the
    // LV2 client does, in the host's instantiate call). Before the tree is built, this posts
    // a message that holds the message thread until the tree is complete: the timer's
    // messages, posted later, are dispatched after it. The build waits a little for the
    // message thread to reach it (then nothing at all runs there meanwhile), never longer: a
    // message thread that is not dispatching, or is waiting for this very thread, must not
    // hold the build up.
    class MessageThreadGate
    {
    public:
        MessageThreadGate();
        ~MessageThreadGate() { open(); }
        MessageThreadGate (const MessageThreadGate&) = delete;
        MessageThreadGate& operator= (const MessageThreadGate&) = delete;
        // Lets the message thread go on (any thread; more than once is harmless).
        void open();

    private:
        struct Shared
        {
            juce::WaitableEvent reached, opened;
        };
        std::shared_ptr<Shared> shared;
    };
    MessageThreadGate buildGate;

    // The parameters, as the host, the editor (parameterTree()) and every part read them.
    juce::AudioProcessorValueTreeState apvts;

    // Serialises the host's state calls, which some hosts make off the message thread,
    // with the coordinator's and the size preference's writes to the state tree.
    juce::CriticalSection stateLock;

public:
    ColvaneProcessor();
    ~ColvaneProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // The routine behind both host callbacks; hostBypassed is true for processBlockBypassed.
    void run (juce::AudioBuffer<float>& buffer, bool hostBypassed);

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    // The text form of the plug-in state's float series (two decimals, "," between values,
    // independent of the C locale).
    static juce::String encode (const std::vector<float>& values);
    static std::vector<float> decode (const juce::String& text);

    // EditorConnection (message thread; see there).
    juce::AudioProcessorValueTreeState& parameterTree() override;
    Request requestLearn() override;
    bool cancelLearn() override;
    colvane::LearnState learnTakeState() const override;
    float learnTakeProgress() const override;
    float learnTakeSeconds() const override;
    std::shared_ptr<const colvane::AnalysisResult> learnResult() const override;
    std::optional<FineLatencies> fineAtOtherLatency() const override;
    Request requestMap() override;
    MapStop stopMap() override;
    colvane::MapState mapTakeState() const override;
    std::uint64_t mapTakeSamples() const override;
    double mapTakeRate() const override;
    std::shared_ptr<const colvane::AlignmentMap> songMap() const override;
    juce::String mapStatus() const override;
    bool driftCompensating() const override;
    bool diInLastBlock() const override;
    double processingRate() const override;
    float correlationReading() const override;
    const std::atomic<float>& phaseAlarmReading() const override;
    float sameSignalReading() const override;
    float rawMixLevelDb() const override;
    float outMixLevelDb() const override;
    const SpectrumRing& rawMixRing() const override;
    const SpectrumRing& outMixRing() const override;
    std::uint64_t rawMixWritten() const override;
    std::uint64_t outMixWritten() const override;
    juce::var sizePreference() const override;
    void storeSizePreference (double scale) override;

    // Whether the host lays out the side-chain bus now, which the LEARN and MAP requests
    // require (the audio thread's own flag may lag a block).
    bool diConnected() const;

    // The coordinator's writes to the saved state (under stateLock; any thread but the audio thread).
    void writeMapToState (const colvane::AlignmentMap& map) override;
    void writeLearnReferenceToState() override;
    void writeResultToState (const colvane::AnalysisResult& result) override;

private:
    friend struct colvane::test::ProcessorProbe; // tests reach the owned parts through it

    // The body of setStateInformation, which lets no exception out of it.
    void restoreState (const void* data, int sizeInBytes);

    // What the editor's live views read: written by the audio thread after the correction,
    // prepared with the corrector, retuned and reset at the coordinator's request.
    LiveMeters meters;
    // The LEARN result, the song map with its status text and the level-match gains, as the
    // analyses, the requests and the restore publish them.
    PublishedResults results;
    // DRIFT COMP's LEARN reference and the drift the audio thread applies; its message-side
    // calls run under stateLock.
    DriftReference drift;
    // The LEARN capture and the MAP recording, with the fence that hands their arrays over.
    Takes takes;
    // Where the latency reaches the host. The LV2 client reads it on the audio thread after
    // every block (its latency port), and frees the instance's listeners before the
    // processor, so there the figure is handed to the audio thread, which sets it before
    // its next block; other formats are told on the reporting thread.
    const bool latencyToldInBlocks = wrapperType == wrapperType_LV2;
    std::atomic<int> latencyForBlocks { -1 };
    void reportLatency (int samples);
    // The corrector, what it is prepared for, the kept fine FIR and the latency the host is
    // told (which thread may call what: CorrectorSetup.h).
    CorrectorSetup setup { [this] (int samples) { reportLatency (samples); } };
    // TRACK: the rings, their decimators and the tracker thread. After the parameter tree,
    // whose raw values the tracker reads; the destructor stops the tracker before any goes.
    TrackFollower tracking { { apvts.getRawParameterValue (colvane::param::track),
                               apvts.getRawParameterValue (colvane::param::corrMode),
                               apvts.getRawParameterValue (colvane::param::coherence) } };
    // The audio thread's own: the parameters a block plays with, where it sits on the host's
    // timeline, its working signals, the correction it wants (no taps: it never allocates),
    // and whether it found a DI on the side-chain (read by the editor).
    BlockParameters parameters { apvts };
    HostTimeline timeline;
    SignalPath path;
    colvane::Correction wanted;
    std::atomic<bool> sidechainPresent { false };
    // Chooses the block's correction into `wanted` and returns the fine FIR's generation.
    std::uint32_t chooseCorrection (const BlockParameters::Values& settings, const BlockTransport& transport) noexcept;

    // The message-thread side: the requests of every thread, consumed in a fixed order, the
    // analysis threads and the teardown (Coordinator.h). After the parts it steers, so that
    // it is destroyed before them.
    Coordinator coordinator { { apvts, stateLock, *this, takes, setup, meters, tracking, results, drift } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColvaneProcessor)
};
