#include "HangBound.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "ProcessorKit.h"
#include "ScriptedHost.h"

#include <gtest/gtest.h>

#include <random>

using colvane::LearnState;
using colvane::MapState;

using namespace colvane::test;

namespace
{
// The button's click handler, as a click runs it.
void press (juce::Button& b) { b.onClick(); }
} // namespace

// The LEARN and MAP buttons pressed through their cycles (start, cancel, restart; start,
// too-short stop, restart at once) while the audio thread plays into the takes. Run under
// ThreadSanitizer and AddressSanitizer: the arrays change hands only when no sub-block can
// still write into them. LEARN is pressed until it has started 20 captures and cancelled 10;
// MAP until it has started and discarded 8 recordings, no more, since each start sizes a
// 600-second recording, which costs seconds under ThreadSanitizer (the takes' own
// concurrency test runs hundreds of small MAP takes).
TEST (LearnMapButtonsConcurrency, StartCancelRestartAgainstAPlayingAudioThread)
{
    ColvaneProcessor p;
    auto& takes = ProcessorProbe::takes (p);
    ScriptedHost host (p, 1024);
    ASSERT_TRUE (host.setLayout (ChannelSet::stereo(), ChannelSet::stereo()));
    p.parameterTree().getParameter (param::learnSec)->setValueNotifyingHost (0.0f); // 2 s: some captures fill
    host.prepare (48000.0);
    ColvaneEditor editor (p);

    AudioThread audio (host, 256);
    audio.fill = noiseFill (3);
    audio.startThread();

    std::mt19937 rng (99);
    std::uniform_int_distribution<int> dice (0, 9);
    int learnStarts = 0, learnCancels = 0, mapStarts = 0, mapStartsDeferred = 0, mapDiscards = 0;
    // A capture that fills holds LEARN for its analysis, which an instrumented build on a
    // busy machine makes long: how many rounds the presses need is the machine's business.
    const auto enough = [&] {
        return learnStarts > 20 && learnCancels > 10 && mapStarts + mapStartsDeferred >= 8 && mapDiscards >= 8;
    };
    int round = 0;
    for (const HangGuard guard; ! enough() && guard.holds(); ++round)
    {
        const auto learn = takes.learnTakeState();
        if (learn != LearnState::analysing && dice (rng) < 6)
        {
            press (editor.learnButton);
            if (learn == LearnState::idle && takes.learnTakeState() == LearnState::listening)
                ++learnStarts;
            if (learn == LearnState::listening && takes.learnTakeState() == LearnState::idle)
                ++learnCancels;
        }
        // MAP: a start, two rounds later a stop (too short: discarded) and a restart at
        // once, two rounds later another discard; every 80 rounds.
        const auto map = takes.mapTakeState();
        if (map != MapState::recorded && (round % 80 == 0 || round % 80 == 2 || round % 80 == 4))
        {
            press (editor.mapButton);
            if (map == MapState::idle && takes.mapTakeState() == MapState::recording)
                ++mapStarts;
            if (map == MapState::recording && takes.mapTakeState() == MapState::idle)
            {
                ++mapDiscards;
                // again at once: the new arrays must wait for the sub-block that may still
                // be writing into the old ones (the editor's timer retries the start)
                if (round % 80 == 2)
                {
                    press (editor.mapButton);
                    ++(takes.mapTakeState() == MapState::recording ? mapStarts : mapStartsDeferred);
                }
            }
        }
        // The coordinator takes finished captures (and starts analyses); the timer retries
        // presses that found the old arrays still in use.
        poll (p);
        editor.timerCallback();
        // While an analysis holds LEARN, the rounds leave it the processor.
        if (dice (rng) == 0 || learn == LearnState::analysing)
            juce::Thread::sleep (1);
    }
    audio.stop();
    EXPECT_TRUE (eventually ([&] {
        poll (p);
        return takes.learnTakeState() != LearnState::analysing && takes.mapTakeState() != MapState::recorded
               && ProcessorProbe::coordinator (p).learnAnalysis() == nullptr && ProcessorProbe::coordinator (p).mapAnalysis() == nullptr;
    })) << "an analysis never ended";

    std::cout << "[ figures  ] rounds " << round << ": LEARN starts " << learnStarts << ", cancels " << learnCancels << "; MAP starts " << mapStarts
              << " (and " << mapStartsDeferred << " deferred), discards " << mapDiscards << "; audio blocks " << audio.blocksDone.load() << "\n";
    EXPECT_GT (learnStarts, 20);
    EXPECT_GT (learnCancels, 10);
    EXPECT_GE (mapStarts + mapStartsDeferred, 8);
    EXPECT_GE (mapDiscards, 8);
}
