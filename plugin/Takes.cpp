// The LEARN capture, the song-map recording and the TRACK rings: what the audio thread
// writes in each sub-block, and how the arrays change hands with the message side.

#include "PluginProcessor.h"

#include "ParameterLayout.h"

using colvane::LearnState;
using colvane::MapState;

namespace
{
const char* const tooShortForMap = "Too short for a song analysis: press MAP, then play at least 8 seconds with both tracks.";
const char* const noDiForLearn = "No DI on the side-chain: route the DI track to Colvane's side-chain input, then press LEARN while the song plays.";
const char* const noDiForMap = "No DI on the side-chain: route the DI track to Colvane's side-chain input, press MAP, then play the whole song.";
} // namespace

//==============================================================================
// The editor's requests (message thread)

ColvaneProcessor::Request ColvaneProcessor::requestLearn()
{
    if (learnState.load() != LearnState::idle || analyser != nullptr)
        return Request::busy;

    if (! diConnected())
    {
        auto refusal = std::make_shared<colvane::AnalysisResult>();
        refusal->message = noDiForLearn;
        std::shared_ptr<const colvane::AnalysisResult> published (std::move (refusal));
        const juce::ScopedLock lock (resultLock);
        currentResult.swap (published);
        published.reset(); // the previous result goes inside the lock, as the readers expect
        return Request::refused;
    }

    // The set-up figures are written by a host's prepare on whatever thread it prepares
    // on: read together under the set-up lock, which the audio thread never takes. The
    // corrector's latency in force bounds the advance, not the parameter, which may still
    // be on its way to the coordinator.
    colvane::CorrectorInForce inForce;
    {
        const std::lock_guard<std::mutex> setup (setupLock);
        inForce = { sampleRate.load(), latencyChoice, corrector.baseDelay };
    }

    // Idle with no analysis thread: nothing else reads the settings now.
    analysisSettings = colvane::learnSettings (colvane::learnParametersOf (apvts), inForce);

    const auto* listenTime = apvts.getRawParameterValue (colvane::param::learnSec);
    const float seconds = listenTime != nullptr ? listenTime->load() : 0.0f;
    const auto length = static_cast<std::uint64_t> (static_cast<double> (seconds) * inForce.sampleRate);
    if (length == 0) // nothing to capture
        return Request::busy;
    return beginLearnTake (static_cast<std::size_t> (length)) ? Request::started : Request::later;
}

bool ColvaneProcessor::cancelLearn() { return cancelLearnTake(); }

ColvaneProcessor::Request ColvaneProcessor::requestMap()
{
    if (mapState.load() != MapState::idle || mapAnalyser != nullptr)
        return Request::busy;

    if (! diConnected())
    {
        const juce::ScopedLock lock (mapLock);
        mapMessage = noDiForMap;
        return Request::refused;
    }

    if (! beginMapTake())
        return Request::later;
    const juce::ScopedLock lock (mapLock);
    mapMessage.clear();
    return Request::started;
}

ColvaneProcessor::MapStop ColvaneProcessor::stopMap() { return stopMapTake(); }

//==============================================================================
// Message side

bool ColvaneProcessor::beginLearnTake (std::size_t length)
{
    if (learnState.load() != LearnState::idle || ! audioFence.passed (captureReleasedAt) || length == 0)
        return false;
    // Allocated and zeroed here, outside any lock: the audio thread never waits for it.
    std::vector<float> amp (length, 0.0f), di (length, 0.0f);
    captureAmp.swap (amp);
    captureDi.swap (di);
    captureDiscarded = false;
    captureLength = length;
    capturePos.store (0);
    learnProgress.store (0.0f);
    learnState.store (LearnState::listening);
    return true;
}

bool ColvaneProcessor::cancelLearnTake()
{
    auto listening = LearnState::listening;
    if (! learnState.compare_exchange_strong (listening, LearnState::idle))
        return false;
    captureReleasedAt = audioFence.mark();
    captureDiscarded = true;
    freeDiscardedTakes();
    return true;
}

