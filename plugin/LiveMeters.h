#pragma once

#include "Biquad.h"
#include "EditorConnection.h"
#include "LevelTracker.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

// What the editor's live views read and the audio thread writes after the correction: the
// band-limited correlation of the delayed DI and the corrected amp with its phase alarm,
// the same-signal flag, the spectrum rings of the DI + amp sums before and after the
// correction with their counts, and the levels of those sums.
//
// Thread contract:
// - prepare: the host's prepare thread, while no block runs (it rewrites what the audio
//   thread works on, with nothing to stop a block seeing half of it).
// - reset: while no block uses the meters: prepare, or the coordinator (message thread)
//   while the callback is muted and its fence shows no block still in the meters. The
//   owner serialises prepare and reset (the processor holds its set-up lock for both: a
//   host may prepare on a thread of its own while the coordinator resets).
// - requestBand, requestReset: any thread, one requester at a time (the coordinator). They
//   only raise flags; the audio thread applies them at the start of its next sub-block, so
//   no sub-block sees half a retune.
// - startSubBlock, measure, publishSums: the audio thread only, the single writer of the
//   filters, accumulators, rings and levels. No allocation, lock or wait.
// - The readings: any thread; the published values are atomics. A ring's count is stored
//   with release after its samples, so a reader that loads it (acquire) sees every sample
//   under it:
//       audio:   ring[(count + i) & (ringSize - 1)] = x[i] ... -> count += n (release)
//       editor:  c = ...Written() (acquire) -> reads the newest samples below c
//   The ring holds twice the window the spectrum reads, so a window is overwritten only
//   when a reader stalls for more than that window of processing.
// - The inspection readings (rate, bandFilter, accumulators): the thread that runs the
//   meter, or any thread while none runs. They are not synchronised.
class LiveMeters
{
public:
    using SpectrumRing = EditorConnection::SpectrumRing;
    static constexpr int ringSize = EditorConnection::spectrumRingSize;

    // Coefficients for the rate, the band from lo to hi, a reset, and the levels at -90 dB.
    // The rings and their counts are left as they are: their counts only grow.
    void prepare (double rate, double bandLo, double bandHi);
    // The correlation machinery back to its warm-up with everything zero, published as 0.
    void reset() noexcept;

    void requestBand (double lo, double hi) noexcept;
    void requestReset() noexcept;

    // Applies the band and reset asked for since the last sub-block.
    void startSubBlock() noexcept;
    // The sub-block's mono signals: the amp and the DI as they came in (for the same-signal
    // flag), the DI delayed and the amp corrected (for the correlation and its alarm).
    void measure (const float* amp, const float* di, const float* delayedDi, const float* correctedAmp, int n) noexcept;
    // The sums before and after the correction into the rings and the level trackers.
    void publishSums (const float* before, const float* after, int n) noexcept;

    // The readings the editor's views poll (see EditorConnection).
    float correlationReading() const noexcept { return correlation.load (std::memory_order_relaxed); }
    const std::atomic<float>& phaseAlarmReading() const noexcept { return phaseAlarm; } // the lamp holds the atomic
    float sameSignalReading() const noexcept { return sameSignal.load(); }
    float rawMixLevelDb() const noexcept { return levelBefore.rmsDb.load (std::memory_order_relaxed); }
    float outMixLevelDb() const noexcept { return levelAfter.rmsDb.load (std::memory_order_relaxed); }
    const SpectrumRing& rawMixRing() const noexcept { return sumRingBefore; }
    const SpectrumRing& outMixRing() const noexcept { return sumRingAfter; }
    std::uint64_t rawMixWritten() const noexcept { return sumBeforeCount.load (std::memory_order_acquire); }
    std::uint64_t outMixWritten() const noexcept { return sumAfterCount.load (std::memory_order_acquire); }

    // Whether a retune or a reset waits for the audio thread's next sub-block.
    bool bandRequested() const noexcept { return meterBandRequested.load(); }
    bool resetRequested() const noexcept { return meterResetRequested.load(); }

    // Inspection (see the thread contract).
    struct Accumulators
    {
        double varDi, varAmp, covDiAmp, corrMean;
        double diffPower, diPower, bandDiPower;
        int corrCount, dropRun, recoverRun;
        bool alarmOn;
        double meanSquareBefore, meanSquareAfter; // of the level trackers
    };
    Accumulators accumulators() const noexcept;
    double rate() const noexcept { return meterRate; }
    // 0: DI high-pass, 1: DI low-pass, 2: amp high-pass, 3: amp low-pass
    const colvane::Biquad& bandFilter (int k) const noexcept { return bandFilters[static_cast<std::size_t> (k)]; }

private:
    void tuneBand (double lo, double hi) noexcept;

    // correlation meter
    std::atomic<float> correlation { 0.0f }, phaseAlarm { 0.0f }, sameSignal { 0.0f };
    double meterRate = 48000.0;
    double corrSmoothing = 0.0, alarmSmoothing = 0.0, sameSmoothing = 0.0, diLevelSmoothing = 0.0;
    std::array<colvane::Biquad, 4> bandFilters; // DI high-pass, DI low-pass, amp high-pass, amp low-pass
    double varDi = 0.0, varAmp = 0.0, covDiAmp = 0.0, corrMean = 0.0;
    double diffPower = 0.0, diPower = 0.0, bandDiPower = 0.0;
    int corrCount = 0, dropRun = 0, recoverRun = 0;
    bool alarmOn = false;

    // band and reset asked for, applied by startSubBlock
    std::atomic<double> requestedBandLo { 25.0 }, requestedBandHi { 300.0 };
    std::atomic<bool> meterBandRequested { false }, meterResetRequested { false };

    // spectrum rings: sample k of each lives at k & (ringSize - 1)
    SpectrumRing sumRingBefore;
    std::atomic<std::uint64_t> sumBeforeCount { 0 };
    SpectrumRing sumRingAfter;
    std::atomic<std::uint64_t> sumAfterCount { 0 };

    LevelTracker levelBefore, levelAfter;
};
