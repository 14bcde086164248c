#pragma once

#include "AnalysisRecords.h"
#include "LinearRamp.h"
#include "PhaseCorrector.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace colvane
{
struct AlignmentMap;
} // namespace colvane

// The host-facing processor and the hub of the plug-in. Its members are public: the
// editor reads and writes them directly, and the worker threads reach them through
// their owner reference.
class ColvaneProcessor : public juce::AudioProcessor,
                         public juce::AsyncUpdater,
                         public juce::AudioProcessorValueTreeState::Listener
{
public:
    class Analyser;
    class MapAnalyser;
    class Tracker;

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

    // parameter tree
    juce::AudioProcessorValueTreeState apvts;

    // worker threads
    std::unique_ptr<Analyser> analyser;
    std::unique_ptr<MapAnalyser> mapAnalyser;
    std::unique_ptr<Tracker> tracker;

    // corrector
    colvane::PhaseCorrector corrector;

    // audio set-up
    double sampleRate = 48000.0;
    int blockSize = 1024;
    int mainChannels = 2;
    int latencyChoice = 0;

    // coordinator flags
    std::atomic<bool> latencyChanged { false };
    std::atomic<bool> learnResultReady { false };

    // sub-block scratch
    juce::AudioBuffer<float> correctedAmp, delayedDi;
    std::vector<float> diMono, ampMono, delayedDiMono, correctedAmpMono, sumBefore, sumAfter;
    LinearRamp outputGain;

    // LEARN capture
    std::atomic<int> learnState { 0 };
    std::atomic<float> learnProgress { 0.0f };
    std::vector<float> captureAmp, captureDi;
    std::atomic<std::size_t> capturePos { 0 };
    std::size_t captureLength = 0;

    // LEARN request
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
    std::atomic<int> mapState { 0 };
    std::atomic<std::size_t> mapCount { 0 };
    std::vector<float> mapAmp, mapDi;
    std::size_t mapCapacity = 0;
    double decimatedRate = 12000.0;
    std::atomic<double> startSec { 0.0 };
    std::atomic<bool> startKnown { false };
    bool mapTakeOpen = false;

    // published song map
    juce::CriticalSection mapLock;
    std::shared_ptr<const colvane::AlignmentMap> currentMap;
    juce::String mapMessage;
    std::atomic<bool> mapResultReady { false };

    // TRACK rings
    juce::SpinLock trackLock;
    std::vector<float> trackRingAmp, trackRingDi;
    std::atomic<std::uint64_t> trackWriteCount { 0 };
    std::atomic<int> trackGeneration { 0 };

    // drift and TRACK hand-over
    std::atomic<bool> driftReset { false };
    std::atomic<float> trackOffsetMs { 0.0f };
    std::atomic<double> trackRate { 12000.0 };

    // side-chain
    std::atomic<bool> sidechainPresent { false };

    // level match
    std::atomic<float> matchMixGain { 1.0f };
    std::atomic<float> matchAmpGain { 1.0f };
    LinearRamp ampMatchRamp, mixMatchRamp;
    std::vector<float> ampMatchGains, mixMatchGains;

    // Serialises what prepares the corrector or stages a FIR into it (the host's prepare
    // and the coordinator); never taken by the audio thread.
    std::mutex setupLock;

    // The fine-FIR staging rule: a kept FIR reaches the corrector under a new generation
    // only when it was designed for the latency (and rate) in force. Call under setupLock.
    void stageKeptFir();

    // The correction the audio thread wants for the block (no taps: it never allocates).
    colvane::Correction wanted;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColvaneProcessor)
};
