#include "HangBound.h"
#include "PluginProcessor.h"
#include "ProcessorKit.h"
#include "ScriptedHost.h"
#include "AnalysisThreads.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <random>
#include <set>
#include <thread>

using colvane::LearnState;
using colvane::MapState;

using namespace colvane::test;

// Everything at once for a few seconds: an audio thread playing, LEARN and MAP pressed
// again and again, the latency toggled, the host saving the state from a thread of its
// own and preparing again from another, and at least one MAP take long enough to be
// analysed. Run under ThreadSanitizer and AddressSanitizer.
TEST (RoadsConcurrency, LearnMapLatencyAndSavesWhileAudioRuns)
{
    auto p = std::make_unique<ColvaneProcessor>();
    auto hostOwner = std::make_unique<ScriptedHost> (*p, 1024);
    auto& host = *hostOwner;
    ASSERT_TRUE (host.setLayout (ChannelSet::stereo(), ChannelSet::stereo()));
    host.prepare (48000.0);
    p->parameterTree().getParameter (param::track)->setValueNotifyingHost (1.0f);
    p->parameterTree().getParameter (param::corrMode)->setValueNotifyingHost (p->parameterTree().getParameter (param::corrMode)->convertTo0to1 (1.0f));
    p->parameterTree().getParameter (param::learnSec)->setValueNotifyingHost (0.0f); // 2 s, the shortest LEARN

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

    // The host stops the audio now and then and prepares again from a thread of its own,
    // at another rate unless that would abandon the long MAP take below.
    std::atomic<bool> preparing { true }, keepRate { false };
    std::atomic<int> prepares { 0 };
    std::thread preparer ([&] {
        const double rates[] = { 48000.0, 44100.0 };
        for (int k = 1; preparing.load(); ++k)
        {
            if (! audio.waitForBlocks (300))
                break;
            audio.stop();
            host.prepare (keepRate.load() ? p->processingRate() : rates[k % 2]);
            audio.startThread();
            ++prepares;
        }
    });

    std::mt19937 rng (5);
    std::uniform_int_distribution<int> dice (0, 9);
    // MAP takes stopped at random are discarded, or analysed after well under a second when
    // a latency change has moved the transport. Every other take is left to run for 13 s,
    // with no latency change or new rate meanwhile (either would end it), and then stopped:
    // the song map fits its windows to a whole recording while the other roads go on. Each
    // round lets the audio thread play 0 to 2 blocks, so the test's length is counted in
    // audio, not in time: it ends once a long take and a LEARN capture were analysed (after
    // at least 1500 rounds), however long the analyses take beside the audio. LEARN is
    // pressed as its button does; every other capture is cancelled at random, the others
    // left to fill (about 190 rounds, with no new rate meanwhile) and analysed.
    int mapTakes = 0, longMapsAnalysed = 0, learnTakes = 0, learnAnalyses = 0;
    bool longTake = false, analysing = false, analysingLong = false, learnLeftToFill = false, learnAnalysing = false;
    std::shared_ptr<const colvane::AlignmentMap> mapBefore;
    int round = 0;
    for (const HangGuard guard; guard.holds(); ++round)
    {
        if (round >= 1500 && longMapsAnalysed > 0 && learnAnalyses > 0)
            break;
        if (ProcessorProbe::takes (*p).learnTakeState() == LearnState::idle && ProcessorProbe::coordinator (*p).learnAnalysis() == nullptr && dice (rng) < 3)
        {
            if (p->requestLearn() == EditorConnection::Request::started)
                learnLeftToFill = learnTakes++ % 2 == 1;
        }
        else if (ProcessorProbe::takes (*p).learnTakeState() == LearnState::listening && ! learnLeftToFill && dice (rng) == 0)
        {
            p->cancelLearn();
        }
        if (ProcessorProbe::takes (*p).mapTakeState() == MapState::idle && ProcessorProbe::coordinator (*p).mapAnalysis() == nullptr && dice (rng) < 2)
        {
            longTake = mapTakes % 2 == 1;
            keepRate = longTake;
            if (ProcessorProbe::takes (*p).beginMapTake (static_cast<std::size_t> ((longTake ? 14 : 12) * ProcessorProbe::takes (*p).decimatedRate())))
            {
                ++mapTakes;
                ProcessorProbe::results (*p).setMapStatus ({}); // as a MAP request does
            }
        }
        else if (ProcessorProbe::takes (*p).mapTakeState() == MapState::recording)
        {
            if (longTake ? ProcessorProbe::takes (*p).mapTakeSamples() > static_cast<std::size_t> (13 * ProcessorProbe::takes (*p).decimatedRate()) : dice (rng) < 2)
                p->stopMap();
        }
        keepRate = (longTake && ProcessorProbe::takes (*p).mapTakeState() == MapState::recording)
                   || (learnLeftToFill && ProcessorProbe::takes (*p).learnTakeState() == LearnState::listening);
        if (! keepRate.load() && dice (rng) == 0)
        {
            auto* latency = p->parameterTree().getParameter (param::latency);
            latency->setValueNotifyingHost (latency->getValue() > 0.5f ? 0.0f : 1.0f);
        }
        poll (*p);
        // The coordinator starts the song-map thread, and deletes it once it has applied
        // its result: a new map or a message.
        if (analysing != (ProcessorProbe::coordinator (*p).mapAnalysis() != nullptr))
        {
            const auto map = p->songMap();
            if (! analysing)
            {
                mapBefore = map;
                analysingLong = ProcessorProbe::coordinator (*p).mapAnalysis()->seconds() > 12.5;
            }
            else if (analysingLong)
            {
                // The amp is the DI inverted, with no delay.
                EXPECT_NE (map, mapBefore) << p->mapStatus();
                if (map != mapBefore)
                {
                    EXPECT_NEAR (map->offset, 0.0, 0.05) << map->message;
                }
                ++longMapsAnalysed;
            }
            analysing = ! analysing;
        }
        if (learnAnalysing != (ProcessorProbe::coordinator (*p).learnAnalysis() != nullptr))
        {
            learnAnalysing = ! learnAnalysing;
            learnAnalyses += learnAnalysing ? 1 : 0;
        }
        if (! audio.waitForBlocks (dice (rng) % 3))
        {
            ADD_FAILURE() << "the audio thread stalled";
            break;
        }
    }

    preparing = false;
    preparer.join();
    saving = false;
    saver.join();
    audio.stop();
    // Whatever analysis is still running finishes and is applied before the processor goes.
    EXPECT_TRUE (eventually ([&] {
        poll (*p);
        return ProcessorProbe::coordinator (*p).learnAnalysis() == nullptr && ProcessorProbe::coordinator (*p).mapAnalysis() == nullptr
               && ProcessorProbe::takes (*p).learnTakeState() != LearnState::analysing && ProcessorProbe::takes (*p).mapTakeState() != MapState::recorded;
    })) << "an analysis never ended";
    std::cout << "[ figures  ] rounds " << round << "; LEARN takes " << learnTakes << ", analysed " << learnAnalyses << "; MAP takes " << mapTakes
              << ", long ones analysed " << longMapsAnalysed << "; prepares "
              << prepares.load() << "; audio blocks " << audio.blocksDone.load() << "\n";
    EXPECT_GE (longMapsAnalysed, 1);
    EXPECT_GE (learnAnalyses, 1);
    hostOwner.reset();
    p.reset();
}

