/*
 * Drives a juce::AudioProcessor as a host would, without a device. ScriptedPlayHead reports a
 * scripted transport that ScriptedHost advances after each block. prepare sizes a reusable channel
 * buffer, and play feeds main and side-chain inputs block by block along a schedule of block
 * sizes, from repeatSchedule or randomSchedule, collecting the main outputs. AudioThread instead
 * calls ScriptedHost::processBlock over and over on a thread of its own, counting blocks so a test
 * can wait for progress. prepare must come before play, whose blocks borrow the storage it sizes.
 */
#include "ScriptedHost.h"

#include "HangBound.h"

#include <algorithm>
#include <random>

namespace colvane::test
{
juce::Optional<juce::AudioPlayHead::PositionInfo> ScriptedPlayHead::getPosition() const
{
    // Without a position, an empty Optional is returned, as from a host with no transport.
    if (! reportsPosition)
        return {};
    PositionInfo info;
    info.setIsPlaying (playing);
    // Without reportsTime, only the playing flag is set.
    if (reportsTime)
    {
        info.setTimeInSamples (position);
        info.setTimeInSeconds (static_cast<double> (position) / rate);
    }
    return info;
}

void ScriptedPlayHead::advance (int samples)
{
    // The position stays frozen while the transport is stopped.
    if (playing)
        position += samples;
}

// The side chain is the second input bus, and the single output bus uses the main set.
juce::AudioProcessor::BusesLayout makeLayout (const ChannelSet& main, const ChannelSet& sidechain)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (main);
    layout.inputBuses.add (sidechain);
    layout.outputBuses.add (main);
    return layout;
}

juce::AudioProcessor::BusesLayout makeMainOnlyLayout (const ChannelSet& mainIn, const ChannelSet& mainOut)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (mainIn);
    layout.outputBuses.add (mainOut);
    return layout;
}

std::vector<int> repeatSchedule (int total, const std::vector<int>& sizes)
{
    std::vector<int> schedule;
    if (sizes.empty())
        return schedule;
    // Sizes that are all zero or negative would never reduce total, so an empty schedule is
    // returned instead of looping forever.
    const bool anyNonZero = std::any_of (sizes.begin(), sizes.end(), [] (int s) { return s > 0; });
    if (! anyNonZero)
        return schedule;
    for (std::size_t i = 0; total > 0; ++i)
    {
        // Cycles through sizes, cutting the last block to what remains: total 10 with {4, 0, 3}
        // gives 4, 0, 3, 3.
        const int n = std::min (sizes[i % sizes.size()], total);
        schedule.push_back (n);
        total -= n;
    }
    return schedule;
}

std::vector<int> randomSchedule (int total, std::uint32_t seed, int maxSize, bool withEmptyBlocks)
{
    std::mt19937 rng (seed);
    // A maxSize under 1 is treated as 1.
    std::uniform_int_distribution<int> size (1, std::max (1, maxSize));
    std::uniform_int_distribution<int> coin (0, 15);
    std::vector<int> schedule;
    while (total > 0)
    {
        // One time in sixteen, an empty block goes before a real one, so the schedule never ends
        // with an empty block.
        if (withEmptyBlocks && coin (rng) == 0)
            schedule.push_back (0);
        const int n = std::min (size (rng), total);
        schedule.push_back (n);
        total -= n;
    }
    return schedule;
}

ScriptedHost::ScriptedHost (juce::AudioProcessor& processorToHost, int maxBlock)
    : processor (processorToHost), maxBlockSize (maxBlock)
{
    // The play head is attached for the host's lifetime, and the destructor detaches it.
    processor.setPlayHead (&playHead);
}

ScriptedHost::~ScriptedHost() { processor.setPlayHead (nullptr); }

bool ScriptedHost::setLayout (const ChannelSet& main, const ChannelSet& sidechain)
{
    return processor.setBusesLayout (makeLayout (main, sidechain));
}

void ScriptedHost::prepare (double sampleRate)
{
    playHead.rate = sampleRate;
    // The rate is set before prepareToPlay, so the processor already reports the right rate inside
    // it.
    processor.setRateAndBufferSizeDetails (sampleRate, maxBlockSize);
    processor.prepareToPlay (sampleRate, maxBlockSize);
    const int channels = std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    // The buffer holds at least one channel, and every block in play is a view into it.
    storage.setSize (std::max (1, channels), maxBlockSize);
    midi.ensureSize (256);
}

