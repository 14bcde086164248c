// The live meters: the correlation machinery with its alarm and same-signal flag, and the
// rings and levels of the sums before and after the correction.

#include "LiveMeters.h"

#include <algorithm>
#include <cmath>

void LiveMeters::prepare (double rate, double bandLo, double bandHi)
{
    meterRate = rate;
    // Each coefficient is exp(-1/(tau*rate)): 0.7 s for the correlation, 10 s for the alarm's
    // mean, 0.5 s for the same-signal powers and 50 ms for the DI gate. At 48 kHz the
    // correlation's is about 0.99997.
    corrSmoothing = std::exp (-1.0 / (0.7 * rate));
    alarmSmoothing = std::exp (-1.0 / (10.0 * rate));
    sameSmoothing = std::exp (-1.0 / (0.5 * rate));
    diLevelSmoothing = std::exp (-1.0 / (0.05 * rate));
    // tuneBand reads meterRate, so the rate must already be stored.
    tuneBand (bandLo, bandHi);
    reset();
    levelBefore.prepare (rate);
    levelAfter.prepare (rate);
    // Requests still pending are dropped, because the band just passed in is the one in force.
    meterBandRequested.store (false);
    meterResetRequested.store (false);
}

void LiveMeters::tuneBand (double lo, double hi) noexcept
{
    constexpr double twoQ = 1.41421356; // Q = 1 / sqrt 2
    const double highPass = std::max (lo, 10.0);
    // The low-pass stays at or under 250 Hz and under 0.45 of the rate, so it is always below
    // Nyquist. For example, hi = 300 at 48 kHz gives 250. The high-pass is never under 10 Hz.
    const double lowPass = std::min (0.45 * meterRate, std::min (250.0, hi));
    bandFilters[0].setHighPass (highPass, meterRate, twoQ);
    bandFilters[1].setLowPass (lowPass, meterRate, twoQ);
    // The amp filters copy the DI filters, so both signals get the same band and phase shift
    // before they are correlated.
    bandFilters[2] = bandFilters[0];
    bandFilters[3] = bandFilters[1];
    for (auto& f : bandFilters)
        f.reset();
}

void LiveMeters::reset() noexcept
{
    for (auto& f : bandFilters)
        f.reset();
    varDi = varAmp = covDiAmp = corrMean = diffPower = diPower = bandDiPower = 0.0;
    corrCount = dropRun = recoverRun = 0;
    alarmOn = false;
    correlation.store (0.0f);
    phaseAlarm.store (0.0f);
    sameSignal.store (0.0f);
}

void LiveMeters::requestBand (double lo, double hi) noexcept
{
    requestedBandLo.store (lo);
    requestedBandHi.store (hi);
    // Release comes after the two band edges, which the acquire in startSubBlock pairs with.
    meterBandRequested.store (true, std::memory_order_release);
}

void LiveMeters::requestReset() noexcept { meterResetRequested.store (true, std::memory_order_release); }

void LiveMeters::startSubBlock() noexcept
{
    // exchange clears the flag as it reads it, so each request is applied once.
    if (meterBandRequested.exchange (false, std::memory_order_acquire))
        tuneBand (requestedBandLo.load(), requestedBandHi.load());
    if (meterResetRequested.exchange (false, std::memory_order_acquire))
        reset();
}

