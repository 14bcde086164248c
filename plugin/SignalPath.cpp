/*
 * Runs one sub-block of the audio thread's signal chain, in a fixed order. startBlock sets the
 * ramps' targets, mixDown takes the mono amp and DI from the host buffer, correct runs each sample
 * through the corrector into stereo and mono scratch signals, sum forms the sums before and after
 * correction while advancing the level-match ramps, and writeOutput writes over the main channels.
 * writeOutput reads the per-sample level-match gains that sum stored, so sum must run first for
 * the same sub-block. prepare sizes every scratch signal to subBlockLength, and prepared checks
 * that it has.
 */
#include "SignalPath.h"

#include "CorrectorSetup.h"

#include <algorithm>
#include <cmath>

namespace
{
// Decibels to linear gain: 0 dB gives 1 and -6 dB gives about 0.501. Anything at or below -100 dB
// gives exact silence rather than a tiny gain.
float gainOfDecibels (float db) { return db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f; }
} // namespace

void SignalPath::prepare (double sampleRate, float outputDb)
{
    correctedAmpStereo.setSize (2, subBlockLength);
    delayedDiStereo.setSize (2, subBlockLength);
    correctedAmpStereo.clear();
    delayedDiStereo.clear();
    // Each scratch vector holds a full sub-block, so any n up to subBlockLength stays in range and
    // the audio thread never has to resize them.
    for (auto* v : { &diMono, &ampMono, &delayedDiMono, &correctedAmpMono, &sumBeforeMono, &sumAfterMono, &ampMatchGains,
                     &mixMatchGains })
        v->assign (static_cast<std::size_t> (subBlockLength), 0.0f);

    // Ramp lengths in samples, rounded down. At 48000 Hz, 0.03 s gives 1440 and 0.04 s gives 1920.
    outputGain.setLength (static_cast<int> (std::floor (0.03 * sampleRate)));
    ampMatchRamp.setLength (static_cast<int> (std::floor (0.04 * sampleRate)));
    mixMatchRamp.setLength (static_cast<int> (std::floor (0.04 * sampleRate)));
    // The level match starts at unity and the output at its target, so the first samples after
    // prepare do not ramp up from zero.
    ampMatchRamp.setImmediate (1.0f);
    mixMatchRamp.setImmediate (1.0f);
    outputGain.setImmediate (gainOfDecibels (outputDb));
}

bool SignalPath::prepared() const noexcept
{
    const auto n = static_cast<std::size_t> (subBlockLength);
    // An empty vector or buffer, as left by default construction, fails these checks, so this is
    // false until prepare has run.
    for (const auto* v : { &diMono, &ampMono, &delayedDiMono, &correctedAmpMono, &sumBeforeMono, &sumAfterMono,
                           &ampMatchGains, &mixMatchGains })
        if (v->size() < n)
            return false;
    return correctedAmpStereo.getNumChannels() >= 2 && correctedAmpStereo.getNumSamples() >= subBlockLength
           && delayedDiStereo.getNumChannels() >= 2 && delayedDiStereo.getNumSamples() >= subBlockLength;
}

BusView SignalPath::busesOf (int mainBusChannels, int sideBusChannels, int bufferChannels) noexcept
{
    BusView v {};
    // The main bus takes channels first and the side-chain gets what is left. Example: main 2,
    // side 2 and a 3-channel buffer give main 2, side 1, ampChannels 2 and diChannels 1.
    v.main = std::clamp (mainBusChannels, 0, std::max (bufferChannels, 0));
    v.side = std::clamp (sideBusChannels, 0, std::max (bufferChannels - v.main, 0));
    v.ampChannels = std::min (v.main, 2);
    v.diChannels = std::min (v.side, 2);
    return v;
}