namespace
{
// The system's ids of this process's threads, and whether any of `ids` is still among them.
std::set<juce::String> threadIds()
{
    std::set<juce::String> ids;
    for (const auto& task : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*",
                                                           juce::File::findDirectories))
        ids.insert (task.getFile().getFileName());
    return ids;
}

bool anyLeft (const std::set<juce::String>& ids)
{
    const auto now = threadIds();
    return std::any_of (ids.begin(), ids.end(), [&] (const auto& id) { return now.count (id) > 0; });
}

// The CPU time a thread of this process has used (clock ticks, user and system), or -1 once
// it has gone. Its name, in brackets, may hold spaces: the fields are counted after it.
long long cpuTicks (const juce::String& id)
{
    const auto stat = juce::File ("/proc/self/task/" + id + "/stat").loadFileAsString();
    const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
    return fields.size() > 12 ? fields[11].getLargeIntValue() + fields[12].getLargeIntValue() : -1; // utime, stime
}
} // namespace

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
    const auto before = threadIds();
    auto& coordinator = ProcessorProbe::coordinator (*p);
    auto analysis = std::make_unique<Coordinator::Analyser> (coordinator, amp, di, coordinator.learnRequest());
    analysis->startThread();
    coordinator.adopt (std::move (analysis));
    std::vector<float> mapAmp (12000 * 20), mapDi (12000 * 20);
    for (std::size_t i = 0; i < mapAmp.size(); ++i)
    {
        mapDi[i] = di[i % di.size()];
        mapAmp[i] = mapDi[i];
    }
    auto mapAnalysis = std::make_unique<Coordinator::MapAnalyser> (coordinator, mapAmp, mapDi, 12000.0, colvane::MapSettings {});
    mapAnalysis->startThread();
    coordinator.adopt (std::move (mapAnalysis));
    ASSERT_TRUE (coordinator.learnAnalysis()->isThreadRunning()) << "destroyed while the analysis runs";
    ASSERT_TRUE (coordinator.mapAnalysis()->isThreadRunning());
    std::set<juce::String> analyses;
    for (const auto& id : threadIds())
        if (before.count (id) == 0)
            analyses.insert (id);
    ASSERT_EQ (analyses.size(), 2u) << "the analysis and song-map threads";
    p.reset();
    // The destructor waited for both analyses: a thread still listed is in the system's own
    // thread exit, which costs next to no CPU time, however long a busy machine keeps it
    // waiting for a core; an analysis still running would spend it by the tenth of a second.
    std::map<juce::String, long long> atReset;
    for (const auto& id : analyses)
        atReset[id] = cpuTicks (id);
    long long spentSince = 0;
    EXPECT_TRUE (eventually ([&] {
        for (const auto& [id, atStart] : atReset)
            if (const auto now = cpuTicks (id); now >= 0 && atStart >= 0)
                spentSince = std::max (spentSince, now - atStart);
        return ! anyLeft (analyses);
    })) << "an analysis thread never ended";
    EXPECT_LE (spentSince, 5) << "clock ticks an analysis thread spent once the processor had gone";
}