void LiveMeters::measure (const float* ampMono, const float* diMono, const float* delayedDiMono,
                          const float* correctedAmpMono, int n) noexcept
{
    // These are counts of gated samples: 3 s of warm-up, a drop held 0.4 s, a recovery held 1 s.
    // At 48 kHz that is 144000, 19200 and 48000.
    const int warmUp = static_cast<int> (3.0 * meterRate);
    const int dropLimit = static_cast<int> (0.4 * meterRate);
    const int recoverLimit = static_cast<int> (meterRate);
    const double s = corrSmoothing;

    for (int i = 0; i < n; ++i)
    {
        const double amp = ampMono[i], di = diMono[i];
        // The same-signal powers use the inputs as they came, and they are updated before the
        // gate.
        diffPower = sameSmoothing * diffPower + (1.0 - sameSmoothing) * (amp - di) * (amp - di);
        diPower = sameSmoothing * diPower + (1.0 - sameSmoothing) * di * di;

        const double bandDi = bandFilters[1].process (bandFilters[0].process (delayedDiMono[i]));
        const double bandAmp = bandFilters[3].process (bandFilters[2].process (correctedAmpMono[i]));
        bandDiPower = diLevelSmoothing * bandDiPower + (1.0 - diLevelSmoothing) * bandDi * bandDi;

        // Below the gate, noise over noise means nothing: the meter holds still.
        if (bandDiPower <= 1e-7)
            continue;

        varDi = s * varDi + (1.0 - s) * bandDi * bandDi;
        varAmp = s * varAmp + (1.0 - s) * bandAmp * bandAmp;
        covDiAmp = s * covDiAmp + (1.0 - s) * bandDi * bandAmp;
        const double c = covDiAmp / std::sqrt (varDi * varAmp + 1e-30);

        // During warm-up corrMean is the plain running average of c, so the alarm's baseline
        // starts from measured values and not from 0.
        if (corrCount < warmUp)
        {
            ++corrCount;
            corrMean += (c - corrMean) / corrCount;
            continue;
        }

        if (! alarmOn)
        {
            // After warm-up corrMean follows c over 10 s, so a sudden fall of c shows as a gap
            // below it.
            corrMean = alarmSmoothing * corrMean + (1.0 - alarmSmoothing) * c;
            if (corrMean - c > 0.35)
            {
                // The alarm turns on once the gap has stayed over 0.35 for more than dropLimit
                // gated samples. Any sample under the threshold restarts the count.
                if (dropRun++ >= dropLimit)
                {
                    alarmOn = true;
                    recoverRun = 0;
                }
            }
            else
            {
                dropRun = 0;
            }
        }
        else if (corrMean - c < 0.15)
        {
            // While the alarm is on, corrMean is frozen. Recovery therefore means c staying within
            // 0.15 of the level before the drop for more than a second; a wider gap restarts the
            // count.
            if (recoverRun++ >= recoverLimit)
            {
                alarmOn = false;
                dropRun = 0;
            }
        }
        else
        {
            recoverRun = 0;
        }
    }

    // The value is published once per sub-block and clamped against rounding past ±1.
    correlation.store (static_cast<float> (std::clamp (covDiAmp / std::sqrt (varDi * varAmp + 1e-30), -1.0, 1.0)));
    phaseAlarm.store (alarmOn ? 1.0f : 0.0f);
    // The flag is on when the amp-minus-DI power is more than 30 dB under a DI power that is not
    // silent.
    sameSignal.store (diPower > 1e-9 && 0.001 * diPower > diffPower ? 1.0f : 0.0f);
}

void LiveMeters::publishSums (const float* sumBefore, const float* sumAfter, int n) noexcept
{
    // ringSize is a power of two, so the mask wraps the ever-growing count into the ring.
    constexpr auto mask = static_cast<std::uint64_t> (ringSize - 1);
    // A relaxed load is enough because the audio thread is the only writer of the count.
    const auto before = sumBeforeCount.load (std::memory_order_relaxed);
    for (int i = 0; i < n; ++i)
        sumRingBefore[(before + static_cast<std::uint64_t> (i)) & mask].store (sumBefore[i], std::memory_order_relaxed);
    sumBeforeCount.store (before + static_cast<std::uint64_t> (n), std::memory_order_release);

    const auto after = sumAfterCount.load (std::memory_order_relaxed);
    for (int i = 0; i < n; ++i)
        sumRingAfter[(after + static_cast<std::uint64_t> (i)) & mask].store (sumAfter[i], std::memory_order_relaxed);
    sumAfterCount.store (after + static_cast<std::uint64_t> (n), std::memory_order_release);

    levelBefore.process (sumBefore, n);
    levelAfter.process (sumAfter, n);
}

LiveMeters::Accumulators LiveMeters::accumulators() const noexcept
{
    return { varDi, varAmp, covDiAmp, corrMean, diffPower, diPower, bandDiPower,
             corrCount, dropRun, recoverRun, alarmOn, levelBefore.meanSquare, levelAfter.meanSquare };
}
