#pragma once

#include "Vocabulary.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace colvane
{
struct AnalysisResult;
struct AlignmentMap;
} // namespace colvane

// All the editor may ask of the processor besides its parameters. The processor implements
// it; the editor and its views hold nothing else of it.
//
// Thread contract: every call is for the message thread (the editor's constructor, clicks,
// timers and paints). The readings are lock-free or take the locks of the processor's parts briefly;
// none waits for the audio thread or a worker. The requests change the takes, the published
// result and the song-map status only on the message thread, where the coordinator also runs.
class EditorConnection
{
public:
    // What became of a LEARN or MAP request.
    enum class Request
    {
        started, // the take runs
        refused, // no DI on the side-chain: the refusal is published for the screen
        busy,    // a take or its analysis is under way: nothing changed
        later    // the previous take's arrays may still be in the audio thread's hands: ask again
    };

    // What a press of MAP during a recording did: under 10 s the take is discarded (with its
    // status text published), otherwise it is handed over for the song map.
    enum class MapStop
    {
        notRecording,
        discarded,
        recorded
    };

    // The two spectrum rings of the DI + amp sum: sample k lives at k & (spectrumRingSize - 1).
    static constexpr int spectrumRingSize = 32768;
    using SpectrumRing = std::array<std::atomic<float>, spectrumRingSize>;

    virtual juce::AudioProcessorValueTreeState& parameterTree() = 0;

    // LEARN: a request builds the analysis settings from the parameters and the corrector in
    // force and starts a capture of the listen time, or publishes the "No DI" result.
    virtual Request requestLearn() = 0;
    // Listening -> idle; false when there was nothing to cancel (the capture may just have filled).
    virtual bool cancelLearn() = 0;
    virtual colvane::LearnState learnTakeState() const = 0;
    virtual float learnTakeProgress() const = 0; // 0 .. 1 of the capture in hand
    virtual float learnTakeSeconds() const = 0;  // the capture's own length, fixed at its start
    virtual std::shared_ptr<const colvane::AnalysisResult> learnResult() const = 0;
    // While a kept fine FIR does not play because the corrector runs at a latency it was not
    // designed for: the latency it was learnt at and the one in force (ms). Nothing while it
    // plays or when none is kept.
    struct FineLatencies
    {
        double learntAtMs = 0.0, inForceMs = 0.0;
        bool operator== (const FineLatencies&) const = default;
    };
    virtual std::optional<FineLatencies> fineAtOtherLatency() const = 0;

    // MAP: a request starts a 600-second recording and clears the status text, or publishes
    // the "No DI" text.
    virtual Request requestMap() = 0;
    virtual MapStop stopMap() = 0;
    virtual colvane::MapState mapTakeState() const = 0;
    virtual std::uint64_t mapTakeSamples() const = 0; // decimated samples recorded so far
    virtual double mapTakeRate() const = 0;           // the decimated rate
    virtual std::shared_ptr<const colvane::AlignmentMap> songMap() const = 0;
    virtual juce::String mapStatus() const = 0; // why there is no new map, or empty
    virtual bool driftCompensating() const = 0;

    // Whether the audio thread found a DI on the side-chain in its last block (the requests
    // go by the bus layout instead, which is current).
    virtual bool diInLastBlock() const = 0;

    // Live meters, written by the audio thread.
    virtual double processingRate() const = 0;
    virtual float correlationReading() const = 0;
    virtual const std::atomic<float>& phaseAlarmReading() const = 0; // 1 while the alarm is on
    virtual float sameSignalReading() const = 0;
    virtual float rawMixLevelDb() const = 0;
    virtual float outMixLevelDb() const = 0;
    // The rings before (raw) and after (out) the correction, and how many samples each
    // holds, read with acquire: every sample under the count is visible.
    virtual const SpectrumRing& rawMixRing() const = 0;
    virtual const SpectrumRing& outMixRing() const = 0;
    virtual std::uint64_t rawMixWritten() const = 0;
    virtual std::uint64_t outMixWritten() const = 0;

    // The interface scale kept in the plug-in state (void when none was kept).
    virtual juce::var sizePreference() const = 0;
    virtual void storeSizePreference (double scale) = 0;

protected:
    ~EditorConnection() = default;
};
