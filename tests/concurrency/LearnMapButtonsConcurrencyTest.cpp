#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "ScriptedHost.h"

#include <gtest/gtest.h>

#include <random>

using namespace colvane::test;

namespace
{
// The button's click handler, as a click runs it.
void press (juce::Button& b) { b.onClick(); }
} // namespace

// The LEARN and MAP buttons pressed through their cycles (start, cancel, restart; start,
// too-short stop, restart at once) while the audio thread plays into the takes. Run under
// ThreadSanitizer and AddressSanitizer: the arrays change hands only when no sub-block can
// still write into them. LEARN is pressed hundreds of times; MAP a few, since each
// start sizes a 600-second recording, which costs seconds under ThreadSanitizer (the
// takes' own concurrency test runs hundreds of small MAP takes).
TEST (LearnMapButtonsConcurrency, StartCancelRestartAgainstAPlayingAudioThread)
{
    ColvaneProcessor p;
    ScriptedHost host (p, 1024);
    ASSERT_TRUE (host.setLayout (ChannelSet::stereo(), ChannelSet::stereo()));
    p.apvts.getParameter ("learnsec")->setValueNotifyingHost (0.0f); // 2 s: some captures fill
    host.prepare (48000.0);
    ColvaneEditor editor (p);

    AudioThread audio (host, 256);
    audio.fill = noiseFill (3);
    audio.startThread();

    std::mt19937 rng (99);
    std::uniform_int_distribution<int> dice (0, 9);
    int learnStarts = 0, learnCancels = 0, mapStarts = 0, mapStartsDeferred = 0, mapDiscards = 0;
    for (int round = 0; round < 400; ++round)
    {
        const int learn = p.learnState.load();
        if (learn != 2 && dice (rng) < 6)
        {
            press (editor.learnButton);
            if (learn == 0 && p.learnState.load() == 1)
                ++learnStarts;
            if (learn == 1 && p.learnState.load() == 0)
                ++learnCancels;
        }
        // MAP: a start, two rounds later a stop (too short: discarded) and a restart at
        // once, two rounds later another discard; every 80 rounds.
        const int map = p.mapState.load();
        if (map != 2 && (round % 80 == 0 || round % 80 == 2 || round % 80 == 4))
        {
            press (editor.mapButton);
            if (map == 0 && p.mapState.load() == 1)
                ++mapStarts;
            if (map == 1 && p.mapState.load() == 0)
            {
                ++mapDiscards;
                // again at once: the new arrays must wait for the sub-block that may still
                // be writing into the old ones (the editor's timer retries the start)
                if (round % 80 == 2)
                {
                    press (editor.mapButton);
                    ++(p.mapState.load() == 1 ? mapStarts : mapStartsDeferred);
                }
            }
        }
        // The coordinator takes finished captures (and starts analyses); the timer retries
        // presses that found the old arrays still in use.
        p.pollCoordinator();
        editor.timerCallback();
        if (dice (rng) == 0)
            juce::Thread::sleep (1);
    }
    audio.signalThreadShouldExit();
    audio.waitForThreadToExit (5000);
    for (int i = 0; i < 2000 && (p.learnState.load() == 2 || p.mapState.load() == 2 || p.analyser || p.mapAnalyser); ++i)
    {
        juce::Thread::sleep (5);
        p.pollCoordinator();
    }

    std::cout << "[ figures  ] LEARN starts " << learnStarts << ", cancels " << learnCancels << "; MAP starts " << mapStarts
              << " (and " << mapStartsDeferred << " deferred), discards " << mapDiscards << "; audio blocks " << audio.blocksDone.load() << "\n";
    EXPECT_GT (learnStarts, 50);
    EXPECT_GT (learnCancels, 20);
    EXPECT_GE (mapStarts + mapStartsDeferred, 8);
    EXPECT_GE (mapDiscards, 8);
}
