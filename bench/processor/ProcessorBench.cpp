// The whole audio callback: stereo main and stereo side-chain, 20 ms latency, in the delay
// modes and with a fine FIR, at 48 kHz and up to 768 kHz, and in the delay mode with TRACK
// feeding its rings; and TRACK's feed on its own. The counter "cpu_us_per_audio_ms" is the
// time one core spends per millisecond of audio, in microseconds: 10 is 1 % of the core.
// And the callback that meets a change of correction in + Rotation (a TRACK or DRIFT COMP
// step, automation of advance, rotation or polarity), which warms the new voice up over
// 0.4 s of audio, against the callback just before it, at each rate and block size.

#include "PluginProcessor.h"
#include "StateFields.h"
#include "TrackFollower.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace param = colvane::param;

namespace
{
void setParam (ColvaneProcessor& p, const char* id, float plainValue)
{
    auto* param = p.parameterTree().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

// Runs the benchmark's loop over `play`, one block of audio each, and reports the counter.
// Timed here as well: the library prints any rate it derives from its own clock as a time.
template <typename Play>
void timeBlocks (benchmark::State& state, double rate, int block, Play&& play)
{
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        play();
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    state.SetItemsProcessed (state.iterations() * block);
    const double audioMs = 1000.0 * static_cast<double> (state.iterations()) * block / rate;
    state.counters["cpu_us_per_audio_ms"] = 1.0e6 * spent.count() / audioMs;
}

// A processor with a stereo side-chain, playing the mix in the correction mode given, with
// an advance and the rotation switched on (heard in + Rotation only).
void setUp (ColvaneProcessor& p, colvane::CorrectionMode mode, bool track, double rate)
{
    auto layout = p.getBusesLayout();
    layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
    p.setBusesLayout (layout);
    setParam (p, param::corrMode, static_cast<float> (static_cast<int> (mode)));
    setParam (p, param::advance, 1.37f);
    setParam (p, param::rotation, 1);
    setParam (p, param::outMode, static_cast<float> (colvane::OutputMode::mix));
    // Without a play head the transport counts as playing: every sub-block feeds the rings.
    setParam (p, param::track, track ? 1.0f : 0.0f);
    if (mode == colvane::CorrectionMode::fine)
    {
        // A dense FIR for this rate's 20 ms latency: the convolver's cost does not depend on
        // the taps' values. It arrives as a saved project's kept FIR does, and prepare
        // stages it.
        const int centre = static_cast<int> (std::lround (0.02 * rate)) - 128;
        std::mt19937 rng (1);
        std::normal_distribution<float> g (0.0f, 0.01f);
        std::vector<float> taps (2 * centre + 1);
        for (auto& t : taps)
            t = g (rng);
        auto tree = p.parameterTree().copyState();
        colvane::state::writeFir (tree, { std::move (taps), centre, 20.0 });
        juce::MemoryBlock project;
        juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), project);
        p.setStateInformation (project.getData(), static_cast<int> (project.getSize()));
    }
}

// Plays blocks of one second of noise per channel, round and round: copying a block in
// costs next to nothing beside the callback.
class NoisePlayer
{
public:
    NoisePlayer (ColvaneProcessor& processor, double rate, int blockSize)
        : p (processor), block (blockSize), source (4, static_cast<int> (rate)), buffer (4, blockSize)
    {
        std::mt19937 rng (2);
        std::uniform_real_distribution<float> u (-0.3f, 0.3f);
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < source.getNumSamples(); ++i)
                source.setSample (c, i, u (rng));
    }

    void next()
    {
        if (at + block > source.getNumSamples())
            at = 0;
        for (int c = 0; c < 4; ++c)
            buffer.copyFrom (c, 0, source, c, at, block);
        at += block;
        p.processBlock (buffer, midi);
    }

private:
    ColvaneProcessor& p;
    int block;
    juce::AudioBuffer<float> source, buffer;
    juce::MidiBuffer midi;
    int at = 0;
};

void processBlockCost (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    const auto mode = static_cast<colvane::CorrectionMode> (state.range (1));
    const bool track = state.range (2) != 0;
    const double rate = 1000.0 * static_cast<double> (state.range (3));

    juce::ScopedJuceInitialiser_GUI juce;
    ColvaneProcessor p;
    setUp (p, mode, track, rate);
    p.setRateAndBufferSizeDetails (rate, block);
    p.prepareToPlay (rate, block);
    NoisePlayer player (p, rate, block);
    // Settle the fade and the FIR hand-over before timing.
    for (int k = 0; k < 200; ++k)
        player.next();
    timeBlocks (state, rate, block, [&] { player.next(); });
}

