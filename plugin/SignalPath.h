#pragma once

#include "BlockParameters.h"
#include "LinearRamp.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

class CorrectorSetup;

// Which channels of the host's buffer are what. The output shares the main channels:
//     0 .. main-1            main input (the amp), written over with the output
//     main .. main+side-1    side-chain (the DI), read only
// A bus's mono is the mean of its first and last channel (a third and later are left alone).
struct BusView
{
    int main, side;          // channels of each bus present in the buffer
    int ampChannels;         // main channels written back: at most 2
    int diChannels;          // side-chain channels read: at most 2
};

// The audio thread's working signals of one sub-block and the steps that make them: the
// mono amp and DI, the corrector's corrected amp and delayed DI (stereo and mono), the DI +
// amp sums before and after the correction, the level-match and output gain ramps, and the
// output written back over the main channels.
//
// Thread contract: prepare on the host's prepare thread while no block runs (it allocates);
// every other call on the audio thread, which never allocates, locks or waits here.
class SignalPath
{
public:
    static constexpr int subBlockLength = 1024;

    // Sizes the signals for a sub-block and sets the ramps' lengths for the rate (output gain
    // 30 ms, level match 40 ms), the level match at unity and the output at outputDb.
    void prepare (double sampleRate, float outputDb);
    // Whether prepare has sized everything a block runs on (a host may play before it prepares).
    bool prepared() const noexcept;

    static BusView busesOf (int mainBusChannels, int sideBusChannels, int bufferChannels) noexcept;
    // A NaN or Inf from the host would poison the all-pass, the convolver and the meters for
    // good; as silence it costs one glitch and the output recovers with the input.
    static void silenceNonFinite (juce::AudioBuffer<float>& buffer, const BusView& buses) noexcept;

    // The ramps' targets for the block: the level match applies only where the listener
    // compares the corrected side with the uncorrected one (A/B, bypass). On the first block
    // since prepare the gains start at their targets: nothing has sounded to ramp from.
    void startBlock (const BlockParameters::Values& settings, float matchAmpGain, float matchMixGain,
                     bool firstBlock = false) noexcept;

    // The mono amp and DI of samples start .. start+n (n <= subBlockLength); the amp may be
    // delayed in place before the takes read it.
    void mixDown (const juce::AudioBuffer<float>& buffer, const BusView& buses, int start, int n) noexcept;
    float* amp() noexcept { return ampMono.data(); }
    const float* amp() const noexcept { return ampMono.data(); }
    const float* di() const noexcept { return diMono.data(); }

    // The sub-block through the corrector, then its mono corrected amp and delayed DI.
    void correct (CorrectorSetup& corrector, const juce::AudioBuffer<float>& buffer, const BusView& buses, int start,
                  int n) noexcept;
    const float* correctedAmp() const noexcept { return correctedAmpMono.data(); }
    const float* delayedDi() const noexcept { return delayedDiMono.data(); }

    // The DI + amp sums before and after the correction (the latter level-matched), advancing
    // the level-match ramps.
    void sum (int n) noexcept;
    const float* sumBefore() const noexcept { return sumBeforeMono.data(); }
    const float* sumAfter() const noexcept { return sumAfterMono.data(); }

    // The output over the main channels: the corrected amp (also when bypassed: the bypass
    // keeps the latency), the mix of the two, or the DI; then the output gain unless bypassed.
    void writeOutput (juce::AudioBuffer<float>& buffer, const BusView& buses, const BlockParameters::Values& settings,
                      int start, int n) noexcept;
    // The main channels silent (while the corrector is being re-prepared).
    static void silence (juce::AudioBuffer<float>& buffer, const BusView& buses, int start, int n) noexcept;

    // Observers (tests).
    int outputRampLength() const noexcept { return outputGain.length; }
    int matchRampLength() const noexcept { return ampMatchRamp.length; }

private:
    juce::AudioBuffer<float> correctedAmpStereo, delayedDiStereo;
    std::vector<float> diMono, ampMono, delayedDiMono, correctedAmpMono, sumBeforeMono, sumAfterMono;
    std::vector<float> ampMatchGains, mixMatchGains;
    LinearRamp outputGain, ampMatchRamp, mixMatchRamp;
};
