#pragma once

#include "Decimator.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// TRACK: follows a slow change of the amp's delay against the DI while the song plays.
// Owns the two 20 s rings of decimated amp and DI with their spin lock, write count and
// generation, the two decimators that feed them and their scratch, the offset the tracker
// publishes, the restart request, and the "Colvane tracker" thread that estimates from the
// last 8 s of the rings every 1.5 s.
//
// THREAD CONTRACT
// - prepare: the host's prepare thread, only while no block runs (the audio thread writes
//   the rings without the lock). It allocates first and swaps the rings in under the lock,
//   so a tracker copying its window never sees them resized.
// - start, stop: the owner's constructor and destructor. stop wakes the tracker, so a
//   shutdown never waits out its 1.5 s period, and waits with no bound for an estimate,
//   which sees the stop within a few frames; the destructor stops it too.
// - requestRestart: any thread (the parameter listener may run on the audio thread under
//   automation); it only raises a flag, which the next startBlock consumes.
// - startBlock (once per host block, before any feed) and feed (once per sub-block):
//   the audio thread only; they never allocate, free, lock or wait.
// - offsetMs and the readings: any thread (atomics). rings: off the audio thread (it
//   allocates and takes the spin lock); a consistent picture only while no block runs.
// - publishOffset: the tracker thread; a test may stand in for it.
//
// Rings hand-over, audio thread to tracker (L ring size, W = 8 s window, P the most one
// piece writes). Every sample is an atomic, stored and loaded relaxed: the tracker's copy
// may overlap writes (after a restart, or when it stalls for a lap), and then drops it.
//   audio:   c = writeCount; release fence; samples c .. c+k-1 at (c+i) mod L;
//            writeCount = c+k (release). A restart stores writeCount 0, then bumps restarts.
//   tracker: r = restarts; count = writeCount (acquire); copy [count-W, count) under the
//            lock; acquire fence; read both again: another restart, or more than L-W-P
//            new samples, voids the copy.
// The fences make the second reading cover the whole copy: a copied sample that a later
// piece wrote means the second reading sees at least the count that piece started from.
class TrackFollower
{
public:
    // The parameters the tracker reads, as their raw (denormalised) values; they must
    // outlive the part. Without all three the tracker never estimates.
    struct Parameters
    {
        const std::atomic<float>* track = nullptr;     // on above one half
        const std::atomic<float>* corrMode = nullptr;  // a CorrectionMode choice; Fine pauses
        const std::atomic<float>* coherence = nullptr; // the estimator's coherence floor
    };

    explicit TrackFollower (Parameters parameters);
    ~TrackFollower();
    TrackFollower (const TrackFollower&) = delete;
    TrackFollower& operator= (const TrackFollower&) = delete;

    // Decimators for the rate, rings of 20 s at the decimated rate (refilling from empty)
    // and a scratch for sub-blocks of up to maxBlock samples.
    void prepare (double sampleRate, int maxBlock);

    void start();
    void stop();

    // The rings refill from empty, the offset returns to 0 and the tracker takes a new
    // reference: after a change of TRACK or of the mode, a LEARN result, a restore.
    void requestRestart() noexcept;

    // Audio thread. Consumes a restart request; a jump of the host position refills the
    // rings from empty but keeps the reference and the offset.
    void startBlock (bool transportJumped) noexcept;
    // Audio thread. Decimates n samples of mono amp and DI into the rings, unless disabled
    // (TRACK off, the Fine mode, a stopped transport) or before prepare.
    void feed (const float* amp, const float* di, int n, bool enabled) noexcept;
    // The smoothed change of the delay since the reference (ms, amp later positive).
    float offsetMs() const noexcept;

    // Publishes an offset measured on the rings of `generation`; once a restart has moved
    // the generation on, the offset stays 0 whichever came first.
    void publishOffset (float ms, int generation) noexcept;

    // Readings for observers.
    bool restartPending() const noexcept;
    double rate() const noexcept;              // the decimated rate of the rings
    std::uint64_t writeCount() const noexcept; // samples written since the last restart
    int generation() const noexcept;
    std::uint64_t passes() const noexcept;     // estimates the tracker has attempted
    // How the tracker thread ended: a stop must wake it from its wait, not leave it to sit
    // out the rest of its 1.5 s period (a shutdown would wait that long).
    enum class TrackerEnd
    {
        running,     // not ended (or never started)
        outsideWait, // asked to stop between two waits
        woken,       // woken from its wait to stop
        satOut       // asked to stop during a wait that then ran its whole period
    };
    TrackerEnd trackerEnd() const noexcept;
    const juce::Thread& tracker() const noexcept;
    // A copy of both rings (see the thread contract).
    struct Rings
    {
        std::vector<float> amp, di;
    };
    Rings rings() const;

private:
    class Tracker;
    using Ring = std::vector<std::atomic<float>>;
    static_assert (std::atomic<float>::is_always_lock_free, "the audio thread's stores must not take a lock");

    void restartRings() noexcept;
    // n samples of the ring from start on, wrapping at its end; under trackLock.
    static void copyRing (const Ring& ring, std::size_t start, float* out, std::size_t n) noexcept;

    const Parameters parameters;

    // TRACK rings; their sizes and the piece bound change only under the lock
    mutable juce::SpinLock trackLock;
    Ring trackRingAmp, trackRingDi;
    std::size_t trackPiece = 0; // the most samples one piece of feed writes
    std::atomic<std::uint64_t> trackWriteCount { 0 };
    std::atomic<std::uint64_t> trackRestarts { 0 }; // every return of the count to 0
    std::atomic<int> trackGeneration { 0 };

    // decimators, audio thread only once prepared
    colvane::Decimator trackDecimAmp, trackDecimDi;
    std::vector<float> decimScratchAmp, decimScratchDi;
    int maxBlock = 0;

    // hand-over with the tracker
    std::atomic<bool> driftReset { false };
    std::atomic<float> trackOffsetMs { 0.0f };
    std::atomic<double> trackRate { 12000.0 };
    std::atomic<std::uint64_t> trackerPasses { 0 };
    std::atomic<TrackerEnd> trackerEndState { TrackerEnd::running };

    std::unique_ptr<Tracker> trackerThread;
};
