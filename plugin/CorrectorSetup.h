#pragma once

#include "LearnSettings.h"
#include "MonoDelay.h"
#include "PhaseCorrector.h"
#include "StateFields.h"
#include "SubBlockFence.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// The corrector and everything that prepares it: the set-up it runs at (rate, channels,
// latency choice, whether the host delays the side-chain), the kept fine FIR with its
// staging rule, the latency the host is told, the amp's alignment delay for the takes, rings
// and meters, and the mute that lets the message thread re-prepare it while audio runs.
//
// THREAD CONTRACT
// - Construction, setHostDelaysSideChain: while no other thread uses the part (the
//   processor's constructor; tests); the side-chain rule takes effect at the next prepare.
// - prepare: the host's prepare thread, which need not be the message thread, while no
//   block runs (the host's promise). It takes the set-up lock, so it may race the
//   coordinator's latency change and the readings below, never the audio thread.
// - beginLatencyChange, latencyChangeDue, completeLatencyChange, keepFir, dropFir: the
//   message thread (the coordinator); the mark they keep is that thread's alone.
// - restoreKeptFir: the host's state thread (any but the audio thread).
// - inForce, mainChannelCount, keptFir, idleFir: any thread but the audio thread (they lock).
// - BlockScope, channels, updateVoice, processSample, fineVoice, ampLate, alignAmp: the
//   audio thread, which never allocates, frees, locks or waits here (the corrector's FIR
//   hand-over is its one try-lock).
// - sampleRate, muted: any thread (atomics).
// The latency is told to the host with no lock held: a host may prepare again from inside
// the notification, on this thread or on one it waits for. Lock order: the processor's state
// lock (held by the restore and the result's save when they call in) before the set-up lock.
//
// A latency change before processing starts (no block since the host's prepare: a restore,
// a change made before the host plays) is made at once on the calling thread, so that the
// first block plays at the new latency:
//   caller:  early = true; m = mark; if no block seen and passed (m): prepare; early = false
//   audio:   BlockScope { enter; seen = true; muted = muted || early }
// A block whose enter comes before the mark has set "seen" or holds the mark odd, so the
// caller leaves the change to the message thread; one that enters after it reads "early" and
// keeps off the corrector for that block (a host that plays while it restores). Never both.
//
// A latency change while audio runs, without the framework's suspension (some wrappers
// play the dry input while suspended):
//   message:  beginLatencyChange(): mute, m = mark  ..polls..  latencyChangeDue() -> completeLatencyChange()
//   audio:    BlockScope { enter; muted = read once } -> muted ? silence : corrector -> leave
//   A block that read "not muted" entered before m, so the change waits until it has left.
class CorrectorSetup
{
public:
    using LatencyReporter = std::function<void (int samples)>;

    // reportLatency tells the host the corrector's latency in samples; it may be called on
    // any thread but the audio thread, and may prepare again from inside.
    explicit CorrectorSetup (LatencyReporter reportLatency);
    CorrectorSetup (const CorrectorSetup&) = delete;
    CorrectorSetup& operator= (const CorrectorSetup&) = delete;

    // Some hosts (Ardour) hand over the side-chain already delayed by the reported latency.
    // There the corrector gives the DI no delay of its own, and the mono amp that the takes,
    // rings and meters read is delayed by the latency instead, so everything compares the
    // amp with the DI it was played with.
    void setHostDelaysSideChain (bool delays) noexcept { hostDelaysSideChain = delays; }

    // Prepares the corrector for the rate, the main input's channel count (below 2 counts
    // as 1) and the latency choice, re-stages the kept FIR if it was designed for them and
    // tells the host the latency. `alongside` runs under the set-up lock once the corrector
    // is prepared: what a latency change resets under the same lock is set up there.
    void prepare (double rate, int inputChannels, colvane::LatencyChoice choice, const std::function<void()>& alongside = {});

    // The corrector a LEARN request is made for, read together.
    colvane::CorrectorInForce inForce() const;
    int mainChannelCount() const;
    double sampleRate() const noexcept { return rate.load(); }

    // Latency change (message thread). The callback is muted at once; once no block that may
    // still use the corrector is running, completeLatencyChange re-prepares it for `choice`,
    // runs `whileMuted` under the set-up lock, re-stages the kept FIR, unmutes and reports.
    void beginLatencyChange() noexcept;
    bool latencyChangeDue() const noexcept;
    void completeLatencyChange (colvane::LatencyChoice choice, const std::function<void()>& whileMuted = {});
    bool muted() const noexcept { return latencyMuted.load(); }

    // Whether a block has run since the host's last prepare (any thread).
    bool processingStarted() const noexcept { return blockSeen.load(); }
    // Any thread but the audio thread. While no block has run since the host's prepare, makes
    // the latency change for `choice` here and now (re-prepares, runs `whileMuted` under the
    // set-up lock, re-stages the kept FIR, reports) and returns true; otherwise changes
    // nothing and returns false, and the change is the message thread's (begin... above).
    bool changeLatencyBeforeProcessing (colvane::LatencyChoice choice, const std::function<void()>& whileMuted = {});

