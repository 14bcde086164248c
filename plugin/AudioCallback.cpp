// The processor's real-time frame: prepare sizes everything the audio thread touches,
// run plays each host block in sub-blocks of at most 1024 samples.

#include "PluginProcessor.h"

#include <cmath>

namespace
{
bool isOn (const std::atomic<float>* p) { return p->load (std::memory_order_relaxed) > 0.5f; }
template <typename Choice>
Choice choiceOf (const std::atomic<float>* p) { return colvane::choiceOf<Choice> (p->load (std::memory_order_relaxed)); }

float gainOfDecibels (float db) { return db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f; }

// Restores the caller's floating-point mode on return, whatever flush-to-zero set.
struct ScopedFlushToZero
{
    juce::ScopedNoDenormals noDenormals;
};

// DRIFT and TRACK move the advance in steps a listener cannot hear as zipper noise and
// never past the reach the corrector keeps in reserve.
double clampAndQuantiseOffset (double x)
{
    x = std::clamp (x, -10.0, 10.0);
    return std::round (x / 0.005) * 0.005;
}
} // namespace

void ColvaneProcessor::prepareToPlay (double hostSampleRate, int)
{
    // One rule for every figure that follows from the host's rate: a rate that is not a
    // finite positive number (some hosts prepare with 0 before they know their device) is
    // taken as the corrector takes it, 48 kHz, so that meters, takes, ramps and the
    // reported latency all agree. The host's block size is not used: the sub-block is 1024.
    const double newSampleRate = (std::isfinite (hostSampleRate) && hostSampleRate >= 1.0) ? hostSampleRate : 48000.0;

    blockSize = 1024;
    // A take running at another rate is abandoned here, before anything else changes.
    takes.prepare (newSampleRate, blockSize);
    const auto* mainInput = getBus (true, 0);
    const int inputChannels = mainInput != nullptr ? mainInput->getNumberOfChannels() : 0;

    // A host may prepare off the message thread, where the coordinator re-prepares the
    // corrector and resets the meters from the same figures: the meters are set up under
    // the corrector's set-up lock.
    const auto latencyChoice = choiceOf<colvane::LatencyChoice> (apvts.getRawParameterValue (colvane::param::latency));
    setup.prepare (newSampleRate, inputChannels, latencyChoice, [this] {
        meters.prepare (setup.sampleRate(), apvts.getRawParameterValue (colvane::param::bandLo)->load(),
                        apvts.getRawParameterValue (colvane::param::bandHi)->load());
    });

    correctedAmp.setSize (2, blockSize);
    delayedDi.setSize (2, blockSize);
    correctedAmp.clear();
    delayedDi.clear();
    for (auto* v : { &diMono, &ampMono, &delayedDiMono, &correctedAmpMono, &sumBefore, &sumAfter, &ampMatchGains,
                     &mixMatchGains })
        v->assign (static_cast<std::size_t> (blockSize), 0.0f);

    tracking.prepare (setup.sampleRate(), blockSize);

    expectedPosition = -1;

    outputGain.setLength (static_cast<int> (std::floor (0.03 * setup.sampleRate())));
    ampMatchRamp.setLength (static_cast<int> (std::floor (0.04 * setup.sampleRate())));
    mixMatchRamp.setLength (static_cast<int> (std::floor (0.04 * setup.sampleRate())));
    ampMatchRamp.setImmediate (1.0f);
    mixMatchRamp.setImmediate (1.0f);
    outputGain.setImmediate (gainOfDecibels (apvts.getRawParameterValue (colvane::param::output)->load()));
}

bool ColvaneProcessor::workBuffersSized() const noexcept
{
    const auto n = static_cast<std::size_t> (blockSize);
    for (const auto* v : { &diMono, &ampMono, &delayedDiMono, &correctedAmpMono, &sumBefore, &sumAfter, &ampMatchGains,
                           &mixMatchGains })
        if (v->size() < n)
            return false;
    return correctedAmp.getNumChannels() >= 2 && correctedAmp.getNumSamples() >= blockSize
           && delayedDi.getNumChannels() >= 2 && delayedDi.getNumSamples() >= blockSize && takes.prepared();
}

