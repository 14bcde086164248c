/*
 * Checks the Colvane processor as a host sees it: its metadata, its declared buses and which
 * layouts it accepts, the state of a fresh instance, the default learn request, the bypass
 * parameter, how shutdown ends the tracker thread, preparing at many rates and layouts, playing
 * before prepare, and opening the editor. Each test builds its own processor, so no state carries
 * from one test to the next. ProcessorProbe reaches the processor's inner parts (takes, setup,
 * coordinator, tracking, results, timeline) for direct checks. ScriptedHost sets layouts, prepares
 * and plays input through the processor, AllocationGuard counts heap traffic, and HangGuard bounds
 * a retry loop.
 */
#include "AllocationGuard.h"
#include "HangBound.h"
#include "ParameterLayout.h"
#include "PluginProcessor.h"
#include "ProcessorKit.h"
#include "ScriptedHost.h"
#include "AnalysisThreads.h"

#include <gtest/gtest.h>

#include <algorithm>

using colvane::LearnState;
using colvane::MapState;

using colvane::test::ChannelSet;
using colvane::test::makeLayout;
using colvane::test::makeMainOnlyLayout;
using colvane::test::ProcessorProbe;
namespace param = colvane::param;

TEST (ProcessorShell, Metadata)
{
    ColvaneProcessor p;
    EXPECT_EQ (p.getName(), "Colvane");
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    // Out-of-range indices such as -1 and 7 also give an empty name: the single program has no
    // name at any index.
    for (int index : { 0, 1, -1, 7 })
        EXPECT_EQ (p.getProgramName (index), "");
    // Both calls are ignored: the checks after them find program 0 still current and its name
    // still empty.
    p.setCurrentProgram (3);
    p.changeProgramName (0, "renamed");
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
}

TEST (ProcessorShell, BusesAsDeclared)
{
    ColvaneProcessor p;
    ASSERT_EQ (p.getBusCount (true), 2);
    ASSERT_EQ (p.getBusCount (false), 1);
    struct Bus { bool input; int index; const char* name; bool enabled; };
    // The side-chain declares a stereo default yet starts disabled, while both main buses start
    // enabled.
    const Bus buses[] = { { true, 0, "Input (Amp)", true }, { true, 1, "Sidechain (DI)", false }, { false, 0, "Output", true } };
    for (const auto& b : buses)
    {
        auto* bus = p.getBus (b.input, b.index);
        ASSERT_NE (bus, nullptr);
        EXPECT_EQ (bus->getName(), b.name);
        EXPECT_EQ (bus->getDefaultLayout(), ChannelSet::stereo()) << b.name;
        EXPECT_EQ (bus->isEnabled(), b.enabled) << b.name;
    }
}

