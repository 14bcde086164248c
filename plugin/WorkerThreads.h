#pragma once

#include "PluginProcessor.h"

// The slow work of the plug-in, off the audio and message threads.

// One LEARN analysis on a finished capture, then it ends.
class ColvaneProcessor::Analyser : public juce::Thread
{
public:
    explicit Analyser (ColvaneProcessor& processor);
    void run() override;

    ColvaneProcessor& owner;
};

// One song-map analysis on a finished recording, then it ends.
class ColvaneProcessor::MapAnalyser : public juce::Thread
{
public:
    explicit MapAnalyser (ColvaneProcessor& processor);
    void run() override;

    ColvaneProcessor& owner;
};

// Lives as long as the processor and wakes every 1.5 s to follow a slow change of the delay.
class ColvaneProcessor::Tracker : public juce::Thread
{
public:
    explicit Tracker (ColvaneProcessor& processor);
    void run() override;

    ColvaneProcessor& owner;
};
