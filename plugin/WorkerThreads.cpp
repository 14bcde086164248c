#include "WorkerThreads.h"

ColvaneProcessor::Analyser::Analyser (ColvaneProcessor& processor) : juce::Thread ("Colvane analysis"), owner (processor) {}

void ColvaneProcessor::Analyser::run() {}

ColvaneProcessor::MapAnalyser::MapAnalyser (ColvaneProcessor& processor) : juce::Thread ("Colvane song map"), owner (processor) {}

void ColvaneProcessor::MapAnalyser::run() {}

ColvaneProcessor::Tracker::Tracker (ColvaneProcessor& processor) : juce::Thread ("Colvane tracker"), owner (processor) {}

void ColvaneProcessor::Tracker::run()
{
    // The destructor's notify() releases the wait at once, so shutdown never waits 1.5 s.
    while (! threadShouldExit())
    {
        wait (1500);
    }
}