TEST (ProcessorShell, LayoutRule)
{
    ColvaneProcessor p;
    const auto mono = ChannelSet::mono(), stereo = ChannelSet::stereo(), off = ChannelSet::disabled();
    const auto discrete2 = ChannelSet::discreteChannels (2);
    // Accepted rows keep main input and output the same, mono or stereo, with a disabled, mono or
    // stereo side-chain. Unequal main sizes, disabled mains, surround or discrete sets and
    // side-chains of more than two channels are refused.
    struct Case { const char* what; juce::AudioProcessor::BusesLayout layout; bool accepted; };
    const Case cases[] = {
        { "stereo, side-chain disabled", makeLayout (stereo, off), true },
        { "stereo, mono side-chain", makeLayout (stereo, mono), true },
        { "stereo, stereo side-chain", makeLayout (stereo, stereo), true },
        { "mono, disabled side-chain", makeLayout (mono, off), true },
        { "mono, stereo side-chain", makeLayout (mono, stereo), true },
        { "mono, mono side-chain", makeLayout (mono, mono), true },
        { "stereo in, mono out", makeMainOnlyLayout (stereo, mono), false },
        { "main in and out disabled", makeLayout (off, off), false },
        { "5.1 main", makeLayout (ChannelSet::create5point1(), off), false },
        { "two discrete channels as main", makeLayout (discrete2, off), false },
        { "two discrete channels as side-chain", makeLayout (stereo, discrete2), false },
        { "LCR side-chain", makeLayout (stereo, ChannelSet::createLCR()), false },
        { "quad side-chain", makeLayout (stereo, ChannelSet::quadraphonic()), false },
        { "main buses only, stereo", makeMainOnlyLayout (stereo, stereo), true },
        { "main buses only, mono", makeMainOnlyLayout (mono, mono), true },
        { "main buses only, stereo in, disabled out", makeMainOnlyLayout (stereo, off), false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (p.isBusesLayoutSupported (c.layout), c.accepted) << c.what;
        // What a host asks through the framework agrees wherever the bus count matches.
        if (c.layout.inputBuses.size() == 2)
        {
            // Only layouts with two input buses reach the framework's check, since the main-only
            // layouts have one input bus and so do not match the processor's declared buses.
            EXPECT_EQ (p.checkBusesLayoutSupported (c.layout), c.accepted) << c.what;
        }
    }

    // A default-constructed layout has no buses at all, and it is refused rather than read as some
    // default.
    juce::AudioProcessor::BusesLayout empty;
    EXPECT_FALSE (p.isBusesLayoutSupported (empty)) << "no buses at all";
}

TEST (ProcessorShell, FreshInstance)
{
    ColvaneProcessor p;
    auto& takes = ProcessorProbe::takes (p);
    // Before any prepare the rate is 48 kHz, and the decimated rate is a quarter of it: 48000 / 4
    // = 12000.
    EXPECT_EQ (p.processingRate(), 48000.0);
    EXPECT_EQ (takes.decimatedRate(), 12000.0);
    EXPECT_EQ (SignalPath::subBlockLength, 1024);
    EXPECT_EQ (ProcessorProbe::setup (p).inForce().latency, colvane::LatencyChoice::ms20);
    EXPECT_EQ (takes.learnTakeState(), LearnState::idle);
    EXPECT_EQ (takes.mapTakeState(), MapState::idle);
    EXPECT_EQ (p.learnResult(), nullptr);
    EXPECT_EQ (p.songMap(), nullptr);
    EXPECT_TRUE (p.mapStatus().isEmpty());
    EXPECT_EQ (ProcessorProbe::results (p).matchAmpGain(), 1.0f);
    EXPECT_EQ (ProcessorProbe::results (p).matchMixGain(), 1.0f);
    // Until a timeline is learned the expected value is -1, and the capture timeline is valid but
    // not yet known.
    EXPECT_EQ (ProcessorProbe::timeline (p).expected(), -1);
    EXPECT_TRUE (takes.captureTimeline().valid);
    EXPECT_FALSE (takes.captureTimeline().known);
    const auto& tracking = ProcessorProbe::tracking (p);
    // Tracking runs at the decimated 12 kHz rate, and it starts with no offset.
    EXPECT_EQ (tracking.rate(), 12000.0);
    EXPECT_EQ (tracking.offsetMs(), 0.0f);
    EXPECT_EQ (ProcessorProbe::setup (p).fineVoice().generation, 0u);
    EXPECT_FALSE (p.driftCompensating());
    EXPECT_FALSE (p.diInLastBlock());
    // No latency is reported yet, even though 20 ms is the choice in force: the latency in samples
    // only appears once a prepare gives a rate.
    EXPECT_EQ (p.getLatencySamples(), 0);

    // Neither analysis exists yet, but the tracker thread is already running from construction.
    EXPECT_EQ (ProcessorProbe::coordinator (p).learnAnalysis(), nullptr);
    EXPECT_EQ (ProcessorProbe::coordinator (p).mapAnalysis(), nullptr);
    EXPECT_TRUE (tracking.tracker().isThreadRunning());
    EXPECT_EQ (tracking.tracker().getThreadName(), "Colvane tracker");
}

// Before any LEARN press the processor holds the request a fresh plug-in makes: the
// record's defaults, from the parameters' defaults at 48 kHz and 20 ms (the analysis of a
// take begun without the button reads it).
TEST (ProcessorShell, FreshRequestIsTheRecordsDefault)
{
    ColvaneProcessor p;
    // The parameters hold their defaults after their ranges' mappings: a float apart at most.
    const colvane::LearnParameters defaults;
    // The defaults go through the parameters' range mappings and back, so EXPECT_FLOAT_EQ gives
    // them a few ulps of room instead of exact equality.
    const auto read = colvane::learnParametersOf (p.parameterTree());
    EXPECT_FLOAT_EQ (read.bandLo, defaults.bandLo);
    EXPECT_FLOAT_EQ (read.bandHi, defaults.bandHi);
    EXPECT_FLOAT_EQ (read.target, defaults.target);
    EXPECT_FLOAT_EQ (read.corrMode, defaults.corrMode);
    EXPECT_FLOAT_EQ (read.coherence, defaults.coherence);
    EXPECT_FLOAT_EQ (read.confMin, defaults.confMin);
    EXPECT_FLOAT_EQ (read.rotMax, defaults.rotMax);

    const colvane::AnalysisSettings record;
    const auto& s = ProcessorProbe::coordinator (p).learnRequest();
    EXPECT_EQ (s.sampleRate, record.sampleRate);
    // The doubles are narrowed to float so that the comparison allows the same small mapping
    // error.
    EXPECT_FLOAT_EQ (static_cast<float> (s.bandLo), static_cast<float> (record.bandLo));
    EXPECT_FLOAT_EQ (static_cast<float> (s.bandHi), static_cast<float> (record.bandHi));
    EXPECT_EQ (s.target, record.target);
    EXPECT_EQ (s.corrMode, record.corrMode);
    EXPECT_FLOAT_EQ (static_cast<float> (s.coherenceMin), static_cast<float> (record.coherenceMin));
    EXPECT_FLOAT_EQ (static_cast<float> (s.confidenceMin), static_cast<float> (record.confidenceMin));
    EXPECT_EQ (s.maxAdvanceMs, record.maxAdvanceMs); // 19.625: (960 - 18) samples at 48 kHz
    EXPECT_FLOAT_EQ (static_cast<float> (s.rotationLimit), static_cast<float> (record.rotationLimit));
    EXPECT_EQ (s.midWindowMs, record.midWindowMs);
    EXPECT_EQ (s.latencyMs, record.latencyMs);
    EXPECT_EQ (s.firMargin, record.firMargin);
    EXPECT_EQ (s.minGainDb, record.minGainDb);
}

TEST (ProcessorShell, BypassParameterIsTheTreesBypass)
{
    ColvaneProcessor p;
    auto* bypass = p.getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass, p.parameterTree().getParameter (param::bypass));
    // 100 is the longest name allowed, so the full name comes back untruncated.
    EXPECT_EQ (bypass->getName (100), "Bypass");
    EXPECT_TRUE (bypass->isBoolean());
}