void SignalPath::silenceNonFinite (juce::AudioBuffer<float>& buffer, const BusView& buses) noexcept
{
    const int numSamples = buffer.getNumSamples();
    // Only the two buses' channels are scrubbed; any further channels in the buffer are left
    // alone.
    for (int c = 0; c < buses.main + buses.side; ++c)
    {
        auto* x = buffer.getWritePointer (c);
        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite (x[i]))
                x[i] = 0.0f;
    }
}

void SignalPath::startBlock (const BlockParameters::Values& settings, float matchAmpGain, float matchMixGain,
                             bool firstBlock) noexcept
{
    using colvane::OutputMode;
    // On the first block the ramp jumps straight to the value; otherwise it glides from wherever
    // it is now.
    const auto set = [firstBlock] (LinearRamp& ramp, float value) {
        if (firstBlock)
            ramp.setImmediate (value);
        else
            ramp.setTarget (value);
    };
    set (outputGain, gainOfDecibels (settings.outputDb));
    float ampTarget = 1.0f, mixTarget = 1.0f;
    if (settings.levelMatch)
    {
        // Bypass, or A/B in amp-aligned mode, matches the amp alone; A/B in mix mode matches the
        // whole mix. Every other case, including DI output, stays at unity.
        if (settings.bypass || (settings.ab && settings.outMode == OutputMode::ampAligned))
            ampTarget = matchAmpGain;
        else if (settings.ab && settings.outMode == OutputMode::mix)
            mixTarget = matchMixGain;
    }
    set (ampMatchRamp, ampTarget);
    set (mixMatchRamp, mixTarget);
}

void SignalPath::mixDown (const juce::AudioBuffer<float>& buffer, const BusView& buses, int start, int n) noexcept
{
    // With one channel, first and last point to the same data, so their mean is that channel. The
    // pointers are null when the bus is absent, and the loop then writes zeros without reading
    // them.
    const float* amp0 = buses.ampChannels > 0 ? buffer.getReadPointer (0, start) : nullptr;
    const float* ampLast = buses.ampChannels > 0 ? buffer.getReadPointer (buses.ampChannels - 1, start) : nullptr;
    const float* di0 = buses.diChannels > 0 ? buffer.getReadPointer (buses.main, start) : nullptr;
    const float* diLast = buses.diChannels > 0 ? buffer.getReadPointer (buses.main + buses.diChannels - 1, start) : nullptr;
    for (int i = 0; i < n; ++i)
    {
        // ampChannels is capped at 2, so when main >= 2, ampLast is channel 1.
        ampMono[(size_t) i] = buses.ampChannels == 0 ? 0.0f : buses.main >= 2 ? (amp0[i] + ampLast[i]) * 0.5f : amp0[i];
        diMono[(size_t) i] = buses.diChannels > 0 ? (di0[i] + diLast[i]) * 0.5f : 0.0f;
    }
}

void SignalPath::correct (CorrectorSetup& corrector, const juce::AudioBuffer<float>& buffer, const BusView& buses,
                          int start, int n) noexcept
{
    const float* amp0 = buses.ampChannels > 0 ? buffer.getReadPointer (0, start) : nullptr;
    const float* ampLast = buses.ampChannels > 0 ? buffer.getReadPointer (buses.ampChannels - 1, start) : nullptr;
    const float* di0 = buses.diChannels > 0 ? buffer.getReadPointer (buses.main, start) : nullptr;
    const float* diLast = buses.diChannels > 0 ? buffer.getReadPointer (buses.main + buses.diChannels - 1, start) : nullptr;
    const int correctorChannels = corrector.channels();

    auto* outAmp0 = correctedAmpStereo.getWritePointer (0);
    auto* outAmp1 = correctedAmpStereo.getWritePointer (1);
    auto* outDi0 = delayedDiStereo.getWritePointer (0);
    auto* outDi1 = delayedDiStereo.getWritePointer (1);
    for (int i = 0; i < n; ++i)
    {
        // A missing bus is fed to the corrector as zeros, so it always receives four inputs.
        const auto out = corrector.processSample (amp0 != nullptr ? amp0[i] : 0.0f, ampLast != nullptr ? ampLast[i] : 0.0f,
                                                  di0 != nullptr ? di0[i] : 0.0f, diLast != nullptr ? diLast[i] : 0.0f);
        outAmp0[i] = out.correctedAmp[0];
        // A mono corrector yields one corrected channel, which is copied to both sides.
        outAmp1[i] = correctorChannels > 1 ? out.correctedAmp[1] : out.correctedAmp[0];
        outDi0[i] = out.delayedDi[0];
        outDi1[i] = out.delayedDi[1];
    }

    for (int i = 0; i < n; ++i)
    {
        delayedDiMono[(size_t) i] = (outDi0[i] + outDi1[i]) * 0.5f;
        // The delayed DI is always the mean of the corrector's two DI outputs. The corrected amp
        // is averaged only when the main bus is stereo.
        correctedAmpMono[(size_t) i] = buses.main >= 2 ? (outAmp0[i] + outAmp1[i]) * 0.5f : outAmp0[i];
    }
}

