#include "TrackFollower.h"

#include "MidDelay.h"
#include "Vocabulary.h"

#include <algorithm>

namespace
{
// The rings' fences (the hand-over in the header). ThreadSanitizer models no fence, and GCC
// says so at each one; the samples they order are atomics, which it never reports.
#if defined(__SANITIZE_THREAD__) && ! defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtsan"
#endif
template <std::memory_order order>
void ringFence() noexcept
{
    std::atomic_thread_fence (order);
}
#if defined(__SANITIZE_THREAD__) && ! defined(__clang__)
#pragma GCC diagnostic pop
#endif
} // namespace

// Lives as long as its follower and wakes every 1.5 s to estimate from the rings; its
// working state lives in the locals of run. It is also its estimate's stop, so a stop asked
// mid-estimate is seen within a few frames.
class TrackFollower::Tracker final : public juce::Thread,
                                     public colvane::AnalysisStop
{
public:
    explicit Tracker (TrackFollower& owner) : juce::Thread ("Colvane tracker"), follower (owner) {}
    void run() override;
    bool requested() const noexcept override { return threadShouldExit(); }

private:
    TrackFollower& follower;
};

void TrackFollower::Tracker::run()
{
    int lastGeneration = -1;
    std::uint64_t lastCount = 0;
    bool haveReference = false;
    double referenceMs = 0.0;
    int referenceSign = 1;
    double smoothedMs = 0.0;
    std::vector<float> ampWindow, diWindow;

    const auto* trackParam = follower.parameters.track;
    const auto* modeParam = follower.parameters.corrMode;
    const auto* coherenceParam = follower.parameters.coherence;
    if (trackParam == nullptr || modeParam == nullptr || coherenceParam == nullptr)
        return;

    for (;;)
    {
        // stop() wakes the wait at once, so shutdown never waits 1.5 s.
        if (threadShouldExit())
        {
            follower.trackerEndState.store (TrackerEnd::outsideWait);
            return;
        }
        const bool woken = wait (1500);
        if (threadShouldExit())
        {
            follower.trackerEndState.store (woken ? TrackerEnd::woken : TrackerEnd::satOut);
            return;
        }

        if (trackParam->load() < 0.5f || colvane::choiceOf<colvane::CorrectionMode> (modeParam->load()) == colvane::CorrectionMode::fine)
            continue;

        const int generation = follower.trackGeneration.load();
        if (generation != lastGeneration)
        {
            lastCount = 0;
            smoothedMs = 0.0;
            haveReference = false;
            lastGeneration = generation;
        }

        const double rate = follower.trackRate.load();
        const auto windowLength = static_cast<std::size_t> (8.0 * rate);
        // Restarts first: a count read after a restart was seen is one from after it.
        const auto restarts = follower.trackRestarts.load (std::memory_order_acquire);
        const auto count = follower.trackWriteCount.load (std::memory_order_acquire);
        if (count < lastCount)
            lastCount = 0;
        if (windowLength == 0 || count < windowLength || count < lastCount + static_cast<std::uint64_t> (rate))
            continue;

        // Allocated before the spin lock, which is held only for the copy.
        ampWindow.assign (windowLength, 0.0f);
        diWindow.assign (windowLength, 0.0f);
        // A host's prepare swaps the rings under the lock: their size is only ours inside it.
        std::size_t size = 0, piece = 0;
        {
            const juce::SpinLock::ScopedLockType lock (follower.trackLock);
            size = follower.trackRingAmp.size();
            if (size < windowLength || follower.trackRingDi.size() != size)
                continue;
            piece = follower.trackPiece;
            // The newest L samples.
            const auto start = static_cast<std::size_t> ((count - windowLength) % size);
            copyRing (follower.trackRingAmp, start, ampWindow.data(), windowLength);
            copyRing (follower.trackRingDi, start, diWindow.data(), windowLength);
        }
        // A ring restarted during the copy (a jump, a drift reset, a prepare), or written a
        // lap further, may have been written over the window: that window is not the music
        // it claims to be. The fence makes the readings below cover every sample copied.
        ringFence<std::memory_order_acquire>();
        const auto countAfter = follower.trackWriteCount.load (std::memory_order_relaxed);
        if (follower.trackRestarts.load (std::memory_order_relaxed) != restarts || countAfter < count
            || follower.trackGeneration.load() != generation || countAfter - count + piece > size - windowLength)
        {
            lastCount = 0;
            continue;
        }

        const double coherence = coherenceParam->load();
        const auto estimate = haveReference
                                  ? colvane::estimateMidDelay (ampWindow.data(), diWindow.data(), windowLength, rate,
                                                               coherence, 1.5, referenceMs + smoothedMs, referenceSign, this)
                                  : colvane::estimateMidDelay (ampWindow.data(), diWindow.data(), windowLength, rate,
                                                               coherence, 20.0, 0.0, 0, this);
        if (estimate.known)
        {
            if (! haveReference)
            {
                referenceMs = estimate.delayMs;
                referenceSign = estimate.inverted ? -1 : 1;
            }
            const double change = std::clamp (estimate.delayMs - referenceMs, -3.0, 3.0);
            smoothedMs += (change - smoothedMs) * 0.22;
            follower.publishOffset (static_cast<float> (smoothedMs), generation);
            haveReference = true;
        }
        lastCount = count;
        follower.trackerPasses.fetch_add (1);
    }
}

TrackFollower::TrackFollower (Parameters p) : parameters (p), trackerThread (std::make_unique<Tracker> (*this)) {}

TrackFollower::~TrackFollower() { stop(); }