// A tracker that is not woken sits out the rest of its 1.5 s period before it sees the exit
// flag, and the shutdown waits for it. The shutdown is tried until it finds the tracker in its
// wait (a fresh tracker may not have reached it yet): the wait must end woken. A wait that ran
// out of itself just as the stop came also sits out, so that alone fails only on a repeat.
TEST (ProcessorShell, ShutdownWakesTheTrackerFromItsWait)
{
    using End = TrackFollower::TrackerEnd;
    // The loop ends on the first shutdown that woke the tracker, after three that left it to sit
    // out its period, or when the hang guard runs out.
    int woken = 0, satOut = 0;
    const colvane::test::HangGuard guard;
    while (woken == 0 && satOut < 3 && guard.holds())
    {
        // Each try needs a fresh processor, because close() ends its threads for good.
        auto p = std::make_unique<ColvaneProcessor>();
        juce::Thread::sleep (20); // mostly enough for the tracker to reach its wait
        // The first step of the destructor, which stops the threads.
        ProcessorProbe::coordinator (*p).close();
        // trackerEnd tells how the tracker's last wait ended: woken, or sat out in full.
        const auto end = ProcessorProbe::tracking (*p).trackerEnd();
        woken += end == End::woken ? 1 : 0;
        satOut += end == End::satOut ? 1 : 0;
    }
    // The loop stops at the first woken end, so exactly one is expected, and the message reports
    // how many shutdowns sat out first.
    EXPECT_EQ (woken, 1) << "shutdowns that found the tracker waiting and left it to sit out its period: " << satOut;
}

