#include "WorkerThreads.h"

#include "Analyse.h"
#include "MidDelay.h"

#include <cstring>

ColvaneProcessor::Analyser::Analyser (ColvaneProcessor& processor, std::vector<float> ampCapture,
                                      std::vector<float> diCapture, const colvane::AnalysisSettings& requestSettings)
    : juce::Thread ("Colvane analysis"),
      owner (processor),
      amp (std::move (ampCapture)),
      di (std::move (diCapture)),
      settings (requestSettings)
{
}

void ColvaneProcessor::Analyser::run()
{
    auto record = std::make_shared<const colvane::AnalysisResult> (
        colvane::analyse (amp.data(), di.data(), std::min (amp.size(), di.size()), settings));
    owner.results.publishAnalysed (record);
    published = record;
    owner.learnResultReady.exchange (true);
    owner.triggerAsyncUpdate();
}

ColvaneProcessor::MapAnalyser::MapAnalyser (ColvaneProcessor& processor, std::vector<float> ampRecording,
                                            std::vector<float> diRecording, double recordingRate,
                                            const colvane::MapSettings& requestSettings)
    : juce::Thread ("Colvane song map"),
      owner (processor),
      amp (std::move (ampRecording)),
      di (std::move (diRecording)),
      rate (recordingRate),
      settings (requestSettings)
{
}

void ColvaneProcessor::MapAnalyser::run()
{
    auto map = colvane::analyseMap (amp.data(), di.data(), std::min (amp.size(), di.size()), rate, settings);
    if (map.valid)
        owner.results.publishMap (std::make_shared<const colvane::AlignmentMap> (std::move (map)));
    else
        owner.results.setMapStatus (juce::String::fromUTF8 (map.message.c_str()));
    owner.mapResultReady.exchange (true);
    owner.triggerAsyncUpdate();
}

ColvaneProcessor::Tracker::Tracker (ColvaneProcessor& processor) : juce::Thread ("Colvane tracker"), owner (processor) {}

void ColvaneProcessor::Tracker::run()
{
    int lastGeneration = -1;
    std::uint64_t lastCount = 0;
    bool haveReference = false;
    double referenceMs = 0.0;
    int referenceSign = 1;
    double smoothedMs = 0.0;
    std::vector<float> ampWindow, diWindow;

    auto* trackParam = owner.apvts.getRawParameterValue (colvane::param::track);
    auto* modeParam = owner.apvts.getRawParameterValue (colvane::param::corrMode);
    auto* coherenceParam = owner.apvts.getRawParameterValue (colvane::param::coherence);

    for (;;)
    {
        // The destructor's notify() releases the wait at once, so shutdown never waits 1.5 s.
        if (threadShouldExit())
            return;
        wait (1500);
        if (threadShouldExit())
            return;

        if (trackParam->load() < 0.5f || colvane::choiceOf<colvane::CorrectionMode> (modeParam->load()) == colvane::CorrectionMode::fine)
            continue;

        const int generation = owner.trackGeneration.load();
        if (generation != lastGeneration)
        {
            lastCount = 0;
            smoothedMs = 0.0;
            haveReference = false;
            lastGeneration = generation;
        }

        const double rate = owner.trackRate.load();
        const auto windowLength = static_cast<std::size_t> (8.0 * rate);
        const auto count = owner.trackWriteCount.load (std::memory_order_acquire);
        if (count < lastCount)
            lastCount = 0;
        if (windowLength == 0 || count < windowLength || count < lastCount + static_cast<std::uint64_t> (rate))
            continue;

        // Allocated before the spin lock, which is held only for the copy.
        ampWindow.assign (windowLength, 0.0f);
        diWindow.assign (windowLength, 0.0f);
        // A host's prepare swaps the rings under the lock: their size is only ours inside it.
        std::size_t size = 0;
        {
            const juce::SpinLock::ScopedLockType lock (owner.trackLock);
            size = owner.trackRingAmp.size();
            if (size < windowLength || owner.trackRingDi.size() != size)
                continue;
            // The newest L samples: one or two contiguous segments of the ring.
            const auto start = static_cast<std::size_t> ((count - windowLength) % size);
            const auto first = std::min (windowLength, size - start);
            std::memcpy (ampWindow.data(), owner.trackRingAmp.data() + start, first * sizeof (float));
            std::memcpy (diWindow.data(), owner.trackRingDi.data() + start, first * sizeof (float));
            std::memcpy (ampWindow.data() + first, owner.trackRingAmp.data(), (windowLength - first) * sizeof (float));
            std::memcpy (diWindow.data() + first, owner.trackRingDi.data(), (windowLength - first) * sizeof (float));
        }
        // A ring restarted during the copy (a jump or a drift reset) may have been written
        // over the window: that window is not the music it claims to be.
        const auto countAfter = owner.trackWriteCount.load (std::memory_order_acquire);
        if (countAfter < count || owner.trackGeneration.load() != generation
            || countAfter - count > static_cast<std::uint64_t> (size - windowLength))
        {
            lastCount = 0;
            continue;
        }

        const double coherence = coherenceParam->load();
        const auto estimate = haveReference
                                  ? colvane::estimateMidDelay (ampWindow.data(), diWindow.data(), windowLength, rate,
                                                               coherence, 1.5, referenceMs + smoothedMs, referenceSign)
                                  : colvane::estimateMidDelay (ampWindow.data(), diWindow.data(), windowLength, rate,
                                                               coherence, 20.0, 0.0, 0);
        if (estimate.known)
        {
            if (! haveReference)
            {
                referenceMs = estimate.delayMs;
                referenceSign = estimate.inverted ? -1 : 1;
            }
            const double change = std::clamp (estimate.delayMs - referenceMs, -3.0, 3.0);
            smoothedMs += (change - smoothedMs) * 0.22;
            // A restart while this pass ran puts the offset back to 0: a value from the old
            // generation must not land on top of the new correction, whichever came first.
            if (owner.trackGeneration.load() == generation)
            {
                owner.trackOffsetMs.exchange (static_cast<float> (smoothedMs));
                if (owner.trackGeneration.load() != generation)
                    owner.trackOffsetMs.exchange (0.0f);
            }
            haveReference = true;
        }
        lastCount = count;
        owner.trackerPasses.fetch_add (1);
    }
}
