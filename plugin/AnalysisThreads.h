#pragma once

#include "AnalysisRecords.h"
#include "AnalysisStop.h"
#include "Coordinator.h"
#include "MapAnalysis.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

// The coordinator's slow work, off the audio and message threads. Each thread runs one
// analysis on data handed over whole at construction, reports to the coordinator (which
// posts its update) and ends; the coordinator stops and deletes it on the message thread
// once it has taken the outcome. The song map is published by its thread; a LEARN result is
// handed over to the coordinator, which publishes it only once it knows whether it still
// applies to the settings in force (a result it refuses never reaches the screen or the
// level match). Each is also its analysis's stop: the thread's exit signal, which the
// analysis looks at once per frame, window or search step. An analysis stopped that way
// publishes and reports nothing.

// One LEARN analysis on a finished capture.
class Coordinator::Analyser : public juce::Thread,
                              public colvane::AnalysisStop
{
public:
    Analyser (Coordinator& coordinator, std::vector<float> ampCapture, std::vector<float> diCapture,
              const colvane::AnalysisSettings& requestSettings);
    void run() override;
    bool requested() const noexcept override { return threadShouldExit(); }

    // The record this analysis made. Written before the report; read once the thread has
    // stopped. A test's stand-in, never started, sets it itself.
    std::shared_ptr<const colvane::AnalysisResult> analysed() const { return record; }
    void standInFor (std::shared_ptr<const colvane::AnalysisResult> analysed) { record = std::move (analysed); }

private:
    Coordinator& owner;
    std::vector<float> amp;
    std::vector<float> di;
    colvane::AnalysisSettings settings;
    std::shared_ptr<const colvane::AnalysisResult> record;
};

// One song-map analysis on a finished recording.
class Coordinator::MapAnalyser : public juce::Thread,
                                 public colvane::AnalysisStop
{
public:
    MapAnalyser (Coordinator& coordinator, std::vector<float> ampRecording, std::vector<float> diRecording,
                 double recordingRate, const colvane::MapSettings& requestSettings);
    void run() override;
    bool requested() const noexcept override { return threadShouldExit(); }

    // The length of the recording it analyses.
    double seconds() const noexcept { return rate > 0.0 ? static_cast<double> (amp.size()) / rate : 0.0; }

private:
    Coordinator& owner;
    std::vector<float> amp;
    std::vector<float> di;
    double rate;
    colvane::MapSettings settings;
};