bool ColvaneProcessor::beginMapTake (std::size_t capacity)
{
    if (mapState.load() != MapState::idle || ! audioFence.passed (mapReleasedAt))
        return false;
    if (capacity == 0)
        capacity = static_cast<std::size_t> (600.0 * decimatedRate);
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

ColvaneProcessor::MapStop ColvaneProcessor::stopMapTake()
{
    auto recording = MapState::recording;
    if (mapCount.load() < static_cast<std::size_t> (8.0 * decimatedRate))
    {
        if (! mapState.compare_exchange_strong (recording, MapState::idle))
            return MapStop::notRecording;
        // The arrays go as soon as the audio thread has left them (now or at a later poll).
        mapReleasedAt = audioFence.mark();
        mapDiscarded = true;
        freeDiscardedTakes();
        const juce::ScopedLock lock (mapLock);
        mapMessage = tooShortForMap;
        return MapStop::discarded;
    }
    if (! mapState.compare_exchange_strong (recording, MapState::recorded))
        return MapStop::notRecording;
    triggerAsyncUpdate();
    return MapStop::recorded;
}

void ColvaneProcessor::freeDiscardedTakes()
{
    // Never waits: a sub-block still writing into a discarded take is left to finish, and the
    // next poll frees the arrays. Swapped out, so the memory really goes.
    if (captureDiscarded && learnState.load() == LearnState::idle && audioFence.passed (captureReleasedAt))
    {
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

bool ColvaneProcessor::takeFinishedCapture (std::vector<float>& amp, std::vector<float>& di)
{
    if (learnState.load() != LearnState::analysing)
        return false;
    // The sub-block that filled the capture may not have left yet: mark once, pass later.
    if (captureFilledAt == noFenceMark)
        captureFilledAt = audioFence.mark();
    if (! audioFence.passed (captureFilledAt))
        return false;
    captureFilledAt = noFenceMark;
    amp = std::move (captureAmp);
    di = std::move (captureDi);
    captureAmp.clear();
    captureDi.clear();
    return true;
}

bool ColvaneProcessor::takeFinishedRecording (std::vector<float>& amp, std::vector<float>& di, std::size_t& count)
{
    if (mapState.load() != MapState::recorded)
        return false;
    if (mapFilledAt == noFenceMark)
        mapFilledAt = audioFence.mark();
    if (! audioFence.passed (mapFilledAt))
        return false;
    mapFilledAt = noFenceMark;
    count = std::min (mapCount.load (std::memory_order_acquire), mapAmp.size());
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

void ColvaneProcessor::captureLearn (int start, int n, const SubBlockTransport& t) noexcept
{
    if (learnState.load() != LearnState::listening || ! t.playing)
        return;

    const auto pos = capturePos.load (std::memory_order_relaxed);
    const std::int64_t here = t.time + start;
    if (pos == 0)
    {
        captureTimelineKnown.store (t.timeKnown);
        captureStartSec.store (t.timeKnown ? static_cast<double> (here) / sampleRate : 0.0);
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
    const auto k = std::min (static_cast<std::size_t> (n), std::min (room, captureAmp.size() - std::min (pos, captureAmp.size())));
    std::copy (ampMono.begin(), ampMono.begin() + static_cast<std::ptrdiff_t> (k), captureAmp.begin() + static_cast<std::ptrdiff_t> (pos));
    std::copy (diMono.begin(), diMono.begin() + static_cast<std::ptrdiff_t> (k), captureDi.begin() + static_cast<std::ptrdiff_t> (pos));
    const auto newPos = pos + k;
    capturePos.store (newPos, std::memory_order_release);
    learnProgress.store (static_cast<float> (static_cast<double> (newPos) / static_cast<double> (std::max<std::size_t> (captureLength, 1))));
    // Only from listening: a cancel that won since this sub-block read the state keeps
    // the take cancelled, and nothing is analysed. The coordinator's poll finds it analysing.
    if (newPos >= captureLength)
    {
        auto listening = LearnState::listening;
        learnState.compare_exchange_strong (listening, LearnState::analysing);
    }
}

void ColvaneProcessor::recordMap (int start, int n, const SubBlockTransport& t) noexcept
{
    if (mapState.load() != MapState::recording)
    {
        mapTakeOpen = false;
        return;
    }
    if (! mapTakeOpen)
    {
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
    if (t.playing && ! t.jumped)
    {
        const int ka = mapDecimAmp.process (ampMono.data(), n, decimScratchAmp.data());
        const int kd = mapDecimDi.process (diMono.data(), n, decimScratchDi.data());
        if (count == 0)
        {
            startKnown.store (t.timeKnown);
            startSec.store (t.timeKnown ? static_cast<double> (t.time + start) / sampleRate : 0.0);
        }
        const auto capacity = std::min (mapCapacity, std::min (mapAmp.size(), mapDi.size()));
        const auto k = std::min (static_cast<std::size_t> (std::min (ka, kd)), capacity - std::min (count, capacity));
        std::copy (decimScratchAmp.begin(), decimScratchAmp.begin() + static_cast<std::ptrdiff_t> (k), mapAmp.begin() + static_cast<std::ptrdiff_t> (count));
        std::copy (decimScratchDi.begin(), decimScratchDi.begin() + static_cast<std::ptrdiff_t> (k), mapDi.begin() + static_cast<std::ptrdiff_t> (count));
        mapCount.store (count + k, std::memory_order_release);
        if (count + k >= capacity)
            endRecording();
    }
    else if (count > 0)
    {
        endRecording();
    }
}