// At every rate and layout the host is told the 20 ms (or 40 ms) in samples, and the Mix
// plays the amp and the DI each at unit gain, delayed by exactly that latency.
TEST (ProcessorShell, PreparesForEveryRateAndLayout)
{
    ColvaneProcessor p;
    colvane::test::ScriptedHost host (p);
    colvane::test::setParam (p, param::outMode, 1);
    // Every combination is tried in turn on one processor: 8 rates × 2 main layouts × 3 side-chain
    // layouts × 2 latency choices = 96 prepares.
    for (double rate : { 8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
        for (const auto& main : { ChannelSet::mono(), ChannelSet::stereo() })
            for (const auto& side : { ChannelSet::disabled(), ChannelSet::mono(), ChannelSet::stereo() })
                for (const auto choice : { colvane::LatencyChoice::ms20, colvane::LatencyChoice::ms40 })
                {
                    const bool ms40 = choice == colvane::LatencyChoice::ms40;
                    const auto what = std::to_string (rate) + " " + main.getDescription().toStdString() + " / "
                                      + side.getDescription().toStdString() + (ms40 ? " 40 ms" : " 20 ms");
                    // The layout and the latency parameter are both set before prepare, so that
                    // the prepare picks up each of them.
                    ASSERT_TRUE (host.setLayout (main, side));
                    colvane::test::setParam (p, param::latency, static_cast<float> (static_cast<int> (choice)));
                    host.prepare (rate);
                    EXPECT_EQ (p.processingRate(), rate);
                    // The main channel count is 1 for mono and 2 for stereo.
                    EXPECT_EQ (colvane::test::ProcessorProbe::setup (p).mainChannelCount(), main.size() >= 2 ? 2 : 1);
                    // The expected latency is ms × rate, rounded: 0.02 × 44100 = 882, 0.04 × 22050
                    // = 882, and 0.02 × 8000 = 160.
                    const int latency = static_cast<int> (std::lround ((ms40 ? 0.04 : 0.02) * rate));
                    ASSERT_EQ (p.getLatencySamples(), latency) << what;

                    // Playing 2000 samples past the latency leaves 2000 output samples that can be
                    // checked against delayed input.
                    const int length = latency + 2000;
                    std::vector<float> amp (static_cast<std::size_t> (length)), di (amp.size());
                    for (std::size_t i = 0; i < amp.size(); ++i)
                    {
                        // The amp and DI get different amplitudes and frequencies, so a swap or a
                        // lost channel shows up in the sum; their peaks add to at most 0.375.
                        amp[i] = 0.25f * static_cast<float> (std::sin (0.05 * static_cast<double> (i)));
                        di[i] = 0.125f * static_cast<float> (std::cos (0.031 * static_cast<double> (i)));
                    }
                    const auto out = host.play ({ amp }, { di }, colvane::test::repeatSchedule (length, { 0, 1, 128, 171 }));
                    // One amp and one DI channel are given whatever the layout, and the output has
                    // one vector per main output channel.
                    ASSERT_EQ (out.size(), static_cast<std::size_t> (main.size()));
                    // A disabled side-chain has size 0, so the expected output is the amp alone.
                    const bool withDi = side.size() > 0;
                    for (const auto& channel : out)
                        for (int i = latency; i < length; ++i)
                        {
                            // Output sample i carries input sample i - latency: at 48 kHz and 20
                            // ms, output 960 is compared with amp[0] + di[0].
                            const auto k = static_cast<std::size_t> (i - latency);
                            ASSERT_NEAR (channel[static_cast<std::size_t> (i)], amp[k] + (withDi ? di[k] : 0.0f), 1e-5f)
                                << what << " sample " << i;
                        }
                }
}

// A host may play a fresh instance before it prepares: the block comes out as silence (the
// stated choice), the instance allocates nothing for it, and a later prepare plays normally.
TEST (ProcessorShell, ProcessingBeforePrepareIsSilence)
{
    // Six runs in all, with 4 channels above and 1 below the declared stereo count, each with a
    // fresh processor.
    for (const bool bypassed : { false, true })
        for (const int channels : { 2, 4, 1 })
        {
            ColvaneProcessor p;
            colvane::test::ScriptedHost host (p);
            // Every sample is filled with 0.5, so any sample left unsilenced would show.
            juce::AudioBuffer<float> buffer (channels, 3000);
            juce::MidiBuffer midi;
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (c, i, 0.5f);
            {
                // The guard covers only the block call, because the host and the buffer are
                // allocated before it.
                colvane::test::AllocationGuard guard;
                if (bypassed)
                    p.processBlockBypassed (buffer, midi);
                else
                    p.processBlock (buffer, midi);
                EXPECT_EQ (guard.allocations(), 0);
                EXPECT_EQ (guard.frees(), 0);
            }
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    ASSERT_EQ (buffer.getSample (c, i), 0.0f) << c << " " << i;

            // Prepared afterwards, the amp comes through after the 20 ms latency.
            host.prepare (48000.0);
            // 4000 samples of constant 0.5 with no DI; sample 3000 lies well past the 960-sample
            // latency, so it carries the amp at unit gain.
            const auto out = host.play ({ std::vector<float> (4000, 0.5f) }, {}, colvane::test::repeatSchedule (4000, { 512 }));
            EXPECT_NEAR (out[0][3000], 0.5f, 1e-4f);
        }
}

TEST (ProcessorShell, GenericEditorOpensAndCloses)
{
    ColvaneProcessor p;
    // The unique_ptr destroys the editor at the end of the test, which closes it while the
    // processor still exists.
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (&editor->processor, &p);
}