    // The kept fine FIR (message thread). keepFir stages it at once when it was designed for
    // the latency in force; otherwise it waits, kept, for that latency to return.
    void keepFir (std::vector<float> taps, int centre, double latencyMs);
    void dropFir();
    colvane::state::KeptFir keptFir() const;
    // A kept FIR that the corrector does not play (designed for another latency or rate):
    // the latency it was designed for and the one in force. Nothing while it plays or when
    // none is kept. Copies no taps, so a view may ask on every tick.
    struct IdleFir
    {
        double designedMs = 0.0, inForceMs = 0.0;
    };
    std::optional<IdleFir> idleFir() const;
    // The restore's FIR (none: nothing kept) for the latency choice the restored parameters
    // ask for. True when the corrector runs at another latency: the caller then posts the
    // latency change, after which the FIR is staged.
    bool restoreKeptFir (std::optional<colvane::state::KeptFir> fir, colvane::LatencyChoice choice);

    // Audio thread. Held for the whole callback; muted() is read once, after entering: a
    // block that saw it clear may use the corrector to its end.
    class [[nodiscard]] BlockScope
    {
    public:
        explicit BlockScope (CorrectorSetup& s) noexcept : fence (s.callbackFence)
        {
            fence.enter();
            isFirst = ! s.blockSeen.exchange (true);
            isMuted = s.latencyMuted.load() || s.earlyLatencyChange.load();
        }
        ~BlockScope() { fence.leave(); }
        BlockScope (const BlockScope&) = delete;
        BlockScope& operator= (const BlockScope&) = delete;
        bool muted() const noexcept { return isMuted; }
        // The first block since the host's prepare: nothing has sounded yet.
        bool first() const noexcept { return isFirst; }

    private:
        SubBlockFence& fence;
        bool isMuted = false;
        bool isFirst = false;
    };

    int channels() const noexcept { return corrector.channels; }
    void updateVoice (const colvane::Correction& wanted, std::uint32_t generation) noexcept
    {
        corrector.updateVoice (wanted, generation);
    }
    colvane::PhaseCorrector::Output processSample (float ampFirst, float ampSecond, float diFirst, float diSecond) noexcept
    {
        return corrector.processSample (ampFirst, ampSecond, diFirst, diSecond);
    }

    // The fine FIR the block must play (generation 0: none). The centre belongs to the
    // generation read or to a later one: it is stored before the generation is released.
    struct FineVoice
    {
        std::uint32_t generation = 0;
        int centre = 0;
    };
    FineVoice fineVoice() const noexcept
    {
        const auto g = fineGeneration.load (std::memory_order_acquire);
        return { g, g > 0 ? fineCentre.load() : 0 };
    }

    // The amp's delay for the takes, rings and meters: the latency when the host delays the
    // side-chain, else 0. Read once per block, then applied to each sub-block's mono amp.
    int ampLate() const noexcept { return sideChainLate.load(); }
    void alignAmp (float* monoAmp, int n, int late) noexcept { ampAlignment.process (monoAmp, n, late); }

private:
    void prepareCorrector();  // under setupLock
    void stageKeptFir();      // under setupLock
    void reportLatency();     // with no lock held

    LatencyReporter reporter;

    colvane::PhaseCorrector corrector;

    // Serialises what prepares the corrector or stages a FIR into it (the host's prepare,
    // the coordinator, the restore); never taken by the audio thread. The set-up figures
    // are written and read together under it.
    mutable std::mutex setupLock;
    std::atomic<double> rate { 48000.0 }; // also read lock-free, by the editor and the takes
    int mainChannels = 2;
    colvane::LatencyChoice latencyChoice = colvane::LatencyChoice::ms20;
    bool hostDelaysSideChain = false;

    // The latency of the corrector prepared last, stored under setupLock. Concurrent
    // reports collapse into one reporter that repeats until no newer figure arrived, so the
    // host ends on the last.
    std::atomic<int> latestLatency { 0 };
    std::atomic<int> latencyReports { 0 };

    std::atomic<int> sideChainLate { 0 }; // stored under setupLock with the corrector's preparation
    colvane::MonoDelay ampAlignment;      // audio thread, sized by prepare for the longest latency

    // The kept fine FIR, under setupLock; fineCentre and fineGeneration also reach the audio
    // thread (the centre first, the generation released after the staging).
    std::vector<float> fineTaps;
    std::atomic<int> fineCentre { 0 };
    double fineLatencyMs = 0.0;
    int fineCounter = 0; // the last generation handed to the corrector
    std::atomic<unsigned> fineGeneration { 0 };

    // While set, the callback outputs silence and keeps off the corrector and the meters.
    std::atomic<bool> latencyMuted { false };
    SubBlockFence callbackFence;
    std::uint64_t latencyMutedAt = 0; // message thread
    // A block has run since the host's prepare (set by the audio thread, cleared by prepare).
    std::atomic<bool> blockSeen { false };
    // While set, a block that starts keeps off the corrector: a change before processing
    // is being made on another thread.
    std::atomic<bool> earlyLatencyChange { false };
};
