// The LEARN capture and the song-map recording: what the audio thread writes in each
// sub-block, and how the arrays change hands with the message side.

#include "Takes.h"

#include <algorithm>
#include <cmath>

using colvane::LearnState;
using colvane::MapState;

Takes::Abandoned Takes::prepare (double newSampleRate, int maxBlock)
{
    Abandoned abandoned;
    // Only a change of rate abandons a take. Preparing again at the same rate leaves every take as
    // it is.
    if (newSampleRate != sampleRate.load())
    {
        auto listening = LearnState::listening;
        // The exchange succeeds only from listening, so a take that is idle or already analysing
        // is left alone, and abandoned.learn is true only for a take actually cut off.
        abandoned.learn = learnState.compare_exchange_strong (listening, LearnState::idle);
        auto recording = MapState::recording;
        abandoned.map = mapState.compare_exchange_strong (recording, MapState::idle);
    }
    // The rate is stored after the comparison, so the comparison always sees the old rate.
    sampleRate.store (newSampleRate);

    // Both decimators get the same rate, so one sub-block gives the same number of samples from
    // amp and from di.
    for (auto* d : { &mapDecimAmp, &mapDecimDi })
        d->prepare (newSampleRate);
    // A new recording records at this rate. mapRate changes only when the audio thread opens a
    // take, so a recording already in hand keeps its own rate.
    decimatedRateNow = mapDecimAmp.rate;
    // The scratch holds one sub-block of maxBlock samples after decimation, plus 8 spare. For
    // example, maxBlock 512 with factor 4 gives 136.
    decimScratchAmp.assign (static_cast<std::size_t> (maxBlock / mapDecimAmp.factor + 8), 0.0f);
    decimScratchDi.assign (decimScratchAmp.size(), 0.0f);
    return abandoned;
}

bool Takes::prepared() const noexcept { return ! decimScratchAmp.empty() && ! decimScratchDi.empty(); }

void Takes::write (int start, int n, const SubBlockTransport& transport, const float* amp, const float* di) noexcept
{
    // The count is odd from before the states are read until after the last array write. A mark
    // taken on the message side after a state change therefore stays unpassed while this sub-block
    // runs.
    audioFence.enter();
    captureLearn (start, n, transport, amp, di);
    recordMap (start, n, transport, amp, di);
    audioFence.leave();
}

//==============================================================================
// Message side

bool Takes::beginLearnTake (std::size_t length, double rate)
{
    // passed (captureReleasedAt) holds back a new take while a sub-block may still be writing into
    // a cancelled one. A take of length 0 is refused.
    if (learnState.load() != LearnState::idle || ! audioFence.passed (captureReleasedAt) || length == 0)
        return false;
    // Allocated and zeroed here, outside any lock: the audio thread never waits for it.
    std::vector<float> amp (length, 0.0f), di (length, 0.0f);
    // The previous take's arrays end up in the locals and are freed when the function returns.
    captureAmp.swap (amp);
    captureDi.swap (di);
    captureDiscarded = false;
    captureLength = length;
    captureRate = rate;
    capturePos.store (0);
    learnProgress.store (0.0f);
    // The state is stored last, so a sub-block that sees listening also sees the new arrays, the
    // length and the zeroed position.
    learnState.store (LearnState::listening);
    return true;
}

bool Takes::cancelLearnTake()
{
    auto listening = LearnState::listening;
    if (! learnState.compare_exchange_strong (listening, LearnState::idle))
        return false;
    // The mark comes after the state change, so it covers any sub-block that read listening.
    captureReleasedAt = audioFence.mark();
    captureDiscarded = true;
    // If no sub-block is inside the fence, the arrays go now; otherwise a later poll frees them.
    freeDiscardedTakes();
    return true;
}

bool Takes::beginMapTake (std::size_t capacity)
{
    if (mapState.load() != MapState::idle || ! audioFence.passed (mapReleasedAt))
        return false;
    // A capacity of 0 means the longest map time at the current decimated rate.
    if (capacity == 0)
        capacity = static_cast<std::size_t> (colvane::kLongestMapSec * decimatedRateNow);
    std::vector<float> amp (capacity, 0.0f), di (capacity, 0.0f);
    mapAmp.swap (amp);
    mapDi.swap (di);
    mapDiscarded = false;
    mapCapacity = capacity;
    mapCount.store (0);
    startKnown.store (false);
    mapState.store (MapState::recording);
    return true;
}