void SignalPath::sum (int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const auto k = static_cast<std::size_t> (i);
        // The ramps advance once per sample, here only. writeOutput reuses the stored gains, so
        // the ramps never advance twice for one sample.
        ampMatchGains[k] = ampMatchRamp.next();
        mixMatchGains[k] = mixMatchRamp.next();
        sumBeforeMono[k] = ampMono[k] + diMono[k];
        // The amp match scales only the corrected amp; the mix match scales the whole sum.
        sumAfterMono[k] = (correctedAmpMono[k] * ampMatchGains[k] + delayedDiMono[k]) * mixMatchGains[k];
    }
}

void SignalPath::writeOutput (juce::AudioBuffer<float>& buffer, const BusView& buses,
                              const BlockParameters::Values& settings, int start, int n) noexcept
{
    using colvane::OutputMode;
    // A crossfade that keeps the centre at full level. Balance 0.5 gives both gains 1; 0.25 gives
    // DI 1 and amp 0.5; 1 gives amp 1 and DI 0.
    const float diGain = std::min (1.0f, 2.0f * (1.0f - settings.balance));
    const float ampGain = std::min (1.0f, 2.0f * settings.balance);
    for (int c = 0; c < buses.ampChannels; ++c)
    {
        auto* out = buffer.getWritePointer (c, start);
        const float* amp = correctedAmpStereo.getReadPointer (c);
        // A stereo main bus pairs DI channel c with amp channel c; a mono one uses the mono
        // delayed DI.
        const float* d = buses.main >= 2 ? delayedDiStereo.getReadPointer (c) : delayedDiMono.data();
        // Bypass plays the corrected amp whatever the mode. The last branch plays the delayed DI
        // with no level match.
        if (settings.bypass || settings.outMode == OutputMode::ampAligned)
            for (int i = 0; i < n; ++i)
                out[i] = amp[i] * ampMatchGains[(size_t) i];
        else if (settings.outMode == OutputMode::mix)
            for (int i = 0; i < n; ++i)
                out[i] = (amp[i] * ampGain + d[i] * diGain) * mixMatchGains[(size_t) i];
        else
            for (int i = 0; i < n; ++i)
                out[i] = d[i];
    }

    // Each sample's gain is taken once and shared by all channels, so they stay in step. While
    // bypassed the ramp does not advance and keeps its position.
    if (! settings.bypass)
        for (int i = 0; i < n; ++i)
        {
            const float g = outputGain.next();
            for (int c = 0; c < buses.ampChannels; ++c)
                buffer.getWritePointer (c, start)[i] *= g;
        }
}

void SignalPath::silence (juce::AudioBuffer<float>& buffer, const BusView& buses, int start, int n) noexcept
{
    // Only the written-back main channels are cleared; the side-chain is left as it is.
    for (int c = 0; c < buses.ampChannels; ++c)
        juce::FloatVectorOperations::clear (buffer.getWritePointer (c, start), n);
}
