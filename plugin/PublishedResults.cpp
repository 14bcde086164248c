/*
 * Publishes the LEARN result and the song map as shared snapshots that are never changed once
 * published. Each sits behind its own lock: readers copy the pointer under it, and writers swap in
 * the new pointer and drop the old one before releasing it. publishAnalysed reads the level-match
 * gains from the record before handing it off, then stores them into the atomics the audio thread
 * reads without a lock.
 */
#include "PublishedResults.h"

#include <algorithm>
#include <cmath>

std::shared_ptr<const colvane::AnalysisResult> PublishedResults::learnResult() const
{
    const juce::ScopedLock lock (resultLock);
    return currentResult;
}

void PublishedResults::publishResult (std::shared_ptr<const colvane::AnalysisResult> result)
{
    const juce::ScopedLock lock (resultLock);
    currentResult.swap (result);
    result.reset(); // the previous result goes inside the lock, as the readers expect
}

void PublishedResults::publishAnalysed (std::shared_ptr<const colvane::AnalysisResult> result)
{
    // Read before the move empties `result`. A NaN passes std::clamp unchanged, which is why
    // isfinite is checked below; a matchMix of 2.7 becomes 2.0.
    const auto mix = result != nullptr ? static_cast<float> (std::clamp (result->matchMix, 1.0, 2.0)) : 1.0f;
    const auto amp = result != nullptr ? static_cast<float> (std::clamp (result->matchAmp, 1.0, 4.0)) : 1.0f;
    publishResult (std::move (result));
    // After the record: whoever is told of the result finds its gains in place.
    mixGain.store (std::isfinite (mix) ? mix : 1.0f);
    ampGain.store (std::isfinite (amp) ? amp : 1.0f);
}

std::shared_ptr<const colvane::AlignmentMap> PublishedResults::songMap() const
{
    const juce::ScopedLock lock (mapLock);
    return currentMap;
}

void PublishedResults::publishMap (std::shared_ptr<const colvane::AlignmentMap> map, const juce::String& newerStatus)
{
    const juce::ScopedLock lock (mapLock);
    currentMap.swap (map);
    // The default empty text clears any older status, so no message stands over a freshly
    // published map.
    mapMessage = newerStatus;
    map.reset();
}

juce::String PublishedResults::mapStatus() const
{
    const juce::ScopedLock lock (mapLock);
    return mapMessage;
}

void PublishedResults::setMapStatus (const juce::String& text)
{
    const juce::ScopedLock lock (mapLock);
    mapMessage = text;
}

std::optional<double> PublishedResults::mapDriftSlope() const
{
    const juce::ScopedLock lock (mapLock);
    // A map that is invalid, or whose drift is not real, gives no slope, and the drift rule then
    // has nothing to apply.
    if (currentMap != nullptr && currentMap->valid && currentMap->driftReal)
        return currentMap->slope;
    return std::nullopt;
}
