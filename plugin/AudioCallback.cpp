// The processor's real-time frame: prepare sizes everything the audio thread touches, run
// plays each host block in sub-blocks of at most SignalPath::subBlockLength samples.

#include "PluginProcessor.h"

#include "SettingsChanges.h"

#include <cmath>

namespace
{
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
    // reported latency all agree. The host's block size is not used: the sub-block is fixed.
    const double newSampleRate = (std::isfinite (hostSampleRate) && hostSampleRate >= 1.0) ? hostSampleRate : 48000.0;

    // A take running at another rate is abandoned here, before anything else changes, and
    // the screen says so rather than silently going idle.
    const auto abandoned = takes.prepare (newSampleRate, SignalPath::subBlockLength);
    if (abandoned.learn)
    {
        auto dropped = std::make_shared<colvane::AnalysisResult>();
        dropped->message = colvane::learnCaptureDroppedByRate;
        results.publishResult (std::move (dropped));
    }
    if (abandoned.map)
        results.setMapStatus (colvane::mapRecordingDroppedByRate);
    const auto* mainInput = getBus (true, 0);
    const int inputChannels = mainInput != nullptr ? mainInput->getNumberOfChannels() : 0;

    // A host may prepare off the message thread, where the coordinator re-prepares the
    // corrector and resets the meters from the same figures: the meters are set up under
    // the corrector's set-up lock.
    const auto latencyChoice = colvane::choiceOf<colvane::LatencyChoice> (apvts.getRawParameterValue (colvane::param::latency)->load());
    setup.prepare (newSampleRate, inputChannels, latencyChoice, [this] {
        meters.prepare (setup.sampleRate(), apvts.getRawParameterValue (colvane::param::bandLo)->load(),
                        apvts.getRawParameterValue (colvane::param::bandHi)->load());
    });

    path.prepare (setup.sampleRate(), parameters.outputDb());
    tracking.prepare (setup.sampleRate(), SignalPath::subBlockLength);
    timeline.reset();

    // The LV2 client prepares once it has built its wrapper, on the thread that built it:
    // from here the wrapper's listener hears every value, ready for the first block.
    coordinator.announceToHost();
}

void ColvaneProcessor::run (juce::AudioBuffer<float>& buffer, bool hostBypassed)
{
    // The LV2 client writes the latency port from getLatencySamples() after each block, on
    // this thread: the figure changes here, before this block, and nowhere else once the
    // host may run. The client's listeners take no note of it (the port is the report).
    if (latencyToldInBlocks)
        if (const int latency = latencyForBlocks.load(); latency >= 0 && latency != getLatencySamples())
            setLatencySamples (latency);

    // A host may play before it prepares (the framework's wrappers let it): until prepare has
    // sized the work buffers there is nothing to run them on, and the block is silence.
    if (! path.prepared() || ! takes.prepared())
    {
        buffer.clear();
        return;
    }

    const ScopedFlushToZero flushToZero;
    // Marks the whole callback: the coordinator re-prepares the corrector only once no block
    // that may still use it is running, and while it does, the block is silent.
    const CorrectorSetup::BlockScope inCallback (setup);

    const auto buses = SignalPath::busesOf (getBusCount (true) > 0 ? getChannelCountOfBus (true, 0) : 0,
                                            getBusCount (true) > 1 ? getChannelCountOfBus (true, 1) : 0,
                                            buffer.getNumChannels());
    sidechainPresent.store (buses.side >= 1);
    SignalPath::silenceNonFinite (buffer, buses);

    const auto settings = parameters.read (hostBypassed);
    const int numSamples = buffer.getNumSamples();
    const auto transport = timeline.advance (getPlayHead(), numSamples);
    tracking.startBlock (transport.jumped);
    const auto generation = chooseCorrection (settings, transport);
    path.startBlock (settings, results.matchAmpGain(), results.matchMixGain(), inCallback.first());

    const bool feedTrack = settings.track && settings.mode != colvane::CorrectionMode::fine && transport.playing;
    const int ampLate = setup.ampLate();
    for (int start = 0; start < numSamples; start += SignalPath::subBlockLength)
    {
        const int n = std::min (numSamples - start, SignalPath::subBlockLength);

        // The takes and rings read the input alone (the amp aligned with its DI), so they go
        // on while the corrector is being re-prepared.
        path.mixDown (buffer, buses, start, n);
        setup.alignAmp (path.amp(), n, ampLate);
        takes.write (start, n, transport, path.amp(), path.di());
        tracking.feed (path.amp(), path.di(), n, feedTrack);

        if (inCallback.muted())
        {
            // The corrector and the meters belong to the coordinator until the change is made.
            SignalPath::silence (buffer, buses, start, n);
            continue;
        }

        meters.startSubBlock();
        setup.updateVoice (wanted, generation);
        path.correct (setup, buffer, buses, start, n);
        if (buses.diChannels > 0)
            meters.measure (path.amp(), path.di(), path.delayedDi(), path.correctedAmp(), n);
        path.sum (n);
        meters.publishSums (path.sumBefore(), path.sumAfter(), n);
        path.writeOutput (buffer, buses, settings, start, n);
    }
}

std::uint32_t ColvaneProcessor::chooseCorrection (const BlockParameters::Values& settings,
                                                  const BlockTransport& transport) noexcept
{
    using colvane::CorrectionMode;
    wanted.advance = 0.0;
    wanted.invert = false;
    wanted.rotation = false;
    wanted.rotFreq = 80.0;
    wanted.rotQ = 0.7;
    wanted.fine = false;
    wanted.centre = 0;
    // A/B and bypass play the neutral correction (the latency stays).
    if (settings.ab || settings.bypass)
        return 0;

    if (settings.mode == CorrectionMode::fine)
    {
        const auto fine = setup.fineVoice();
        if (fine.generation == 0)
            return 0;
        wanted.fine = true;
        wanted.centre = fine.centre;
        return fine.generation;
    }

    double offset = 0.0;
    if (settings.track)
        offset = tracking.offsetMs();
    else if (settings.driftComp && transport.timeKnown)
        offset = drift.offsetMs (static_cast<double> (transport.time) / setup.sampleRate());
    wanted.advance = settings.advance + clampAndQuantiseOffset (offset);
    wanted.invert = settings.invert;
    wanted.rotation = settings.mode == CorrectionMode::rotation && settings.rotation;
    wanted.rotFreq = settings.rotFreq;
    wanted.rotQ = settings.rotQ;
    return 0;
}
