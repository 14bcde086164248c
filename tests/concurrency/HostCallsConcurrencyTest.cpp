// Races between the host's threads, the audio thread and the message thread that a
// well-behaved host never shows: a LEARN cancel against the sub-block filling the capture,
// the LEARN button against a host preparing on its own thread, the host's prepare against
// the coordinator's latency change, and a latency change heard through a wrapper that
// plays the dry input while the plug-in is suspended. Run under ThreadSanitizer.

#include "HangBound.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "ProcessorKit.h"
#include "ScriptedHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <random>
#include <thread>

using colvane::LearnState;

using namespace colvane::test;

namespace
{
// Busy for `n` loads of an atomic, without a system call.
void spin (const Takes& takes, long n)
{
    for (long i = 0; i < n; ++i)
        (void) takes.learnTakeProgress();
}

// Waits, without a time limit of its own, until every sub-block that may have seen the
// state before `mark` has left (the audio thread is running, so it always does).
void waitForTheFence (ColvaneProcessor& p, std::uint64_t mark)
{
    while (! ProcessorProbe::takes (p).fence().passed (mark))
        std::this_thread::yield();
}
} // namespace

// A cancel that succeeds is final: no sub-block that had already read "listening" may
// then hand the capture over for analysis. Cancels land at random points around the
// sub-block that fills a one-sub-block capture, 2000 takes and on until both have won at
// least once.
TEST (HostCallsConcurrency, ALearnCancelThatSucceedsIsNeverAnalysed)
{
    ColvaneProcessor p;
    auto& takes = ProcessorProbe::takes (p);
    ScriptedHost host (p, 1024);
    ASSERT_TRUE (host.setLayout (ChannelSet::stereo(), ChannelSet::stereo()));
    host.prepare (48000.0);
    AudioThread audio (host, 1024);
    audio.fill = noiseFill (21);
    audio.startThread();

    // Each take starts right after a block ends, so the next block reaches the capture
    // after about the same time; measured first (in loads of an atomic), then the cancels
    // land at random around it.
    const auto startAtABlockEdge = [&] {
        const auto blocks = audio.blocksDone.load();
        while (audio.blocksDone.load() == blocks)
            std::this_thread::yield();
        while (! takes.beginLearnTake (1024, 48000.0))
            std::this_thread::yield(); // the previous take's sub-block has not left yet
    };
    const auto handOver = [&] {
        std::vector<float> amp, di;
        while (! takes.takeFinishedCapture (amp, di))
            std::this_thread::yield();
        takes.finishLearnTake();
    };
    std::vector<long> toFill;
    for (int take = 0; take < 41; ++take)
    {
        startAtABlockEdge();
        long k = 0;
        while (takes.learnTakeState() == LearnState::listening)
            ++k;
        toFill.push_back (k);
        handOver();
    }
    std::nth_element (toFill.begin(), toFill.begin() + 20, toFill.end());
    const long typical = std::max (1L, toFill[20]);

    std::mt19937 rng (8);
    long centre = typical;
    int cancelsWon = 0, analysedAfterCancel = 0, filledFirst = 0, take = 0;
    for (const HangGuard guard; (take < 2000 || cancelsWon == 0 || filledFirst == 0) && guard.holds(); ++take)
    {
        // The machine's pace may change after the measure: every 500 takes that saw only
        // one side win, the cancels move towards the other.
        if (take % 500 == 499 && (cancelsWon == 0 || filledFirst == 0))
            centre = std::max (1L, cancelsWon == 0 ? centre / 2 : centre * 2);
        startAtABlockEdge();
        spin (takes, std::uniform_int_distribution<long> (centre / 2, centre + centre / 2) (rng));

        if (p.cancelLearn())
        {
            ++cancelsWon;
            waitForTheFence (p, takes.fence().mark());
            if (takes.learnTakeState() == LearnState::analysing)
                ++analysedAfterCancel; // the lost race: a cancelled take on its way to analysis
            else
                continue;
        }
        else
        {
            ++filledFirst;
        }
        // The capture filled: the coordinator's hand-over, without starting an analysis.
        handOver();
    }
    audio.stop();

    std::cout << "[ figures  ] takes " << take << ": cancels won " << cancelsWon << ", filled first " << filledFirst
              << ", analysed after a successful cancel " << analysedAfterCancel << "\n";
    EXPECT_EQ (analysedAfterCancel, 0);
    EXPECT_GT (cancelsWon, 0);
    EXPECT_GT (filledFirst, 0);
}

