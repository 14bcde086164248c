#pragma once

#include "AnalysisRecords.h"
#include "PartitionedConvolver.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace colvane
{
// Plays one correction on the amp and delays the DI by the same fixed latency, so the
// identity leaves them exactly as aligned as they arrived. Two voices, current and next;
// every change of correction is a raised-cosine crossfade between them. A delay voice is a
// fractional delay, an optional all-pass and an optional inversion; a fine voice is one
// slot of the partitioned convolver, whose FIR already holds delay and polarity.
//
// Threads: prepare while no audio runs; stageFir on the message (or host) thread;
// everything else on the audio thread, which never allocates, frees, waits or locks
// (stageLock is only ever try-locked there).
class PhaseCorrector
{
public:
    static constexpr int kInterpTaps = 32; // tap k belongs to offset i = k - 15
    static constexpr int kRingGuard = 32;  // ring entries mirrored past the end, so an interpolator window never wraps

    struct Voice
    {
        Correction correction;          // scalar fields only; taps stay empty in a voice
        std::uint32_t firGeneration = 0;
        int firSlot = -1;
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        std::array<std::array<double, 2>, 2> allpassState {}; // [channel] = { s1, s2 }
        int wholeDelay = 0;
        std::array<float, kInterpTaps> interpTaps {};
    };

    struct StagedFir
    {
        int block = PartitionedConvolver::kBlock;
        int partitions = 0;
        PackedSpectra spectra;
        std::uint32_t generation = 0;
        int centre = 0;
        std::atomic<bool> pending { false }; // read by the audio thread before its try-lock
    };

    struct Output
    {
        std::array<float, 2> correctedAmp {}; // channel 1 stays 0 when channels is 1
        std::array<float, 2> delayedDi {};
    };

    double sampleRate = 48000.0;
    int channels = 1;
    int baseDelay = 960;
    // The DI's own delay: baseDelay, or 0 when the host hands over the side-chain already
    // delayed by the reported latency (aligned with the output, as Ardour does).
    int diDelay = 960;
    int ringMask = 0;
    std::array<std::vector<float>, 2> ampRing; // ring size + kRingGuard each
    std::array<std::vector<float>, 2> diRing;
    std::uint32_t writeIndex = 0;
    PartitionedConvolver convolver;
    std::mutex stageLock;
    StagedFir stagedFir;
    std::array<std::uint32_t, 2> slotGeneration { 0, 0 };
    Voice current, next;
    bool fading = false;
    int fadePos = 0;
    int fadeLength = 2400;
    // A sample has passed since prepare. Until one has, there is nothing to fade from: the
    // rings are silent and the first wanted correction plays at once.
    bool played = false;

    std::vector<float> fadeGains;                  // g at each fade position, fadeLength entries
    std::array<std::vector<float>, 2> warmUpInput; // linear copies of the amp for the rotation warm-up

    PhaseCorrector();
    PhaseCorrector (const PhaseCorrector&) = delete;
    PhaseCorrector& operator= (const PhaseCorrector&) = delete;

    // Sizes and clears everything and sets the identity voice. Not real-time. A sample rate
    // that is not a positive finite number counts as 48 kHz. sideChainDelayedByHost: the DI
    // arrives baseDelay samples late already, so the corrector adds no delay of its own.
    void prepare (double newSampleRate, int numChannels, double latencyMs, bool sideChainDelayedByHost = false);

    // The baseDelay that prepare sets for this rate and latency.
    static int latencySamples (double sampleRate, double latencyMs) noexcept;

    // Loads a correction into a voice (scalar fields only). Non-finite advance, frequency or
    // Q take the identity's values.
    void startVoice (Voice& voice, const Correction& c, std::uint32_t generation, int slot) noexcept;

    // One interpolated amp sample of a delay voice: the amp delayed by the voice's delay
    // relative to position index.
    float readVoice (const Voice& voice, int channel, std::uint32_t index) const noexcept;

    // Once per sub-block before its samples: starts a crossfade when the wanted correction
    // differs from the one playing (before the first sample since prepare, takes it at
    // once). generation: 0 for a delay correction, the FIR's generation for a fine one.
    void updateVoice (const Correction& wanted, std::uint32_t generation) noexcept;

    // Once per sample. ampSecond is ignored with one channel; diFirst and diSecond are the
    // first and last side-chain channels. Non-finite input samples are taken as silence.
    Output processSample (float ampFirst, float ampSecond, float diFirst, float diSecond) noexcept;

    // Message or host thread: transforms a fine FIR and leaves it for the audio thread.
    // Returns false, staging nothing, when a tap is not finite, the generation is 0, the FIR
    // is not centred on this corrector's latency (centre + 128 != baseDelay) or it has more
    // partitions than the convolver holds; the caller then treats the FIR as not staged.
    bool stageFir (std::span<const float> taps, int centre, std::uint32_t generation);

    // Audio thread: loads the staged FIR of that generation into the slot the current voice
    // does not use and returns the slot, or -1 when it is not available (nothing staged, lock
    // busy, another generation, block length, partition count or latency not matching).
    int takeStagedFir (std::uint32_t generation) noexcept;

private:
    float voiceOutput (Voice& v, int channel, std::uint32_t index, const PartitionedConvolver::SlotOutputs& slots) noexcept;
    void warmUp (Voice& voice) noexcept;
    static void copyVoice (Voice& to, const Voice& from) noexcept;
};
} // namespace colvane