// In + Rotation, each iteration plays until the last fade is over (50 ms), times one plain
// callback, moves the advance by 0.15 ms (as a TRACK step or automation would) and times the
// callback that meets the change. The benchmark's time is the change's callback; its
// counters, from medians so that a callback the scheduler interrupted counts as one:
// "change_over_plain", the change's callback against the plain one; "share_of_block", the
// change's callback against the block's duration, its budget; "late_changes" and
// "late_plain", how many of each kind took longer than the budget (a host's audio drops out).
void rotationChangeCost (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    const double rate = 1000.0 * static_cast<double> (state.range (1));

    juce::ScopedJuceInitialiser_GUI juce;
    ColvaneProcessor p;
    setUp (p, colvane::CorrectionMode::rotation, false, rate);
    p.setRateAndBufferSizeDetails (rate, block);
    p.prepareToPlay (rate, block);
    NoisePlayer player (p, rate, block);
    const int fadeOver = static_cast<int> (std::ceil (0.06 * rate / block));
    for (int k = 0; k < std::max (200, fadeOver); ++k)
        player.next();

    using Clock = std::chrono::steady_clock;
    const auto timed = [&] {
        const auto start = Clock::now();
        player.next();
        benchmark::ClobberMemory();
        return std::chrono::duration<double> (Clock::now() - start).count();
    };
    std::vector<double> plain, changed;
    bool up = true;
    for (auto _ : state)
    {
        for (int k = 0; k < fadeOver; ++k)
            player.next();
        plain.push_back (timed());
        setParam (p, param::advance, up ? 1.52f : 1.37f);
        up = ! up;
        changed.push_back (timed());
        state.SetIterationTime (changed.back());
    }
    const double budget = block / rate;
    const auto median = [] (std::vector<double> x) {
        std::nth_element (x.begin(), x.begin() + static_cast<std::ptrdiff_t> (x.size() / 2), x.end());
        return x[x.size() / 2];
    };
    const auto late = [budget] (const std::vector<double>& x) {
        return static_cast<double> (std::count_if (x.begin(), x.end(), [budget] (double t) { return t > budget; }));
    };
    state.counters["change_over_plain"] = median (changed) / median (plain);
    state.counters["share_of_block"] = median (changed) / budget;
    state.counters["late_changes"] = late (changed);
    state.counters["late_plain"] = late (plain);
}

// TRACK's share of the callback: sub-blocks of 1024 samples decimated into the rings, the
// tracker thread not started.
void trackFeedCost (benchmark::State& state)
{
    constexpr int block = 1024;
    std::atomic<float> track { 1.0f }, corrMode { 0.0f }, coherence { 0.5f };
    TrackFollower follower ({ &track, &corrMode, &coherence });
    constexpr double rate = 48000.0;
    follower.prepare (rate, block);
    // One second of noise, played round and round; the rings wrap every 20 s.
    std::vector<float> amp (static_cast<std::size_t> (rate)), di (amp.size());
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> u (-0.3f, 0.3f);
    for (std::size_t i = 0; i < amp.size(); ++i)
    {
        amp[i] = u (rng);
        di[i] = u (rng);
    }
    std::size_t at = 0;
    timeBlocks (state, rate, block, [&] {
        if (at + block > amp.size())
            at = 0;
        follower.startBlock (false);
        follower.feed (amp.data() + at, di.data() + at, block, true);
        at += block;
    });
}
} // namespace

BENCHMARK (processBlockCost)
    ->ArgNames ({ "block", "mode", "track", "khz" })
    ->ArgsProduct ({ { 64, 1024 }, { 0, 2, 3 }, { 0 }, { 48 } })
    ->ArgsProduct ({ { 64, 1024 }, { 0 }, { 1 }, { 48 } })
    // Fine (3) against Delay (0) as the rate grows.
    ->ArgsProduct ({ { 256 }, { 0, 3 }, { 0 }, { 48 } })
    ->ArgsProduct ({ { 256, 1024 }, { 0, 3 }, { 0 }, { 96, 192, 384, 768 } })
    ->UseRealTime();
// Blocks of one third of a millisecond at each rate (16 samples at 48 kHz ... 256 at 768 kHz)
// and larger ones, up to where a change fits its budget at 768 kHz. 40 changes each.
BENCHMARK (rotationChangeCost)
    ->ArgNames ({ "block", "khz" })
    ->ArgsProduct ({ { 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192 }, { 48, 96, 192, 384, 768 } })
    ->UseManualTime()
    ->Iterations (40);
BENCHMARK (trackFeedCost)->UseRealTime();
