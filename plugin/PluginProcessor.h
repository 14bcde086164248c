#pragma once

#include "AnalysisRecords.h"
#include "Biquad.h"
#include "Decimator.h"
#include "EditorConnection.h"
#include "LevelTracker.h"
#include "LinearRamp.h"
#include "MonoDelay.h"
#include "PhaseCorrector.h"
#include "SubBlockFence.h"
#include "TrackFollower.h"
#include "Vocabulary.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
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
// EditorConnection; the worker threads reach its public members through their owner reference.
class ColvaneProcessor : public juce::AudioProcessor,
                         public juce::AsyncUpdater,
                         public juce::AudioProcessorValueTreeState::Listener,
                         public EditorConnection
{
public:
    class Analyser;
    class MapAnalyser;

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

    void handleAsyncUpdate() override;
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    // The routine behind both host callbacks; hostBypassed is true for processBlockBypassed.
    void run (juce::AudioBuffer<float>& buffer, bool hostBypassed);

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    // The plug-in state's "Result" child of a LEARN result, and the text form of float
    // series (two decimals, "," between values, independent of the C locale).
    juce::ValueTree resultToTree (const colvane::AnalysisResult& result) const;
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

    // parameter tree
    juce::AudioProcessorValueTreeState apvts;

    // correlation meter
    std::atomic<float> correlation { 0.0f }, phaseAlarm { 0.0f }, sameSignal { 0.0f };
    double meterRate = 48000.0;
    double corrSmoothing = 0.0, alarmSmoothing = 0.0, sameSmoothing = 0.0, diLevelSmoothing = 0.0;
    std::array<colvane::Biquad, 4> bandFilters; // DI high-pass, DI low-pass, amp high-pass, amp low-pass
    double varDi = 0.0, varAmp = 0.0, covDiAmp = 0.0, corrMean = 0.0;
    double diffPower = 0.0, diPower = 0.0, bandDiPower = 0.0;
    int corrCount = 0, dropRun = 0, recoverRun = 0;
    bool alarmOn = false;

    // spectrum rings: sample k of each lives at k & (ringSize - 1); relaxed atomics, because
    // the editor reads while the audio thread writes
    SpectrumRing sumRingBefore;
    std::atomic<std::uint64_t> sumBeforeCount { 0 };
    SpectrumRing sumRingAfter;
    std::atomic<std::uint64_t> sumAfterCount { 0 };

    // level trackers
    LevelTracker levelBefore, levelAfter;

    // worker threads
    std::unique_ptr<Analyser> analyser;
    std::unique_ptr<MapAnalyser> mapAnalyser;

    // corrector
    colvane::PhaseCorrector corrector;

    // audio set-up
    std::atomic<double> sampleRate { 48000.0 }; // read lock-free by the editor and the coordinator
    int blockSize = 1024;
    int mainChannels = 2;
    colvane::LatencyChoice latencyChoice = colvane::LatencyChoice::ms20;

    // coordinator flags
    std::atomic<bool> latencyChanged { false };
    std::atomic<bool> learnResultReady { false };

    // sub-block scratch
    juce::AudioBuffer<float> correctedAmp, delayedDi;
    std::vector<float> diMono, ampMono, delayedDiMono, correctedAmpMono, sumBefore, sumAfter;
    LinearRamp outputGain;

    // LEARN capture
    std::atomic<colvane::LearnState> learnState { colvane::LearnState::idle };
    std::atomic<float> learnProgress { 0.0f };
    std::vector<float> captureAmp, captureDi;
    std::atomic<std::size_t> capturePos { 0 };
    std::size_t captureLength = 0;

    // LEARN request: made by requestLearn, read by the coordinator (message thread)
    colvane::AnalysisSettings analysisSettings;

    // published LEARN result
    juce::CriticalSection resultLock;
    std::shared_ptr<const colvane::AnalysisResult> currentResult;

    // kept fine FIR
    std::atomic<unsigned> fineGeneration { 0 };
    int fineCounter = 0;
    std::vector<float> fineTaps;
    std::atomic<int> fineCentre { 0 };
    double fineLatencyMs = 0.0;

    // host timeline
    std::int64_t expectedPosition = -1;
    bool transportJumped = false;

    // LEARN timeline
    std::atomic<double> captureStartSec { 0.0 };
    std::atomic<bool> captureTimelineKnown { false };
    std::atomic<bool> captureTimelineValid { true };

    // drift
    double learnRefSec = 0.0;
    bool learnRefValid = false;
    double learnSlope = 0.0;
    bool learnSlopeValid = false;
    std::atomic<bool> driftActive { false };
    std::atomic<double> driftSlope { 0.0 };
    std::atomic<double> driftRefSec { 0.0 };

    // song-map recording
    std::atomic<colvane::MapState> mapState { colvane::MapState::idle };
    std::atomic<std::size_t> mapCount { 0 };
    std::vector<float> mapAmp, mapDi;
    std::size_t mapCapacity = 0;
    std::atomic<double> decimatedRate { 12000.0 };
    std::atomic<double> mapRate { 12000.0 }; // the rate of the recording in hand, whatever prepare set since
    std::atomic<double> startSec { 0.0 };
    std::atomic<bool> startKnown { false };
    bool mapTakeOpen = false;

    // decimators
    colvane::Decimator mapDecimAmp, mapDecimDi;
    std::vector<float> decimScratchAmp, decimScratchDi;

    // published song map
    juce::CriticalSection mapLock;
    std::shared_ptr<const colvane::AlignmentMap> currentMap;
    juce::String mapMessage;
    std::atomic<bool> mapResultReady { false };

    // side-chain
    std::atomic<bool> sidechainPresent { false };

    // level match
    std::atomic<float> matchMixGain { 1.0f };
    std::atomic<float> matchAmpGain { 1.0f };
    LinearRamp ampMatchRamp, mixMatchRamp;
    std::vector<float> ampMatchGains, mixMatchGains;

    // Serialises what prepares the corrector or stages a FIR into it (the host's prepare
    // and the coordinator); never taken by the audio thread. A LEARN request reads the
    // set-up figures (corrector.baseDelay, latencyChoice) under it.
    std::mutex setupLock;

    // The latency of the corrector prepared last, stored under setupLock. reportLatency()
    // hands it to the host with no lock held: a host may prepare again from inside the
    // notification, on this thread or on one it waits for. Concurrent reports collapse into
    // one reporter that repeats until no newer figure arrived, so the host ends on the last.
    std::atomic<int> latestLatency { 0 };
    std::atomic<int> latencyReports { 0 };
    void reportLatency();

    // Some hosts (Ardour) hand over the side-chain already delayed by the reported latency.
    // There the corrector gives the DI no delay of its own, and the mono amp that the takes,
    // rings and meters read is delayed by the latency instead, so everything compares the
    // amp with the DI it was played with. Set at construction from the host program; tests
    // set it before prepare.
    bool hostDelaysSideChain = false;
    // The amp's delay for the takes, rings and meters: the latency when the host delays the
    // side-chain, else 0. Stored under setupLock with the corrector's preparation.
    std::atomic<int> sideChainLate { 0 };
    colvane::MonoDelay ampAlignment; // audio thread, sized by prepare for the longest latency
    void prepareCorrector(); // under setupLock

    // While set, the callback outputs silence and keeps off the corrector and the meters,
    // which the coordinator re-prepares once callbackFence shows no block still uses them.
    // Muting here rather than through the framework's suspension: some wrappers play the
    // dry input while suspended.
    std::atomic<bool> latencyMuted { false };
    SubBlockFence callbackFence;
    std::uint64_t latencyMutedAt = 0; // message thread

    // The coordinator's poll: the audio thread and the parameter listener only raise flags
    // and states (a post would lock and write to a pipe), which a message-thread timer of
    // the processor reads every few tens of ms. Tests may call pollCoordinator() directly.
    bool coordinatorPending() const;
    void pollCoordinator();
    // Set at construction and by every state restore (any thread); the poll then tells the
    // LV2 host every parameter's value.
    std::atomic<bool> parametersToAnnounce { true };
    void announceParameters();
    struct CoordinatorTimer final : juce::Timer
    {
        explicit CoordinatorTimer (ColvaneProcessor& p) : owner (p) {}
        void timerCallback() override
        {
            owner.messageThreadDispatches.store (true);
            owner.pollCoordinator();
        }
        ColvaneProcessor& owner;
    };
    CoordinatorTimer coordinatorTimer { *this };
    static constexpr int coordinatorPollMs = 30;

    // A host may destroy the processor on a thread of its own (the LV2 client does, and
    // headless hosts run the framework's message thread beside theirs) while the message
    // thread is in the poll or the asynchronous update, or about to enter one. Both run
    // under this lock and do nothing once the destructor has closed them; the destructor
    // then lets the message thread pass a message of its own before the members go.
    std::recursive_mutex callbackLock;
    bool callbacksClosed = false; // under callbackLock
    std::atomic<bool> messageThreadDispatches { false }; // the poll has run at least once

    // Discarded takes (a cancelled LEARN, a MAP stopped too short) give their arrays back
    // once the audio thread has surely left them. Message thread.
    bool captureDiscarded = false, mapDiscarded = false;
    void freeDiscardedTakes();

    // The fine-FIR staging rule: a kept FIR reaches the corrector under a new generation
    // only when it was designed for the latency (and rate) in force. Call under setupLock.
    void stageKeptFir();
    // Whether prepare has sized everything a block runs on (a host may play before it prepares).
    bool workBuffersSized() const noexcept;

    // The correction the audio thread wants for the block (no taps: it never allocates).
    colvane::Correction wanted;

    // The body of setStateInformation, which lets no exception out of it.
    void restoreState (const void* data, int sizeInBytes);

    // Serialises the host's state calls, which some hosts make off the message thread,
    // with the coordinator's and the size preference's writes to the state tree.
    juce::CriticalSection stateLock;

    // Coordinator steps (message thread).
    void applyDriftRule();
    void applyLearnResult (const colvane::AnalysisResult& result);
    void setParameterWithGesture (const char* id, float plainValue);
    void writeMapToState (const colvane::AlignmentMap& map);
    void writeLearnReferenceToState();
    void writeResultToState (const colvane::AnalysisResult& result);

    // Meter band and reset asked for by the message thread, applied by the audio thread at
    // the start of its next sub-block so that no sub-block sees half a change.
    void requestMeterBand (double lo, double hi) noexcept;
    void requestMeterReset() noexcept;
    std::atomic<double> requestedBandLo { 25.0 }, requestedBandHi { 300.0 };
    std::atomic<bool> meterBandRequested { false }, meterResetRequested { false };

    // Meters: prepare sets everything up; the rest run where the audio thread can't interleave.
    void prepareMeters (double rate, double lo, double hi);
    void tuneMeterBand (double lo, double hi) noexcept;
    void resetMeters() noexcept;

    // Hand-over of the capture and recording arrays between the message side and the
    // audio thread (see SubBlockFence). Message thread only.
    SubBlockFence audioFence;
    std::uint64_t captureReleasedAt = 0, mapReleasedAt = 0;
    static constexpr std::uint64_t noFenceMark = ~std::uint64_t { 0 };
    std::uint64_t captureFilledAt = noFenceMark, mapFilledAt = noFenceMark;
    std::int64_t captureResumeAt = -1; // audio thread: host position where a paused capture continues

    // Starts a LEARN capture of `length` samples: false (nothing changed) unless LEARN is
    // idle and the arrays of the previous take are out of the audio thread's reach.
    bool beginLearnTake (std::size_t length);
    // Listening -> idle; the arrays stay until the audio thread has surely left them.
    bool cancelLearnTake();
    // Starts a song-map recording (600 s unless told otherwise), like beginLearnTake.
    bool beginMapTake (std::size_t capacity = 0);
    // MAP pressed while recording: under 8 s the take is discarded, otherwise it is handed
    // over for analysis (and the update posted).
    MapStop stopMapTake();
    // Moves a finished capture (state analysing) or recording (state recorded) out once the
    // audio thread has left it; false while it may still be writing.
    bool takeFinishedCapture (std::vector<float>& amp, std::vector<float>& di);
    bool takeFinishedRecording (std::vector<float>& amp, std::vector<float>& di, std::size_t& count);

    // Audio-thread steps of one sub-block.
    struct SubBlockTransport
    {
        bool playing, timeKnown, jumped;
        std::int64_t time;
        int hostBlockLength;
    };
    void captureLearn (int start, int n, const SubBlockTransport& t) noexcept;
    void recordMap (int start, int n, const SubBlockTransport& t) noexcept;
    void updateMeters (int n) noexcept;
    void updateRingsAndLevels (int n) noexcept;

private:
    friend struct colvane::test::ProcessorProbe; // tests reach the owned parts through it

    // TRACK: the rings, their decimators and the tracker thread. After the parameter tree,
    // whose raw values the tracker reads; the destructor stops the tracker before any goes.
    TrackFollower tracking { { apvts.getRawParameterValue (colvane::param::track),
                               apvts.getRawParameterValue (colvane::param::corrMode),
                               apvts.getRawParameterValue (colvane::param::coherence) } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColvaneProcessor)
};
