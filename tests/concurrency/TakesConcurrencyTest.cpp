#include "HangBound.h"
#include "PluginProcessor.h"
#include "ProcessorKit.h"
#include "ScriptedHost.h"

#include <gtest/gtest.h>

#include <random>

using colvane::LearnState;
using colvane::MapState;

using namespace colvane::test;

// The message side starts, cancels and restarts LEARN and MAP takes, and takes finished
// ones away, while the audio thread plays: the arrays change hands only when no sub-block
// can still write into them. Run under ThreadSanitizer and AddressSanitizer.
TEST (TakesConcurrency, StartCancelRestartWhileAudioRuns)
{
    ColvaneProcessor p;
    auto& takes = ProcessorProbe::takes (p);
    ScriptedHost host (p, 1024);
    ASSERT_TRUE (host.setLayout (ChannelSet::stereo(), ChannelSet::stereo()));
    host.prepare (48000.0);

    AudioThread audio (host, 256);
    audio.fill = noiseFill (1);
    audio.startThread();

    std::mt19937 rng (2024);
    std::uniform_int_distribution<int> dice (0, 9);
    int learnStarts = 0, learnTaken = 0, mapStarts = 0, mapTaken = 0;
    // Each round lets the audio thread play 0 to 8 blocks, so the takes fill at the same
    // pace against the presses however fast the build or the machine: a MAP take stopped
    // on 2 rounds in 10 lives some 20 blocks, enough for the smaller capacities to fill.
    // 600 rounds, and on until each kind of take has come round often enough (a machine
    // that holds up one thread makes some rounds play more or fewer blocks).
    const auto enough = [&] { return learnStarts > 20 && learnTaken > 5 && mapStarts > 20 && mapTaken > 5; };
    int round = 0;
    for (const HangGuard guard; (round < 600 || ! enough()) && guard.holds(); ++round)
    {
        switch (takes.learnTakeState())
        {
            case LearnState::idle:
                if (takes.beginLearnTake (static_cast<std::size_t> (200 + dice (rng) * 700), 48000.0))
                    ++learnStarts;
                break;
            case LearnState::listening:
                if (dice (rng) < 3)
                    p.cancelLearn();
                break;
            default:
            {
                std::vector<float> amp, di;
                if (takes.takeFinishedCapture (amp, di))
                {
                    EXPECT_EQ (amp.size(), di.size());
                    ++learnTaken;
                    takes.finishLearnTake();
                }
            }
        }

        switch (takes.mapTakeState())
        {
            case MapState::idle:
                if (takes.beginMapTake (static_cast<std::size_t> (100 + dice (rng) * 400)))
                    ++mapStarts;
                break;
            case MapState::recording:
                if (dice (rng) < 2)
                    p.stopMap();
                break;
            default:
            {
                std::vector<float> amp, di;
                std::size_t count = 0;
                if (takes.takeFinishedRecording (amp, di, count))
                {
                    EXPECT_EQ (amp.size(), count);
                    ++mapTaken;
                    takes.finishMapTake();
                }
            }
        }
        ASSERT_TRUE (audio.waitForBlocks (dice (rng) % 9));
    }

    audio.stop();
    ProcessorProbe::coordinator (p).cancelPendingUpdate();
    std::cout << "[ figures  ] rounds " << round << ": LEARN takes " << learnStarts << ", taken " << learnTaken
              << "; MAP takes " << mapStarts << ", taken " << mapTaken << "\n";
    EXPECT_GT (learnStarts, 20);
    EXPECT_GT (learnTaken, 5);
    EXPECT_GT (mapStarts, 20);
    EXPECT_GT (mapTaken, 5);
}