void TrackFollower::prepare (double sampleRate, int maximumBlock)
{
    // Everything is allocated before anything changes, so a prepare that fails leaves the
    // decimators, their scratch and the rings as they were, and matched.
    colvane::Decimator prepared;
    prepared.prepare (sampleRate);
    const int block = std::max (maximumBlock, 1);
    std::vector<float> scratchAmp (static_cast<std::size_t> (block / prepared.factor + 8), 0.0f);
    std::vector<float> scratchDi (scratchAmp.size(), 0.0f);
    // Rings sized for another rate would be read with the wrong time scale; 20 s each, zeros.
    Ring ringAmp (static_cast<std::size_t> (20.0 * prepared.rate));
    Ring ringDi (ringAmp.size());

    trackDecimAmp = prepared;
    trackDecimDi = prepared;
    decimScratchAmp.swap (scratchAmp);
    decimScratchDi.swap (scratchDi);
    maxBlock = block;
    trackRate.store (prepared.rate);
    {
        const juce::SpinLock::ScopedLockType lock (trackLock);
        trackRingAmp.swap (ringAmp);
        trackRingDi.swap (ringDi);
        trackPiece = decimScratchAmp.size();
        restartRings();
    }
    // The old rings are freed here, outside the lock.
}

void TrackFollower::start() { trackerThread->startThread (juce::Thread::Priority::normal); }

void TrackFollower::stop()
{
    if (trackerThread == nullptr)
        return;
    trackerThread->signalThreadShouldExit();
    trackerThread->notify();
    // No bound: the framework's time-out ends in a kill that leaves the thread running on
    // the rings freed right after; the estimate sees the request within a few frames.
    trackerThread->waitForThreadToExit (-1);
}

void TrackFollower::requestRestart() noexcept { driftReset.exchange (true); }

void TrackFollower::startBlock (bool transportJumped) noexcept
{
    if (driftReset.exchange (false))
    {
        restartRings();
        trackGeneration.fetch_add (1);
        trackOffsetMs.store (0.0f);
    }
    else if (transportJumped)
    {
        restartRings();
    }
}

void TrackFollower::restartRings() noexcept
{
    // Bumped after the count: a tracker that sees this restart reads a count from after it.
    trackWriteCount.store (0);
    trackRestarts.fetch_add (1);
}

void TrackFollower::feed (const float* amp, const float* di, int n, bool enabled) noexcept
{
    const auto size = trackRingAmp.size();
    if (! enabled || size == 0 || trackRingDi.size() != size)
        return;
    // In pieces of at most the prepared block, which the scratch holds decimated.
    for (int done = 0; done < n;)
    {
        const int piece = std::min (n - done, maxBlock);
        const int ka = trackDecimAmp.process (amp + done, piece, decimScratchAmp.data());
        const int kd = trackDecimDi.process (di + done, piece, decimScratchDi.data());
        const auto k = static_cast<std::size_t> (std::min (ka, kd));
        const auto c = trackWriteCount.load (std::memory_order_relaxed);
        // The count c, and any restart before it, are ordered before these samples for a
        // tracker that copies one of them (the hand-over in the header).
        ringFence<std::memory_order_release>();
        auto at = static_cast<std::size_t> (c % size);
        for (std::size_t i = 0; i < k; ++i)
        {
            trackRingAmp[at].store (decimScratchAmp[i], std::memory_order_relaxed);
            trackRingDi[at].store (decimScratchDi[i], std::memory_order_relaxed);
            if (++at == size)
                at = 0;
        }
        trackWriteCount.store (c + k, std::memory_order_release);
        done += piece;
    }
}

float TrackFollower::offsetMs() const noexcept { return trackOffsetMs.load(); }

void TrackFollower::publishOffset (float ms, int generation) noexcept
{
    // A restart between the check and the store puts the offset back to 0: a value from the
    // old generation must not land on top of the new correction.
    if (trackGeneration.load() == generation)
    {
        trackOffsetMs.exchange (ms);
        if (trackGeneration.load() != generation)
            trackOffsetMs.exchange (0.0f);
    }
}

bool TrackFollower::restartPending() const noexcept { return driftReset.load(); }
double TrackFollower::rate() const noexcept { return trackRate.load(); }
std::uint64_t TrackFollower::writeCount() const noexcept { return trackWriteCount.load(); }
int TrackFollower::generation() const noexcept { return trackGeneration.load(); }
std::uint64_t TrackFollower::passes() const noexcept { return trackerPasses.load(); }
TrackFollower::TrackerEnd TrackFollower::trackerEnd() const noexcept { return trackerEndState.load(); }
const juce::Thread& TrackFollower::tracker() const noexcept { return *trackerThread; }

void TrackFollower::copyRing (const Ring& ring, std::size_t start, float* out, std::size_t n) noexcept
{
    for (std::size_t i = 0, at = start; i < n; ++i)
    {
        out[i] = ring[at].load (std::memory_order_relaxed);
        if (++at == ring.size())
            at = 0;
    }
}

TrackFollower::Rings TrackFollower::rings() const
{
    Rings copy;
    std::size_t ampSize = 0, diSize = 0;
    {
        const juce::SpinLock::ScopedLockType lock (trackLock);
        ampSize = trackRingAmp.size();
        diSize = trackRingDi.size();
    }
    // Sized outside the lock; a prepare in between shows as sizes that no longer match.
    for (;;)
    {
        copy.amp.assign (ampSize, 0.0f);
        copy.di.assign (diSize, 0.0f);
        const juce::SpinLock::ScopedLockType lock (trackLock);
        if (trackRingAmp.size() == ampSize && trackRingDi.size() == diSize)
        {
            copyRing (trackRingAmp, 0, copy.amp.data(), ampSize);
            copyRing (trackRingDi, 0, copy.di.data(), diSize);
            return copy;
        }
        ampSize = trackRingAmp.size();
        diSize = trackRingDi.size();
    }
}