void ColvaneProcessor::run (juce::AudioBuffer<float>& buffer, bool hostBypassed)
{
    // A host may play before it prepares (the framework's wrappers let it): until prepare has
    // sized the work buffers there is nothing to run them on, and the block is silence.
    if (! workBuffersSized())
    {
        buffer.clear();
        return;
    }

    const ScopedFlushToZero flushToZero;
    // Marks the whole callback: the coordinator re-prepares the corrector only once no block
    // that may still use it is running.
    const CorrectorSetup::BlockScope inCallback (setup);
    const bool muted = inCallback.muted();

    const bool bypass = hostBypassed || isOn (apvts.getRawParameterValue (colvane::param::bypass));

    // Bus views: main channels 0 .. m-1, side-chain m .. m+s-1; the output shares the main channels.
    const int numBufferChannels = buffer.getNumChannels();
    const int m = std::min (getBusCount (true) > 0 ? getChannelCountOfBus (true, 0) : 0, numBufferChannels);
    const int s = getBusCount (true) > 1 ? std::min (getChannelCountOfBus (true, 1), numBufferChannels - m) : 0;
    sidechainPresent.store (s >= 1);
    const int ampChannels = std::min (m, 2);
    const int diChannels = std::min (s, 2);
    const int numSamples = buffer.getNumSamples();

    // A NaN or Inf from the host would poison the all-pass, the convolver and the meters
    // for good; as silence it costs one glitch and the output recovers with the input.
    for (int c = 0; c < m + s; ++c)
    {
        auto* x = buffer.getWritePointer (c);
        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite (x[i]))
                x[i] = 0.0f;
    }

    using colvane::CorrectionMode;
    using colvane::OutputMode;
    namespace param = colvane::param;
    const auto mode = choiceOf<CorrectionMode> (apvts.getRawParameterValue (param::corrMode));
    const auto outmode = choiceOf<OutputMode> (apvts.getRawParameterValue (param::outMode));
    const bool ab = isOn (apvts.getRawParameterValue (param::ab));
    const float b = apvts.getRawParameterValue (param::balance)->load() * 0.01f;
    const float diGain = std::min (1.0f, 2.0f * (1.0f - b));
    const float ampGain = std::min (1.0f, 2.0f * b);
    outputGain.setTarget (gainOfDecibels (apvts.getRawParameterValue (param::output)->load()));

    // Transport.
    bool playing = true, timeKnown = false;
    std::int64_t time = 0;
    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
        {
            playing = position->getIsPlaying();
            if (const auto samples = position->getTimeInSamples(); samples.hasValue() && *samples >= 0)
            {
                timeKnown = true;
                time = *samples;
            }
        }
    transportJumped = false;
    if (playing && timeKnown)
    {
        if (expectedPosition >= 0 && std::abs (time - expectedPosition) > std::max<std::int64_t> (64, numSamples))
            transportJumped = true;
        expectedPosition = time + numSamples;
    }
    else
    {
        expectedPosition = -1;
    }

    tracking.startBlock (transportJumped);

    // The wanted correction of the block.
    std::uint32_t generation = 0;
    wanted.advance = 0.0;
    wanted.invert = false;
    wanted.rotation = false;
    wanted.rotFreq = 80.0;
    wanted.rotQ = 0.7;
    wanted.fine = false;
    wanted.centre = 0;
    if (! (ab || bypass))
    {
        if (mode == CorrectionMode::fine)
        {
            const auto fine = setup.fineVoice();
            if (fine.generation > 0)
            {
                wanted.fine = true;
                wanted.centre = fine.centre;
                generation = fine.generation;
            }
        }
        else
        {
            double offset = 0.0;
            if (isOn (apvts.getRawParameterValue (param::track)))
                offset = tracking.offsetMs();
            else if (isOn (apvts.getRawParameterValue (param::driftComp)) && timeKnown)
                offset = drift.offsetMs (static_cast<double> (time) / setup.sampleRate());
            wanted.advance = apvts.getRawParameterValue (param::advance)->load() + clampAndQuantiseOffset (offset);
            wanted.invert = isOn (apvts.getRawParameterValue (param::polarity));
            wanted.rotation = mode == CorrectionMode::rotation && isOn (apvts.getRawParameterValue (param::rotation));
            wanted.rotFreq = apvts.getRawParameterValue (param::rotFreq)->load();
            wanted.rotQ = apvts.getRawParameterValue (param::rotQ)->load();
        }
    }

    // Level-match targets: the corrected side is matched to the uncorrected one only where
    // the listener compares them.
    float ampTarget = 1.0f, mixTarget = 1.0f;
    if (isOn (apvts.getRawParameterValue (param::levelMatch)))
    {
        if (bypass || (ab && outmode == OutputMode::ampAligned))
            ampTarget = results.matchAmpGain();
        else if (ab && outmode == OutputMode::mix)
            mixTarget = results.matchMixGain();
    }
    ampMatchRamp.setTarget (ampTarget);
    mixMatchRamp.setTarget (mixTarget);

    const bool feedTrack = isOn (apvts.getRawParameterValue (param::track)) && mode != CorrectionMode::fine && playing;
    const Takes::SubBlockTransport transport { playing, timeKnown, transportJumped, time, numSamples };

    const int ampLate = setup.ampLate();
    const int diFirst = m, diLast = m + diChannels - 1;
    const int correctorChannels = muted ? 0 : setup.channels();
    for (int start = 0; start < numSamples; start += blockSize)
    {
        const int n = std::min (numSamples - start, blockSize);

        const float* amp0 = ampChannels > 0 ? buffer.getReadPointer (0, start) : nullptr;
        const float* ampLast = ampChannels > 0 ? buffer.getReadPointer (ampChannels - 1, start) : nullptr;
        const float* di0 = diChannels > 0 ? buffer.getReadPointer (diFirst, start) : nullptr;
        const float* diLastPtr = diChannels > 0 ? buffer.getReadPointer (diLast, start) : nullptr;
        for (int i = 0; i < n; ++i)
        {
            ampMono[(size_t) i] = ampChannels == 0 ? 0.0f : m >= 2 ? (amp0[i] + ampLast[i]) * 0.5f : amp0[i];
            diMono[(size_t) i] = diChannels > 0 ? (di0[i] + diLastPtr[i]) * 0.5f : 0.0f;
        }
        setup.alignAmp (ampMono.data(), n, ampLate);

        if (muted)
        {
            // The takes and rings read only the input, so they go on; the corrector and the
            // meters belong to the coordinator until the change is made.
            takes.write (start, n, transport, ampMono.data(), diMono.data());
            tracking.feed (ampMono.data(), diMono.data(), n, feedTrack);
            for (int c = 0; c < ampChannels; ++c)
                juce::FloatVectorOperations::clear (buffer.getWritePointer (c, start), n);
            continue;
        }

        meters.startSubBlock();

        takes.write (start, n, transport, ampMono.data(), diMono.data());
        tracking.feed (ampMono.data(), diMono.data(), n, feedTrack);

        setup.updateVoice (wanted, generation);

        auto* outAmp0 = correctedAmp.getWritePointer (0);
        auto* outAmp1 = correctedAmp.getWritePointer (1);
        auto* outDi0 = delayedDi.getWritePointer (0);
        auto* outDi1 = delayedDi.getWritePointer (1);
        for (int i = 0; i < n; ++i)
        {
            const auto out = setup.processSample (amp0 != nullptr ? amp0[i] : 0.0f,
                                                  ampLast != nullptr ? ampLast[i] : 0.0f,
                                                  di0 != nullptr ? di0[i] : 0.0f,
                                                  diLastPtr != nullptr ? diLastPtr[i] : 0.0f);
            outAmp0[i] = out.correctedAmp[0];
            outAmp1[i] = correctorChannels > 1 ? out.correctedAmp[1] : out.correctedAmp[0];
            outDi0[i] = out.delayedDi[0];
            outDi1[i] = out.delayedDi[1];
        }

        for (int i = 0; i < n; ++i)
        {
            delayedDiMono[(size_t) i] = (outDi0[i] + outDi1[i]) * 0.5f;
            correctedAmpMono[(size_t) i] = m >= 2 ? (outAmp0[i] + outAmp1[i]) * 0.5f : outAmp0[i];
        }

        if (diChannels > 0)
            meters.measure (ampMono.data(), diMono.data(), delayedDiMono.data(), correctedAmpMono.data(), n);

        for (int i = 0; i < n; ++i)
        {
            ampMatchGains[(size_t) i] = ampMatchRamp.next();
            mixMatchGains[(size_t) i] = mixMatchRamp.next();
            sumBefore[(size_t) i] = ampMono[(size_t) i] + diMono[(size_t) i];
            sumAfter[(size_t) i] = (correctedAmpMono[(size_t) i] * ampMatchGains[(size_t) i] + delayedDiMono[(size_t) i])
                                   * mixMatchGains[(size_t) i];
        }
        meters.publishSums (sumBefore.data(), sumAfter.data(), n);

        for (int c = 0; c < ampChannels; ++c)
        {
            auto* out = buffer.getWritePointer (c, start);
            const float* amp = correctedAmp.getReadPointer (c);
            const float* d = m >= 2 ? delayedDi.getReadPointer (c) : delayedDiMono.data();
            if (bypass || outmode == OutputMode::ampAligned)
                for (int i = 0; i < n; ++i)
                    out[i] = amp[i] * ampMatchGains[(size_t) i];
            else if (outmode == OutputMode::mix)
                for (int i = 0; i < n; ++i)
                    out[i] = (amp[i] * ampGain + d[i] * diGain) * mixMatchGains[(size_t) i];
            else
                for (int i = 0; i < n; ++i)
                    out[i] = d[i];
        }

        if (! bypass)
            for (int i = 0; i < n; ++i)
            {
                const float g = outputGain.next();
                for (int c = 0; c < ampChannels; ++c)
                    buffer.getWritePointer (c, start)[i] *= g;
            }
    }
}
