#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// A host in a test: a transport that can be scripted, bus layouts a host may propose,
// block schedules, and the audio-thread side of a plug-in wrapper (callback lock and
// suspension honoured as JUCE's wrappers do).
namespace colvane::test
{
class ScriptedPlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override;

    // Called by the host after each block: a playing transport moves on by the block.
    void advance (int samples);

    void play() { playing = true; }
    void stop() { playing = false; }
    void relocate (std::int64_t samplePosition) { position = samplePosition; }

    double rate = 48000.0;
    std::int64_t position = 0;  // may be negative: pre-roll
    bool playing = true;
    bool reportsPosition = true; // false: the host gives no PositionInfo at all
    bool reportsTime = true;     // false: PositionInfo without a time in samples
};

using ChannelSet = juce::AudioChannelSet;

// Main bus (in = out) and side-chain; pass ChannelSet::disabled() for no side-chain.
juce::AudioProcessor::BusesLayout makeLayout (const ChannelSet& main, const ChannelSet& sidechain);
// Only the main buses, as a host that ignores the side-chain proposes.
juce::AudioProcessor::BusesLayout makeMainOnlyLayout (const ChannelSet& mainIn, const ChannelSet& mainOut);

// Block schedules covering `total` samples.
std::vector<int> repeatSchedule (int total, const std::vector<int>& sizes); // cycles through sizes; 0 = empty block
std::vector<int> randomSchedule (int total, std::uint32_t seed, int maxSize = 4096, bool withEmptyBlocks = true);

class ScriptedHost
{
public:
    explicit ScriptedHost (juce::AudioProcessor& processorToHost, int maxBlock = 8192);
    ~ScriptedHost();

    bool setLayout (const ChannelSet& main, const ChannelSet& sidechain);
    void prepare (double sampleRate);

    // One host block as a wrapper plays it: under the callback lock, silence while suspended.
    void processBlock (juce::AudioBuffer<float>& buffer, bool hostBypassed = false);

    // Plays amp (main channels) and DI (side-chain channels) through the schedule and
    // returns the output channels. Inputs shorter than the schedule read as silence;
    // a single input channel feeds every channel of its bus.
    std::vector<std::vector<float>> play (const std::vector<std::vector<float>>& amp,
                                          const std::vector<std::vector<float>>& di,
                                          const std::vector<int>& schedule, bool hostBypassed = false);

    // Runs the block after filling the buffer, so a test can wrap just the callback
    // (e.g. in an AllocationGuard).
    std::function<void()> beforeBlock, afterBlock;

    juce::AudioProcessor& processor;
    ScriptedPlayHead playHead;
    juce::MidiBuffer midi;

private:
    int maxBlockSize;
    juce::AudioBuffer<float> storage;
};

// The processor's audio callback on a thread of its own, block after block, until stopped.
class AudioThread final : public juce::Thread
{
public:
    AudioThread (ScriptedHost& hostToRun, int blockSize);
    ~AudioThread() override; // stops it
    void run() override;
    // Asks the thread to end after its block and waits for that (up to the hang bound).
    void stop();

    std::atomic<std::int64_t> blocksDone { 0 };
    std::function<void (juce::AudioBuffer<float>&)> fill; // called on the audio thread before each block

    // Paces a test by audio work rather than by the clock: returns once `count` more blocks
    // are done, or false if none came for the hang bound (an audio thread that stalled).
    bool waitForBlocks (std::int64_t count);

private:
    ScriptedHost& host;
    int block;
};

// An AudioThread fill: independent uniform noise of +-0.5 on every channel, cheap enough
// for the audio thread and the same on every run of a seed.
inline std::function<void (juce::AudioBuffer<float>&)> noiseFill (std::uint32_t seed)
{
    return [noise = seed] (juce::AudioBuffer<float>& b) mutable {
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
            {
                noise = noise * 1664525u + 1013904223u;
                b.setSample (c, i, static_cast<float> (noise >> 8) * 0x1p-24f - 0.5f);
            }
    };
}
} // namespace colvane::test
