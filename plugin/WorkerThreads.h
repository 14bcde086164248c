#pragma once

#include "MapAnalysis.h"
#include "PluginProcessor.h"

// The slow work of the plug-in, off the audio and message threads.

// One LEARN analysis on a finished capture, then it ends.
class ColvaneProcessor::Analyser : public juce::Thread
{
public:
    Analyser (ColvaneProcessor& processor, std::vector<float> ampCapture, std::vector<float> diCapture,
              const colvane::AnalysisSettings& requestSettings);
    void run() override;

    ColvaneProcessor& owner;
    std::vector<float> amp;
    std::vector<float> di;
    colvane::AnalysisSettings settings;

    // The record this analysis published: the coordinator applies this one, even if a
    // restore has replaced the published result since.
    std::shared_ptr<const colvane::AnalysisResult> published;
};

// One song-map analysis on a finished recording, then it ends.
class ColvaneProcessor::MapAnalyser : public juce::Thread
{
public:
    MapAnalyser (ColvaneProcessor& processor, std::vector<float> ampRecording, std::vector<float> diRecording,
                 double recordingRate, const colvane::MapSettings& requestSettings);
    void run() override;

    ColvaneProcessor& owner;
    std::vector<float> amp;
    std::vector<float> di;
    double rate;
    colvane::MapSettings settings;
};
