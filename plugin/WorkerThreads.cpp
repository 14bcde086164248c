/*
 * Runs a LEARN analysis or a song-map analysis on its own thread. Each thread takes its amp and DI
 * buffers by move when it is built, analyses them in run, and hands the outcome to the owner's
 * results. It then raises a ready flag and calls triggerAsyncUpdate, so the owner's async update
 * can pick the outcome up.
 */
#include "WorkerThreads.h"

#include "Analyse.h"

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
    // If the two captures differ in length, only their common prefix is analysed.
    auto record = std::make_shared<const colvane::AnalysisResult> (
        colvane::analyse (amp.data(), di.data(), std::min (amp.size(), di.size()), settings));
    owner.results.publishAnalysed (record);
    published = record;
    // The flag is set before the async update is triggered, so the callback finds it already
    // raised.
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
    // An invalid map publishes nothing; its message becomes the map status instead, and the ready
    // flag below is raised either way.
    if (map.valid)
        owner.results.publishMap (std::make_shared<const colvane::AlignmentMap> (std::move (map)));
    else
        owner.results.setMapStatus (juce::String::fromUTF8 (map.message.c_str()));
    owner.mapResultReady.exchange (true);
    owner.triggerAsyncUpdate();
}