void ScriptedHost::processBlock (juce::AudioBuffer<float>& buffer, bool hostBypassed)
{
    {
        // The callback lock is held, as a host does. A suspended processor gets silence instead of
        // a call.
        const juce::ScopedLock lock (processor.getCallbackLock());
        if (processor.isSuspended())
            buffer.clear();
        else if (hostBypassed)
            processor.processBlockBypassed (buffer, midi);
        else
            processor.processBlock (buffer, midi);
    }
    // The transport advances after every block, including bypassed and suspended ones.
    playHead.advance (buffer.getNumSamples());
}

std::vector<std::vector<float>> ScriptedHost::play (const std::vector<std::vector<float>>& amp,
                                                    const std::vector<std::vector<float>>& di,
                                                    const std::vector<int>& schedule, bool hostBypassed)
{
    const int mainIn = processor.getChannelCountOfBus (true, 0);
    const int side = processor.getBusCount (true) > 1 ? processor.getChannelCountOfBus (true, 1) : 0;
    const int outs = processor.getChannelCountOfBus (false, 0);
    // Main inputs come first, then side-chain channels, and the outputs overwrite the first
    // channels in place.
    const int channels = std::max (mainIn + side, outs);
    jassert (channels <= storage.getNumChannels());

    std::int64_t total = 0;
    for (int n : schedule)
        total += n;
    std::vector<std::vector<float>> output (static_cast<std::size_t> (outs),
                                            std::vector<float> (static_cast<std::size_t> (total), 0.0f));

    auto source = [] (const std::vector<std::vector<float>>& bus, int channel, std::int64_t index) {
        if (bus.empty())
            return 0.0f;
        // A bus with fewer channels repeats its last one, so a mono amp feeds both main channels.
        // Indices past a channel's end read as zero, as does an empty bus.
        const auto& ch = bus[static_cast<std::size_t> (std::min<int> (channel, static_cast<int> (bus.size()) - 1))];
        return index < static_cast<std::int64_t> (ch.size()) ? ch[static_cast<std::size_t> (index)] : 0.0f;
    };

    std::int64_t at = 0;
    for (int n : schedule)
    {
        jassert (n <= maxBlockSize);
        // A view of n samples over storage, which is why n must not exceed maxBlockSize.
        juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), channels, n);
        block.clear();
        for (int c = 0; c < mainIn; ++c)
            for (int i = 0; i < n; ++i)
                block.setSample (c, i, source (amp, c, at + i));
        for (int c = 0; c < side; ++c)
            for (int i = 0; i < n; ++i)
                block.setSample (mainIn + c, i, source (di, c, at + i));

        if (beforeBlock)
            beforeBlock();
        processBlock (block, hostBypassed);
        if (afterBlock)
            afterBlock();

        for (int c = 0; c < outs; ++c)
            for (int i = 0; i < n; ++i)
                output[static_cast<std::size_t> (c)][static_cast<std::size_t> (at + i)] = block.getSample (c, i);
        at += n;
    }
    return output;
}

AudioThread::AudioThread (ScriptedHost& hostToRun, int blockSize)
    : juce::Thread ("Test audio"), host (hostToRun), block (blockSize)
{
}

AudioThread::~AudioThread() { stop(); }

void AudioThread::stop()
{
    stopThread (hangBoundMs);
}

void AudioThread::run()
{
    const int channels = std::max (host.processor.getTotalNumInputChannels(), host.processor.getTotalNumOutputChannels());
    // The thread's own buffer, sized once and cleared before fill on each pass.
    juce::AudioBuffer<float> buffer (std::max (1, channels), block);
    while (! threadShouldExit())
    {
        buffer.clear();
        if (fill)
            fill (buffer);
        host.processBlock (buffer);
        ++blocksDone;
    }
}

bool AudioThread::waitForBlocks (std::int64_t count)
{
    // The wait is for count blocks beyond those already done at the call.
    const auto target = blocksDone.load() + count;
    auto seen = blocksDone.load();
    HangGuard sinceProgress;
    while (seen < target)
    {
        juce::Thread::yield();
        const auto now = blocksDone.load();
        if (now != seen)
        {
            seen = now;
            // The guard restarts on each completed block, so this returns false only when no block
            // finishes within the guard's bound.
            sinceProgress = HangGuard();
        }
        else if (! sinceProgress.holds())
        {
            return false;
        }
    }
    return true;
}
} // namespace colvane::test
