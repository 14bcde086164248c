#include "PluginProcessor.h"
#include "ScriptedHost.h"
#include "WorkerThreads.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

using namespace colvane::test;

// Everything at once for a few seconds: an audio thread playing, LEARN and MAP pressed
// again and again, the latency toggled, and the host saving the state from a thread of
// its own. Run under ThreadSanitizer and AddressSanitizer.
TEST (RoadsConcurrency, LearnMapLatencyAndSavesWhileAudioRuns)
{
    auto p = std::make_unique<ColvaneProcessor>();
    auto hostOwner = std::make_unique<ScriptedHost> (*p, 1024);
    auto& host = *hostOwner;
    ASSERT_TRUE (host.setLayout (ChannelSet::stereo(), ChannelSet::stereo()));
    host.prepare (48000.0);
    p->apvts.getParameter ("track")->setValueNotifyingHost (1.0f);
    p->apvts.getParameter ("corrmode")->setValueNotifyingHost (p->apvts.getParameter ("corrmode")->convertTo0to1 (1.0f));

    AudioThread audio (host, 512);
    std::uint32_t noise = 7;
    audio.fill = [&noise] (juce::AudioBuffer<float>& b) {
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            noise = noise * 1664525u + 1013904223u;
            const float x = static_cast<float> (noise >> 8) * 0x1p-24f - 0.5f;
            for (int c = 0; c < b.getNumChannels(); ++c)
                b.setSample (c, i, c < 2 ? -x : x);
        }
    };
    audio.startThread();

    std::atomic<bool> saving { true };
    std::thread saver ([&] {
        while (saving.load())
        {
            juce::MemoryBlock block;
            p->getStateInformation (block);
            EXPECT_GT (block.getSize(), 8u);
        }
    });

    std::mt19937 rng (5);
    std::uniform_int_distribution<int> dice (0, 9);
    const auto end = juce::Time::getMillisecondCounterHiRes() + 3000.0;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        if (p->learnState.load() == 0 && p->analyser == nullptr && dice (rng) < 3)
        {
            p->analysisSettings.sampleRate = p->sampleRate;
            p->analysisSettings.corrMode = 1;
            p->beginLearnTake (static_cast<std::size_t> (0.3 * p->sampleRate));
        }
        else if (p->learnState.load() == 1 && dice (rng) == 0)
        {
            p->cancelLearnTake();
        }
        if (p->mapState.load() == 0 && p->mapAnalyser == nullptr && dice (rng) < 2)
            p->beginMapTake (static_cast<std::size_t> (12 * p->decimatedRate));
        else if (p->mapState.load() == 1 && dice (rng) < 2)
            p->stopMapTake();
        if (dice (rng) == 0)
        {
            auto* latency = p->apvts.getParameter ("latency");
            latency->setValueNotifyingHost (latency->getValue() > 0.5f ? 0.0f : 1.0f);
        }
        p->handleUpdateNowIfNeeded();
        juce::Thread::sleep (dice (rng));
    }

    saving = false;
    saver.join();
    audio.stopThread (5000);
    // Whatever analysis is still running finishes and is applied before the processor goes.
    for (int i = 0; i < 2000 && (p->analyser != nullptr || p->mapAnalyser != nullptr || p->learnState.load() == 2 || p->mapState.load() == 2); ++i)
    {
        p->handleUpdateNowIfNeeded();
        juce::Thread::sleep (5);
    }
    hostOwner.reset();
    p.reset();
}

// Destroying the processor while its analyses run waits for them; they must not publish
// into freed memory.
TEST (RoadsConcurrency, DestroyedDuringAnAnalysis)
{
    auto p = std::make_unique<ColvaneProcessor>();
    {
        ScriptedHost host (*p, 1024);
        host.setLayout (ChannelSet::stereo(), ChannelSet::stereo());
        host.prepare (48000.0);
    }
    std::vector<float> amp (48000 * 4), di (48000 * 4);
    std::uint32_t noise = 11;
    for (std::size_t i = 0; i < amp.size(); ++i)
    {
        noise = noise * 1664525u + 1013904223u;
        di[i] = static_cast<float> (noise >> 8) * 0x1p-24f - 0.5f;
        amp[i] = i >= 30 ? di[i - 30] : 0.0f;
    }
    p->analyser = std::make_unique<ColvaneProcessor::Analyser> (*p, amp, di, p->analysisSettings);
    p->analyser->startThread();
    std::vector<float> mapAmp (12000 * 20), mapDi (12000 * 20);
    for (std::size_t i = 0; i < mapAmp.size(); ++i)
    {
        mapDi[i] = di[i % di.size()];
        mapAmp[i] = mapDi[i];
    }
    p->mapAnalyser = std::make_unique<ColvaneProcessor::MapAnalyser> (*p, mapAmp, mapDi, 12000.0, colvane::MapSettings {});
    p->mapAnalyser->startThread();
    p.reset();
    SUCCEED();
}