Takes::MapStop Takes::stopMapTake()
{
    auto recording = MapState::recording;
    // The shortest length is measured with default settings, in samples at the current decimated
    // rate. If the audio thread has already moved the take to recorded, the exchange below fails
    // and notRecording is returned, whatever the count.
    if (mapCount.load() < static_cast<std::size_t> (colvane::mapShortestSec (colvane::MapSettings {}) * decimatedRateNow))
    {
        if (! mapState.compare_exchange_strong (recording, MapState::idle))
            return MapStop::notRecording;
        // The arrays go as soon as the audio thread has left them (now or at a later poll).
        mapReleasedAt = audioFence.mark();
        mapDiscarded = true;
        freeDiscardedTakes();
        return MapStop::discarded;
    }
    // A take long enough stays in recorded with its arrays, for takeFinishedRecording to move out.
    if (! mapState.compare_exchange_strong (recording, MapState::recorded))
        return MapStop::notRecording;
    return MapStop::recorded;
}

void Takes::freeDiscardedTakes()
{
    // Never waits: a sub-block still writing into a discarded take is left to finish, and the
    // next poll frees the arrays. Swapped out, so the memory really goes.
    if (captureDiscarded && learnState.load() == LearnState::idle && audioFence.passed (captureReleasedAt))
    {
        // Swapping with an empty vector releases the capacity, which clear would keep.
        std::vector<float>().swap (captureAmp);
        std::vector<float>().swap (captureDi);
        captureDiscarded = false;
    }
    if (mapDiscarded && mapState.load() == MapState::idle && audioFence.passed (mapReleasedAt))
    {
        std::vector<float>().swap (mapAmp);
        std::vector<float>().swap (mapDi);
        mapDiscarded = false;
    }
}

// The take returns to idle from whatever state it is in.
void Takes::finishLearnTake() { learnState.exchange (LearnState::idle); }

void Takes::finishMapTake() { mapState.exchange (MapState::idle); }

float Takes::learnTakeSeconds() const noexcept
{
    // A rate that is not positive or not finite gives 0. For example, 480000 samples at 48000
    // gives 10 s.
    return captureRate > 0.0 && std::isfinite (captureRate) ? static_cast<float> (static_cast<double> (captureLength) / captureRate) : 0.0f;
}

Takes::CaptureTimeline Takes::captureTimeline() const noexcept
{
    return { captureStartSec.load(), captureTimelineKnown.load(), captureTimelineValid.load() };
}

void Takes::forceCaptureTimeline (CaptureTimeline t) noexcept
{
    captureStartSec.store (t.startSec);
    captureTimelineKnown.store (t.known);
    captureTimelineValid.store (t.valid);
}

void Takes::restoreMapStart (colvane::state::MapStart start) noexcept
{
    startKnown.store (start.known);
    startSec.store (start.sec);
}

bool Takes::takeFinishedCapture (std::vector<float>& amp, std::vector<float>& di)
{
    if (learnState.load() != LearnState::analysing)
        return false;
    // The sub-block that filled the capture may not have left yet: mark once, pass later.
    if (captureFilledAt == noFenceMark)
        captureFilledAt = audioFence.mark();
    if (! audioFence.passed (captureFilledAt))
        return false;
    captureFilledAt = noFenceMark;
    // After the move, clear makes sure the member arrays are empty, whatever the moved-from
    // vectors hold.
    amp = std::move (captureAmp);
    di = std::move (captureDi);
    captureAmp.clear();
    captureDi.clear();
    return true;
}

bool Takes::takeFinishedRecording (std::vector<float>& amp, std::vector<float>& di, std::size_t& count)
{
    if (mapState.load() != MapState::recorded)
        return false;
    if (mapFilledAt == noFenceMark)
        mapFilledAt = audioFence.mark();
    if (! audioFence.passed (mapFilledAt))
        return false;
    mapFilledAt = noFenceMark;
    // The acquire pairs with recordMap's release store, so every counted sample is visible. The
    // min keeps the count within the array, for example after forceMapSamples.
    count = std::min (mapCount.load (std::memory_order_acquire), mapAmp.size());
    // The resize trims the unused tail of the capacity.
    mapAmp.resize (count);
    mapDi.resize (count);
    amp = std::move (mapAmp);
    di = std::move (mapDi);
    mapAmp.clear();
    mapDi.clear();
    return true;
}

//==============================================================================
// Audio side

