/*
 * Thread bodies of the two analyses: each runs on buffers moved in at construction, passes itself
 * as the stop so the analysis sees the thread's exit signal, and only a run not stopped stores or
 * publishes its outcome and reports to the coordinator.
 */
#include "AnalysisThreads.h"

#include "Analyse.h"
#include "PublishedResults.h"

Coordinator::Analyser::Analyser (Coordinator& coordinator, std::vector<float> ampCapture, std::vector<float> diCapture,
                                 const colvane::AnalysisSettings& requestSettings)
    : juce::Thread ("Colvane analysis"),
      owner (coordinator),
      amp (std::move (ampCapture)),
      di (std::move (diCapture)),
      settings (requestSettings)
{
}

void Coordinator::Analyser::run()
{
    // The shorter of the two lengths keeps the analysis inside both buffers when the amp and DI
    // captures differ.
    auto analysed = std::make_shared<const colvane::AnalysisResult> (
        colvane::analyse (amp.data(), di.data(), std::min (amp.size(), di.size()), settings, this));
    if (requested())
        return;
    // Stored before the report, so the coordinator, which waits for the thread to end before
    // calling analysed(), finds it set.
    record = std::move (analysed);
    owner.reportLearnAnalysed();
}

Coordinator::MapAnalyser::MapAnalyser (Coordinator& coordinator, std::vector<float> ampRecording,
                                       std::vector<float> diRecording, double recordingRate,
                                       const colvane::MapSettings& requestSettings)
    : juce::Thread ("Colvane song map"),
      owner (coordinator),
      amp (std::move (ampRecording)),
      di (std::move (diRecording)),
      rate (recordingRate),
      settings (requestSettings)
{
}

void Coordinator::MapAnalyser::run()
{
    auto map = colvane::analyseMap (amp.data(), di.data(), std::min (amp.size(), di.size()), rate, settings, this);
    if (requested())
        return;
    if (map.valid)
        owner.results.publishMap (std::make_shared<const colvane::AlignmentMap> (std::move (map)));
    else
        owner.results.setMapStatus (juce::String::fromUTF8 (map.message.c_str()));
    owner.reportMapAnalysed();
}
