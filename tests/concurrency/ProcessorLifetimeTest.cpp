#include "PluginProcessor.h"
#include "ProcessorProbe.h"
#include "ScriptedHost.h"

#include <gtest/gtest.h>

#include <thread>

using colvane::test::AudioThread;
using colvane::test::ChannelSet;
using colvane::test::ScriptedHost;

// Processors come and go while their tracker is alive: the tracker must start, wait and
// end without racing the construction or the destruction of its owner.
TEST (ProcessorLifetime, ConstructionAndDestructionRaceNothing)
{
    std::vector<std::thread> makers;
    for (int t = 0; t < 3; ++t)
        makers.emplace_back ([] {
            for (int i = 0; i < 10; ++i)
            {
                ColvaneProcessor p;
                EXPECT_TRUE (colvane::test::ProcessorProbe::tracking (p).tracker().isThreadRunning());
            }
        });
    for (auto& m : makers)
        m.join();
}

// The host automates parameters from its own thread while the audio thread runs blocks;
// every reader uses the parameters' atomic raw values.
TEST (ProcessorLifetime, AutomationWhileAudioRuns)
{
    ColvaneProcessor p;
    ScriptedHost host (p, 512);
    ASSERT_TRUE (host.setLayout (ChannelSet::stereo(), ChannelSet::stereo()));
    host.prepare (48000.0);

    AudioThread audio (host, 256);
    audio.startThread();

    auto& params = p.getParameters();
    for (int round = 0; round < 200; ++round)
        for (auto* param : params)
            param->setValueNotifyingHost (static_cast<float> ((round * 7 + param->getParameterIndex()) % 11) / 10.0f);

    while (audio.blocksDone.load() < 20)
        juce::Thread::sleep (1);
    audio.stop();
    EXPECT_GE (audio.blocksDone.load(), 20);
}