// The editor's own LEARN handler, pressed again and again while the host prepares from a
// thread of its own at other rates and latencies: the settings of every capture belong to
// one and the same prepare.
TEST (HostCallsConcurrency, TheLearnButtonWhileTheHostPreparesOnItsThread)
{
    ColvaneProcessor p;
    auto& takes = ProcessorProbe::takes (p);
    ScriptedHost host (p, 1024);
    ASSERT_TRUE (host.setLayout (ChannelSet::stereo(), ChannelSet::stereo()));
    setParam (p, param::learnSec, 2.0f);
    host.prepare (48000.0);
    ColvaneEditor editor (p);

    std::atomic<bool> preparing { true };
    std::atomic<int> prepares { 0 };
    std::thread preparer ([&] {
        const double rates[] = { 44100.0, 48000.0, 96000.0 };
        for (int k = 0; preparing.load(); ++k)
        {
            auto* latency = p.parameterTree().getParameter (param::latency);
            latency->setValueNotifyingHost (k % 2 == 0 ? 1.0f : 0.0f);
            p.prepareToPlay (rates[k % 3], 512);
            ++prepares;
        }
    });

    // On until 50 captures have started and 40 prepares have run beside the presses,
    // however the two threads share the machine.
    int started = 0, inconsistent = 0, presses = 0;
    for (const HangGuard guard; (presses < 200 || prepares.load() < 40 || started <= 50) && guard.holds(); ++presses)
    {
        editor.learnButton.onClick();
        if (takes.learnTakeState() == LearnState::listening)
        {
            ++started;
            const auto& s = ProcessorProbe::coordinator (p).learnRequest();
            // The largest advance of a corrector at the request's own rate and latency.
            const auto latency = s.latencyMs == colvane::latencyMs (colvane::LatencyChoice::ms40) ? colvane::LatencyChoice::ms40
                                                                                                   : colvane::LatencyChoice::ms20;
            const double maxAdvance = colvane::learnSettings ({}, colvane::correctorAt (s.sampleRate, latency)).maxAdvanceMs;
            const auto length = static_cast<std::size_t> (2.0 * s.sampleRate);
            if (std::abs (s.maxAdvanceMs - maxAdvance) > 1e-9 || takes.learnTakeLength() != length)
                ++inconsistent;
            editor.learnButton.onClick(); // cancel (a prepare at another rate may have done it)
        }
        poll (p);
        editor.timerCallback();
    }
    preparing = false;
    preparer.join();

    std::cout << "[ figures  ] LEARN presses " << presses << ": captures started " << started << ", host prepares "
              << prepares.load() << "\n";
    EXPECT_EQ (inconsistent, 0);
    EXPECT_GT (started, 50);
}

// Whatever the order in which a host's prepare and the coordinator's latency change reach
// the corrector and the host, the figure the host is left with is the corrector's.
TEST (HostCallsConcurrency, TheLastReportedLatencyIsTheCorrectors)
{
    ColvaneProcessor p;
    ScriptedHost host (p, 1024);
    ASSERT_TRUE (host.setLayout (ChannelSet::stereo(), ChannelSet::stereo()));
    host.prepare (48000.0);

    int stale = 0;
    for (int round = 0; round < 60; ++round)
    {
        setParam (p, param::latency, round % 2 == 0 ? 1.0f : 0.0f);
        const double hostRate = round % 4 < 2 ? 44100.0 : 48000.0;
        std::atomic<int> ready { 0 };
        std::thread hostThread ([&] {
            ++ready;
            while (ready.load() < 2)
                std::this_thread::yield();
            p.prepareToPlay (hostRate, 512);
        });
        ++ready;
        while (ready.load() < 2)
            std::this_thread::yield();
        poll (p);
        hostThread.join();
        if (p.getLatencySamples() != ProcessorProbe::setup (p).inForce().latencySamples)
            ++stale;
    }
    EXPECT_EQ (stale, 0) << "rounds that left the host with a figure the corrector no longer has";
}

// A latency change through a wrapper that, like the LV2 client, copies the input to the
// output while the plug-in is suspended: no block may come out as the dry, undelayed input.
TEST (HostCallsConcurrency, ALatencyChangeIsNeverHeardAsTheDryInput)
{
    ColvaneProcessor p;
    ScriptedHost host (p, 256);
    ASSERT_TRUE (host.setLayout (ChannelSet::stereo(), ChannelSet::stereo()));
    host.prepare (48000.0);

    std::atomic<bool> playing { true };
    std::atomic<int> dryBlocks { 0 }, mutedBlocks { 0 }, blocks { 0 }, nonFinite { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (4, 256), input (2, 256);
        juce::MidiBuffer midi;
        std::uint32_t noise = 5;
        while (playing.load())
        {
            for (int i = 0; i < 256; ++i)
            {
                noise = noise * 1664525u + 1013904223u;
                const float x = static_cast<float> (noise >> 8) * 0x1p-24f - 0.5f;
                for (int c = 0; c < 4; ++c)
                    buffer.setSample (c, i, x);
                input.setSample (0, i, x);
                input.setSample (1, i, x);
            }
            {
                const juce::ScopedLock lock (p.getCallbackLock());
                if (! p.isSuspended()) // suspended: the buffer keeps the input, as that client plays it
                    p.processBlock (buffer, midi);
            }
            bool dry = true, silent = true;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                {
                    const float y = buffer.getSample (c, i);
                    if (! std::isfinite (y))
                        ++nonFinite;
                    dry = dry && y == input.getSample (c, i);
                    silent = silent && y == 0.0f;
                }
            dryBlocks += dry ? 1 : 0;
            mutedBlocks += silent ? 1 : 0;
            ++blocks;
        }
    });

    for (int change = 0; change < 300; ++change)
    {
        setParam (p, param::latency, change % 2 == 0 ? 1.0f : 0.0f);
        for (const HangGuard guard; ProcessorProbe::coordinator (p).coordinatorPending() && guard.holds();)
        {
            poll (p);
            std::this_thread::yield();
        }
        const int until = blocks.load() + 3;
        while (blocks.load() < until)
            std::this_thread::yield();
    }
    playing = false;
    audio.join();

    std::cout << "[ figures  ] latency changes 300: audio blocks " << blocks.load() << ", silent " << mutedBlocks.load()
              << ", dry " << dryBlocks.load() << "\n";
    EXPECT_EQ (dryBlocks.load(), 0);
    EXPECT_EQ (nonFinite.load(), 0);
    EXPECT_EQ (p.getLatencySamples(), ProcessorProbe::setup (p).inForce().latencySamples);
}
