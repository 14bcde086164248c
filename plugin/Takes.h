#pragma once

#include "Decimator.h"
#include "EditorConnection.h"
#include "HostTimeline.h"
#include "StateFields.h"
#include "SubBlockFence.h"
#include "Vocabulary.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// The LEARN capture and the MAP recording: the arrays the audio thread writes the
// sub-block's mono amp and DI into, the states that hand them between the audio thread and
// the message side, the take's place on the host's timeline, and the sub-block fence that
// says when the audio thread has surely left an array.
//
//   audio:    write(): fence enter -> reads the states, appends to the arrays -> fence leave
//   message:  changes a state -> mark the fence -> ... -> passed? reuse, free or hand over
//   arrays:   [ begin: allocated here ] -> [ audio appends ] -> [ moved out / freed here ]
//
// THREAD CONTRACT
// - prepare: the host's prepare thread, only while no block runs: it prepares the
//   decimators and the scratch the audio thread uses, and abandons a take without a fence
//   mark, which is safe only because no sub-block can still be writing into it. It may
//   race the message side's calls: the states it abandons are atomics, it touches no array.
// - write: the audio thread only, n at most prepare's maxBlock; never allocates, frees,
//   locks or waits.
// - begin*, cancelLearnTake, stopMapTake, finish*, take*, freeDiscardedTakes: the message
//   thread only (the fence marks and the arrays' replacement are not shared with another
//   writer). They never wait for the audio thread: an array it may still write into is
//   left for a later call.
// - the readings of states, progress, counts, rates, timeline and map start: any thread
//   (atomics). learnTakeLength, learnTakeSeconds and mapTakeCapacity: the message thread,
//   which sets them.
// - restoreMapStart: any thread (a host restores state where it likes); the caller keeps
//   its own lock around it.
// - the arrays' views (capturedAmp...): observers on the message thread while no block runs.
class Takes
{
public:
    using MapStop = EditorConnection::MapStop;

    // Where the capture sits on the host's timeline: known when the host gave a position
    // at its start, valid while the transport has not jumped since.
    struct CaptureTimeline
    {
        double startSec = 0.0;
        bool known = false;
        bool valid = true;
    };

    // What the audio thread knows of the host's transport for one sub-block.
    using SubBlockTransport = BlockTransport;

    // A capture or recording sized for another rate would be analysed with the wrong time
    // scale: at a new rate a listening or recording take is abandoned, nothing is analysed.
    // Prepares the decimators and sizes the decimation scratch for sub-blocks of maxBlock.
    // Returns which takes it abandoned, for the caller to say so.
    struct Abandoned
    {
        bool learn = false, map = false;
    };
    Abandoned prepare (double sampleRate, int maxBlock);
    // Whether prepare has sized what write needs (a host may play before it prepares).
    bool prepared() const noexcept;

    // One sub-block of n samples starting at `start` in the host's block: the LEARN capture
    // and the MAP recording take what they need of amp and di (n samples each).
    void write (int start, int n, const SubBlockTransport& transport, const float* amp, const float* di) noexcept;

    // Starts a LEARN capture of `length` samples at `rate` (the rate the request was made
    // at): false (nothing changed) unless LEARN is idle and the arrays of the previous take
    // are out of the audio thread's reach.
    bool beginLearnTake (std::size_t length, double rate);
    // Listening -> idle; the arrays stay until the audio thread has surely left them.
    bool cancelLearnTake();
    // Starts a song-map recording (kLongestMapSec unless told otherwise), like beginLearnTake.
    bool beginMapTake (std::size_t capacity = 0);
    // MAP pressed while recording: a take shorter than the song map needs (10 s) is
    // discarded, otherwise it is left recorded for the coordinator to hand over for analysis.
    MapStop stopMapTake();
    // Moves a finished capture (state analysing) or recording (state recorded) out once the
    // audio thread has left it; false while it may still be writing.
    bool takeFinishedCapture (std::vector<float>& amp, std::vector<float>& di);
    bool takeFinishedRecording (std::vector<float>& amp, std::vector<float>& di, std::size_t& count);
    // The analysis of a take is over (its result applied or dropped): idle again.
    void finishLearnTake();
    void finishMapTake();
    // Discarded takes (a cancelled LEARN, a MAP stopped too short) give their arrays back
    // once the audio thread has surely left them.
    void freeDiscardedTakes();

