// A headless host around an export, with the framework's own message thread beside the
// host's threads, as the plug-in clients run it on Linux: the host builds, prepares,
// restores and destroys the processor on its main thread, plays the export on its audio
// thread in freewheel and re-activates the plug-in there afterwards, while the poll timer
// and the asynchronous update run on the message thread. Run under ThreadSanitizer.

#include "HangBound.h"
#include "PluginMessageThread.h"
#include "PluginProcessor.h"
#include "ProcessorKit.h"
#include "ScriptedHost.h"
#include "AnalysisThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

using namespace colvane::test;

namespace
{
// Holds the message thread inside the coordinator: the first latency report after arming
// waits until the test releases it.
struct LatencyReportThatWaits final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (! details.latencyChanged || ! armed.exchange (false))
            return;
        inside.signal();
        release.wait (-1);
    }
    std::atomic<bool> armed { false };
    juce::WaitableEvent inside, release;
};

// One host block of independent noise on the DI and the DI 30 samples late on the amp.
struct PairSource
{
    void fill (juce::AudioBuffer<float>& b)
    {
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            noise = noise * 1664525u + 1013904223u;
            const float di = static_cast<float> (noise >> 8) * 0x1p-24f - 0.5f;
            history[pos % 64] = di;
            const float amp = history[(pos + 64 - 30) % 64];
            ++pos;
            b.setSample (0, i, amp);
            b.setSample (1, i, amp);
            b.setSample (2, i, di);
            b.setSample (3, i, di);
        }
    }
    std::uint32_t noise = 3;
    std::size_t pos = 0;
    float history[64] {};
};
} // namespace

// The LV2 client deletes the processor on the host's thread, whatever the message thread is
// doing: a destruction that lands while the coordinator runs (here held inside its latency
// report) must wait for it rather than free what it is using.
TEST (HostTeardown, DestroyedOnTheHostThreadWhileTheCoordinatorRuns)
{
    PluginMessageThread messageThread;
    auto p = std::make_unique<ColvaneProcessor>();
    {
        ScriptedHost host (*p, 1024);
        ASSERT_TRUE (host.setLayout (ChannelSet::stereo(), ChannelSet::stereo()));
        host.prepare (48000.0);
    }
    LatencyReportThatWaits listener;
    p->addListener (&listener);
    listener.armed = true;
    setParam (*p, colvane::param::latency, 1.0f); // 40 ms: the coordinator's poll applies it and reports it
    ASSERT_TRUE (listener.inside.wait (hangBoundMs)) << "the coordinator never reported the new latency";

    std::atomic<bool> destroyed { false };
    std::thread hostThread ([&] {
        p.reset();
        destroyed = true;
    });
    // A destructor that does not wait ends in a few milliseconds; this one must not end
    // before the coordinator is let go.
    for (int i = 0; i < 50 && ! destroyed.load(); ++i)
        juce::Thread::sleep (10);
    EXPECT_FALSE (destroyed.load()) << "destroyed while the message thread was inside the coordinator";

    listener.release.signal();
    hostThread.join();
    EXPECT_TRUE (destroyed.load());
}

// What a headless host does for an export, in its order and on its threads: build, read
// the state, prepare and restore a project (40 ms latency, TRACK on) on the main thread;
// play realtime, then freewheel through the export on the audio thread, with a LEARN
// capture filling and its analysis starting on the message thread; re-activate on the
// audio thread (release and prepare) and play on; release and destroy on the main thread,
// early (while the analysis may still run) or after its result was applied.
TEST (HostTeardown, ExportSequenceOfAHeadlessHost)
{
    PluginMessageThread messageThread;

    juce::MemoryBlock project;
    {
        ColvaneProcessor author;
        setParam (author, colvane::param::latency, 1.0f);
        setParam (author, colvane::param::track, 1.0f);
        author.getStateInformation (project);
    }

    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE (round);
        const bool waitForTheResult = round % 2 == 1;

        auto p = std::make_unique<ColvaneProcessor>();
        juce::MemoryBlock initial;
        p->getStateInformation (initial);
        p->setNonRealtime (false);
        auto host = std::make_unique<ScriptedHost> (*p, 1024);
        ASSERT_TRUE (host->setLayout (ChannelSet::stereo(), ChannelSet::stereo()));
        host->prepare (48000.0);
        p->setStateInformation (project.getData(), static_cast<int> (project.getSize()));

        bool takeStarted = false;
        messageThread.call ([&] {
            // A 2-second "+ Polarity" LEARN, pressed as the button does.
            setParam (*p, colvane::param::corrMode, static_cast<float> (colvane::CorrectionMode::polarity));
            setParam (*p, colvane::param::learnSec, 2.0f);
            takeStarted = p->requestLearn() == EditorConnection::Request::started;
        });
        ASSERT_TRUE (takeStarted);

        std::atomic<int> nonFinite { 0 };
        std::thread audio ([&] {
            PairSource source;
            juce::AudioBuffer<float> buffer (4, 1024);
            const auto play = [&] (int blocks) {
                for (int b = 0; b < blocks; ++b)
                {
                    source.fill (buffer);
                    host->processBlock (buffer);
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < buffer.getNumSamples(); ++i)
                            if (! std::isfinite (buffer.getSample (c, i)))
                                ++nonFinite;
                }
            };
            play (8);
            p->setNonRealtime (true);
            play (120); // 2.5 s: the capture fills
            p->setNonRealtime (false);
            p->releaseResources();
            host->prepare (48000.0);
            play (8);
        });
        audio.join();
        EXPECT_EQ (nonFinite.load(), 0);

        // The restored 40 ms reach the host through the coordinator on the message thread
        // (where the framework keeps the figure it reports).
        int latency = 0;
        EXPECT_TRUE (eventually ([&] {
            messageThread.call ([&] { latency = p->getLatencySamples(); });
            return latency == 1920;
        })) << "latency reported: " << latency;
        if (waitForTheResult)
        {
            EXPECT_TRUE (eventually ([&] { return ProcessorProbe::takes (*p).learnTakeState() == colvane::LearnState::idle; })) << "the LEARN result was never applied";
            // The capture taken through all of this is the pair as played: the amp 30
            // samples (0.625 ms) behind the DI.
            std::shared_ptr<const colvane::AnalysisResult> result;
            messageThread.call ([&] { result = p->learnResult(); });
            ASSERT_NE (result, nullptr);
            EXPECT_EQ (result->verdict, colvane::Verdict::aligned) << result->message;
            EXPECT_NEAR (result->applied.advance, 0.625, 0.05);
        }

        p->releaseResources();
        host.reset();
        p.reset();
    }
}