void Takes::captureLearn (int start, int n, const SubBlockTransport& t, const float* amp, const float* di) noexcept
{
    // Capture pauses while the transport is stopped and continues when it plays.
    if (learnState.load() != LearnState::listening || ! t.playing)
        return;

    const auto pos = capturePos.load (std::memory_order_relaxed);
    const std::int64_t here = t.time + start;
    // The first sub-block of the take fixes where the capture starts on the timeline.
    if (pos == 0)
    {
        captureTimelineKnown.store (t.timeKnown);
        // For example, a host position of 96000 at 48000 gives 2 s.
        captureStartSec.store (t.timeKnown ? static_cast<double> (here) / sampleRate.load() : 0.0);
        captureTimelineValid.store (true);
        captureResumeAt = -1;
    }
    if (t.jumped)
        captureTimelineValid.store (false);
    // Jumps are not detected while the transport is stopped: a capture that resumes
    // somewhere else than where it paused has lost its place on the timeline too.
    if (t.timeKnown && captureResumeAt >= 0
        && std::abs (here - captureResumeAt) > std::max<std::int64_t> (64, t.hostBlockLength))
        captureTimelineValid.store (false);
    captureResumeAt = t.timeKnown ? here + n : -1;

    const auto room = captureLength - std::min (pos, captureLength);
    // k is bounded by n, by the samples still wanted and by the array's size, so the copy never
    // passes the end.
    const auto k = std::min (static_cast<std::size_t> (n), std::min (room, captureAmp.size() - std::min (pos, captureAmp.size())));
    std::copy (amp, amp + k, captureAmp.begin() + static_cast<std::ptrdiff_t> (pos));
    std::copy (di, di + k, captureDi.begin() + static_cast<std::ptrdiff_t> (pos));
    const auto newPos = pos + k;
    capturePos.store (newPos, std::memory_order_release);
    // max with 1 keeps the division away from a zero length.
    learnProgress.store (static_cast<float> (static_cast<double> (newPos) / static_cast<double> (std::max<std::size_t> (captureLength, 1))));
    // Only from listening: a cancel that won since this sub-block read the state keeps
    // the take cancelled, and nothing is analysed. The coordinator's poll finds it analysing.
    if (newPos >= captureLength)
    {
        auto listening = LearnState::listening;
        learnState.compare_exchange_strong (listening, LearnState::analysing);
    }
}

void Takes::recordMap (int start, int n, const SubBlockTransport& t, const float* amp, const float* di) noexcept
{
    if (mapState.load() != MapState::recording)
    {
        // Closing the take means the next recording resets the decimators.
        mapTakeOpen = false;
        return;
    }
    if (! mapTakeOpen)
    {
        // The decimators start each take without history from an earlier one. mapRate records the
        // rate this recording runs at.
        mapDecimAmp.reset();
        mapDecimDi.reset();
        mapRate.store (mapDecimAmp.rate);
        mapTakeOpen = true;
    }

    // The coordinator's poll finds it recorded; nothing is posted from here.
    auto endRecording = [this] {
        auto recording = MapState::recording;
        mapState.compare_exchange_strong (recording, MapState::recorded);
        mapTakeOpen = false;
    };

    const auto count = mapCount.load (std::memory_order_relaxed);
    // Before the first sample, a stopped or jumping transport just waits. After it, either one
    // ends the recording.
    if (t.playing && ! t.jumped)
    {
        const int ka = mapDecimAmp.process (amp, n, decimScratchAmp.data());
        const int kd = mapDecimDi.process (di, n, decimScratchDi.data());
        // Until the decimators give samples, each sub-block sets the start again.
        if (count == 0)
        {
            startKnown.store (t.timeKnown);
            startSec.store (t.timeKnown ? static_cast<double> (t.time + start) / sampleRate.load() : 0.0);
        }
        // The capacity in use is the smallest of mapCapacity and both arrays' sizes.
        const auto capacity = std::min (mapCapacity, std::min (mapAmp.size(), mapDi.size()));
        const auto k = std::min (static_cast<std::size_t> (std::min (ka, kd)), capacity - std::min (count, capacity));
        std::copy (decimScratchAmp.begin(), decimScratchAmp.begin() + static_cast<std::ptrdiff_t> (k), mapAmp.begin() + static_cast<std::ptrdiff_t> (count));
        std::copy (decimScratchDi.begin(), decimScratchDi.begin() + static_cast<std::ptrdiff_t> (k), mapDi.begin() + static_cast<std::ptrdiff_t> (count));
        // This release pairs with the acquire in takeFinishedRecording.
        mapCount.store (count + k, std::memory_order_release);
        // A full recording ends itself, and the state becomes recorded.
        if (count + k >= capacity)
            endRecording();
    }
    else if (count > 0)
    {
        // This is a stop or jump after samples were recorded.
        endRecording();
    }
}
