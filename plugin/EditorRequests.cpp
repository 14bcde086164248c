// The editor's requests: they combine the parameters, the corrector set-up in force and
// the published results with the takes (message thread).

#include "PluginProcessor.h"

#include "ParameterLayout.h"

#include <cmath>
#include <string>

using colvane::LearnState;
using colvane::MapState;

namespace
{
const char* const noDiForLearn = "No DI on the side-chain: route the DI track to Colvane's side-chain input, then press LEARN while the song plays.";
const char* const noDiForMap = "No DI on the side-chain: route the DI track to Colvane's side-chain input, press MAP, then play the whole song.";

// The length the song map itself needs, in whole seconds.
std::string tooShortForMap()
{
    const auto seconds = static_cast<int> (std::ceil (colvane::mapShortestSec (colvane::MapSettings {})));
    return "Too short for a song analysis: press MAP, then play at least " + std::to_string (seconds)
           + " seconds with both tracks.";
}
} // namespace

ColvaneProcessor::Request ColvaneProcessor::requestLearn()
{
    if (takes.learnTakeState() != LearnState::idle || coordinator.learnAnalysis() != nullptr)
        return Request::busy;

    if (! diConnected())
    {
        auto refusal = std::make_shared<colvane::AnalysisResult>();
        refusal->message = noDiForLearn;
        results.publishResult (std::move (refusal));
        return Request::refused;
    }

    // The set-up figures are written by a host's prepare on whatever thread it prepares
    // on: read together under the set-up lock, which the audio thread never takes. The
    // corrector's latency in force bounds the advance, not the parameter, which may still
    // be on its way to the coordinator.
    const auto inForce = setup.inForce();

    // Idle with no analysis thread: nothing else reads the settings now.
    coordinator.setLearnRequest (colvane::learnSettings (colvane::learnParametersOf (apvts), inForce));

    const auto* listenTime = apvts.getRawParameterValue (colvane::param::learnSec);
    const float seconds = listenTime != nullptr ? listenTime->load() : 0.0f;
    const auto length = static_cast<std::uint64_t> (static_cast<double> (seconds) * inForce.sampleRate);
    if (length == 0) // nothing to capture
        return Request::busy;
    return takes.beginLearnTake (static_cast<std::size_t> (length), inForce.sampleRate) ? Request::started : Request::later;
}

bool ColvaneProcessor::cancelLearn() { return takes.cancelLearnTake(); }

ColvaneProcessor::Request ColvaneProcessor::requestMap()
{
    if (takes.mapTakeState() != MapState::idle || coordinator.mapAnalysis() != nullptr)
        return Request::busy;

    if (! diConnected())
    {
        results.setMapStatus (noDiForMap);
        return Request::refused;
    }

    if (! takes.beginMapTake())
        return Request::later;
    results.setMapStatus ({});
    return Request::started;
}

ColvaneProcessor::MapStop ColvaneProcessor::stopMap()
{
    const auto stop = takes.stopMapTake();
    if (stop == MapStop::discarded)
        results.setMapStatus (tooShortForMap());
    else if (stop == MapStop::recorded)
    {
        coordinator.triggerAsyncUpdate();
    }
    return stop;
}