    colvane::LearnState learnTakeState() const noexcept { return learnState.load(); }
    float learnTakeProgress() const noexcept { return learnProgress.load(); }
    std::size_t learnTakeLength() const noexcept { return captureLength; }
    std::size_t learnTakePosition() const noexcept { return capturePos.load(); }
    // The take's own length fixed when it began: the LISTEN TIME knob may have moved since.
    float learnTakeSeconds() const noexcept;
    CaptureTimeline captureTimeline() const noexcept;

    colvane::MapState mapTakeState() const noexcept { return mapState.load(); }
    std::size_t mapTakeSamples() const noexcept { return mapCount.load(); }
    std::size_t mapTakeCapacity() const noexcept { return mapCapacity; }
    double decimatedRate() const noexcept { return decimatedRateNow.load(); } // what a new recording records at
    double recordingRate() const noexcept { return mapRate.load(); }          // the rate of the recording in hand
    colvane::state::MapStart mapStart() const noexcept { return { startKnown.load(), startSec.load() }; }
    void restoreMapStart (colvane::state::MapStart start) noexcept;

    const std::vector<float>& capturedAmp() const noexcept { return captureAmp; }
    const std::vector<float>& capturedDi() const noexcept { return captureDi; }
    const std::vector<float>& recordedAmp() const noexcept { return mapAmp; }
    const std::vector<float>& recordedDi() const noexcept { return mapDi; }

    // The fence write() runs inside. A test holds it entered to stand for a sub-block that
    // is still running; the message side reads its marks.
    SubBlockFence& fence() noexcept { return audioFence; }

    // Stand-ins for the audio thread, for tests that need a take in a state (or a screen
    // showing one) that playing would take too long or could not reach exactly. Message
    // thread, no block running.
    void forceLearnState (colvane::LearnState s) noexcept { learnState.store (s); }
    void forceLearnProgress (float p) noexcept { learnProgress.store (p); }
    void forceMapState (colvane::MapState s) noexcept { mapState.store (s); }
    void forceMapSamples (std::size_t count) noexcept { mapCount.store (count); }
    void forceCaptureTimeline (CaptureTimeline t) noexcept;

private:
    void captureLearn (int start, int n, const SubBlockTransport& t, const float* amp, const float* di) noexcept;
    void recordMap (int start, int n, const SubBlockTransport& t, const float* amp, const float* di) noexcept;

    std::atomic<double> sampleRate { 48000.0 }; // read by the audio thread for the timeline

    // LEARN capture
    std::atomic<colvane::LearnState> learnState { colvane::LearnState::idle };
    std::atomic<float> learnProgress { 0.0f };
    std::vector<float> captureAmp, captureDi;
    std::atomic<std::size_t> capturePos { 0 };
    std::size_t captureLength = 0;
    double captureRate = 0.0; // message thread: the rate of the request that began the take

    // LEARN timeline
    std::atomic<double> captureStartSec { 0.0 };
    std::atomic<bool> captureTimelineKnown { false };
    std::atomic<bool> captureTimelineValid { true };
    std::int64_t captureResumeAt = -1; // audio thread: host position where a paused capture continues

    // song-map recording
    std::atomic<colvane::MapState> mapState { colvane::MapState::idle };
    std::atomic<std::size_t> mapCount { 0 };
    std::vector<float> mapAmp, mapDi;
    std::size_t mapCapacity = 0;
    std::atomic<double> decimatedRateNow { 12000.0 };
    std::atomic<double> mapRate { 12000.0 }; // the rate of the recording in hand, whatever prepare set since
    std::atomic<double> startSec { 0.0 };
    std::atomic<bool> startKnown { false };
    bool mapTakeOpen = false; // audio thread

    // decimators and their scratch (audio thread; sized by prepare)
    colvane::Decimator mapDecimAmp, mapDecimDi;
    std::vector<float> decimScratchAmp, decimScratchDi;

    // Hand-over of the arrays (message side).
    SubBlockFence audioFence;
    std::uint64_t captureReleasedAt = 0, mapReleasedAt = 0;
    static constexpr std::uint64_t noFenceMark = ~std::uint64_t { 0 };
    std::uint64_t captureFilledAt = noFenceMark, mapFilledAt = noFenceMark;
    bool captureDiscarded = false, mapDiscarded = false;
};
