#pragma once

#include "AnalysisRecords.h"
#include "Vocabulary.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// The parameters a block plays with, read once at its start so that every sub-block of it
// plays the same settings. The raw values are looked up once, at construction, from the
// tree the processor owns and which outlives this.
//
// Thread contract: read on the audio thread (or any thread: the values are atomics); the
// host and the editor write them through the parameter tree.
class BlockParameters
{
public:
    struct Values
    {
        bool bypass; // the host's bypass or the plug-in's own
        colvane::CorrectionMode mode;
        colvane::OutputMode outMode;
        bool ab, track, driftComp, levelMatch;
        float balance;  // 0 .. 1: the DI alone .. the amp alone
        float outputDb; // the output gain
        float advance;  // ms
        bool invert, rotation;
        float rotFreq, rotQ;
    };

    explicit BlockParameters (juce::AudioProcessorValueTreeState& tree);

    Values read (bool hostBypassed) const noexcept;
    float outputDb() const noexcept { return output->load (std::memory_order_relaxed); }

private:
    const std::atomic<float>* bypass;
    const std::atomic<float>* corrMode;
    const std::atomic<float>* outMode;
    const std::atomic<float>* ab;
    const std::atomic<float>* track;
    const std::atomic<float>* driftComp;
    const std::atomic<float>* levelMatch;
    const std::atomic<float>* balance;
    const std::atomic<float>* output;
    const std::atomic<float>* advance;
    const std::atomic<float>* polarity;
    const std::atomic<float>* rotation;
    const std::atomic<float>* rotFreq;
    const std::atomic<float>* rotQ;
};
