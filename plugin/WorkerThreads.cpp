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
    auto result = colvane::analyse (amp.data(), di.data(), std::min (amp.size(), di.size()), settings);
    const float mix = static_cast<float> (std::clamp (result.matchMix, 1.0, 2.0));
    const float ampGain = static_cast<float> (std::clamp (result.matchAmp, 1.0, 4.0));
    auto record = std::make_shared<const colvane::AnalysisResult> (std::move (result));
    {
        const juce::ScopedLock lock (owner.resultLock);
        owner.currentResult = record;
    }
    published = record;
    owner.matchMixGain.store (std::isfinite (mix) ? mix : 1.0f);
    owner.matchAmpGain.store (std::isfinite (ampGain) ? ampGain : 1.0f);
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
    {
        const juce::ScopedLock lock (owner.mapLock);
        if (map.valid)
            owner.currentMap = std::make_shared<const colvane::AlignmentMap> (std::move (map));
        else
            owner.mapMessage = juce::String::fromUTF8 (map.message.c_str());
    }
    owner.mapResultReady.exchange (true);
    owner.triggerAsyncUpdate();
}
