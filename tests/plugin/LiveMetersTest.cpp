#include "LiveMeters.h"
#include "PluginProcessor.h"
#include "ProcessorKit.h"
#include "ScriptedHost.h"
#include "SignalKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>

using namespace colvane::test;

namespace
{
constexpr double rate = 48000.0;

// Identity correction, so the corrected amp and the DI keep the relation they came in with.
struct MeterRig
{
    ColvaneProcessor p;
    ScriptedHost host { p };
    LiveMeters& meters = ProcessorProbe::meters (p);

    explicit MeterRig (const ChannelSet& side = ChannelSet::stereo())
    {
        host.setLayout (ChannelSet::stereo(), side);
        setParam (p, param::corrMode, 0);
        host.prepare (rate);
    }

    void play (const std::vector<float>& amp, const std::vector<float>& di, int block = 512)
    {
        host.play ({ amp }, { di }, repeatSchedule (static_cast<int> (amp.size()), { block }));
    }
};

double magnitudeAt (const colvane::Biquad& f, double hz, double sampleRate)
{
    const auto z1 = std::polar (1.0, -2.0 * std::numbers::pi * hz / sampleRate);
    const auto num = f.b0 + f.b1 * z1 + f.b2 * z1 * z1;
    const auto den = 1.0 + f.a1 * z1 + f.a2 * z1 * z1;
    return std::abs (num / den);
}
} // namespace

// Two tones of one frequency with a phase difference of phi correlate by cos(phi).
TEST (LiveMeters, CorrelationOfDelayedSinesIsTheCosineOfTheirPhase)
{
    for (double tauMs : { 0.0, 1.25, 2.5, 5.0 })
    {
        MeterRig rig;
        const auto di = sine (5 * 48000, rate, 100.0, 0.5f);
        const auto amp = sine (5 * 48000, rate, 100.0, 0.5f, -2.0 * std::numbers::pi * 100.0 * tauMs * 0.001);
        rig.play (amp, di);
        EXPECT_NEAR (rig.p.correlationReading(), std::cos (2.0 * std::numbers::pi * 100.0 * tauMs * 0.001), 0.02) << tauMs << " ms";
    }
}

TEST (LiveMeters, IndependentNoisesBarelyCorrelate)
{
    MeterRig rig;
    rig.play (bandNoise (10 * 48000, rate, 20.0, 2000.0, 1), bandNoise (10 * 48000, rate, 20.0, 2000.0, 2));
    EXPECT_LT (std::abs (rig.p.correlationReading()), 0.1);
    EXPECT_EQ (rig.p.sameSignalReading(), 0.0f);
}

// After the warm-up the DI and the amp agree (c = 1); then the amp's polarity flips. The
// covariance follows with the 0.7 s smoothing, so c(t) = 2 exp(-t / 0.7) - 1, while the
// running mean drifts with the 10 s smoothing:
//     mean(t) = 1 - 0.2 (t - 0.7 (1 - exp(-t / 0.7))).
// The drop d = mean - c passes 0.35 at t1 and the alarm lights 19200 counted samples
// (0.4 s) later. Flipping back at t = 1 s, c(u) = 1 - (1 - c(1)) exp(-u / 0.7) against the
// mean frozen when the alarm lit; d falls under 0.15 at u1 and the alarm goes off 48000
// counted samples (1 s) later.
TEST (LiveMeters, PhaseAlarmLightsAndRecoversOnTheSmoothingTimes)
{
    auto solve = [] (auto f) { // first t on a 1e-6 s grid where f(t) holds, by bisection on a monotone condition
        double lo = 0.0, hi = 10.0;
        for (int i = 0; i < 60; ++i)
        {
            const double mid = 0.5 * (lo + hi);
            (f (mid) ? hi : lo) = mid;
        }
        return hi;
    };
    auto c = [] (double t) { return 2.0 * std::exp (-t / 0.7) - 1.0; };
    auto mean = [] (double t) { return 1.0 - 0.2 * (t - 0.7 * (1.0 - std::exp (-t / 0.7))); };
    const double t1 = solve ([&] (double t) { return mean (t) - c (t) > 0.35; });
    const double onAt = t1 + 0.4;
    const double frozenMean = mean (onAt);
    const double c1 = c (1.0);
    const double u1 = solve ([&] (double u) { return frozenMean - (1.0 - (1.0 - c1) * std::exp (-u / 0.7)) < 0.15; });
    const double offAt = 1.0 + u1 + 1.0;

    MeterRig rig;
    const std::size_t flip = 4 * 48000, flipBack = flip + 48000, total = flip + 5 * 48000;
    const auto di = sine (total, rate, 100.0, 0.5f);
    auto amp = di;
    for (std::size_t i = flip; i < flipBack; ++i)
        amp[i] = -amp[i];

    double litAt = -1.0, clearedAt = -1.0;
    const int block = 32;
    for (std::size_t at = 0; at < total; at += block)
    {
        rig.host.play ({ std::vector<float> (amp.begin() + (long) at, amp.begin() + (long) at + block) },
                       { std::vector<float> (di.begin() + (long) at, di.begin() + (long) at + block) }, { block });
        const double t = static_cast<double> (at + block - flip) / rate;
        if (at < flip)
            ASSERT_EQ (rig.p.phaseAlarmReading().load(), 0.0f);
        else if (litAt < 0 && rig.p.phaseAlarmReading().load() == 1.0f)
            litAt = t;
        else if (litAt >= 0 && clearedAt < 0 && rig.p.phaseAlarmReading().load() == 0.0f)
            clearedAt = t;
    }
    // The meter hears the flips through the 20 ms latency; the band filters' own settling
    // after each flip moves the crossings by a few ms more.
    const double latency = 960.0 / rate;
    EXPECT_NEAR (litAt, onAt + latency, 0.008);
    EXPECT_NEAR (clearedAt, offAt + latency, 0.008);
}

TEST (LiveMeters, NoAlarmDuringTheWarmUpAfterAReset)
{
    MeterRig rig;
    const auto di = sine (6 * 48000, rate, 100.0, 0.5f);
    auto amp = di;
    for (std::size_t i = 48000; i < amp.size(); ++i)
        amp[i] = -amp[i]; // flips 1 s into the warm-up, long before it ends
    rig.play (std::vector<float> (amp.begin(), amp.begin() + 2 * 48000), std::vector<float> (di.begin(), di.begin() + 2 * 48000));
    EXPECT_EQ (rig.p.phaseAlarmReading().load(), 0.0f);
    EXPECT_LT (rig.meters.accumulators().corrCount, static_cast<int> (3 * rate));
}

TEST (LiveMeters, SameSignalThreshold)
{
    // The flag needs the amp minus the DI 30 dB under the DI: |1 - g| / g < 0.0316.
    struct Case { float g; float same; };
    const Case cases[] = { { 1.0f, 1 }, { 0.98f, 1 }, { 1.03f, 1 }, { 0.96f, 0 }, { 1.04f, 0 }, { -1.0f, 0 }, { 0.0f, 0 } };
    const auto amp = bandNoise (3 * 48000, rate, 40.0, 3000.0, 3, 0.2f);
    for (const auto& c : cases)
    {
        MeterRig rig;
        auto di = amp;
        for (auto& v : di)
            v *= c.g;
        rig.play (amp, di);
        EXPECT_EQ (rig.p.sameSignalReading(), c.same) << c.g;
    }
}

TEST (LiveMeters, LevelsOfAFullScaleSineAndOfSilence)
{
    MeterRig rig;
    const auto half = sine (3 * 48000, rate, 1000.0, 0.5f);
    rig.play (half, half); // amp + DI: a full-scale sine before and after
    EXPECT_NEAR (rig.p.rawMixLevelDb(), -3.01f, 0.05f);
    EXPECT_NEAR (rig.p.outMixLevelDb(), -3.01f, 0.05f);
    EXPECT_EQ (rig.p.rawMixWritten(), 3u * 48000u);

    MeterRig quiet;
    const std::vector<float> silence (48000, 0.0f);
    quiet.play (silence, silence);
    EXPECT_EQ (quiet.p.rawMixLevelDb(), -90.0f);
    EXPECT_EQ (quiet.p.outMixLevelDb(), -90.0f);
}

TEST (LiveMeters, SpectrumRingsHoldTheSumsInOrder)
{
    MeterRig rig;
    const auto amp = bandNoise (40000, rate, 40.0, 3000.0, 4, 0.2f);
    const auto di = bandNoise (40000, rate, 40.0, 3000.0, 5, 0.2f);
    rig.host.play ({ amp }, { di }, randomSchedule (40000, 8, 3000));
    const auto count = rig.p.rawMixWritten();
    ASSERT_EQ (count, 40000u);
    for (std::uint64_t k = count - 32768; k < count; k += 1013)
        EXPECT_EQ (rig.p.rawMixRing()[k & 32767].load(), amp[k] + di[k]) << k;
}

TEST (LiveMeters, TheDiGateFreezesTheMeter)
{
    MeterRig rig;
    const auto amp = bandNoise (6 * 48000, rate, 40.0, 2000.0, 6, 0.2f);
    rig.play (std::vector<float> (amp.begin(), amp.begin() + 4 * 48000), std::vector<float> (amp.begin(), amp.begin() + 4 * 48000));
    const std::vector<float> rest (amp.begin() + 4 * 48000, amp.end());
    const std::vector<float> silence (rest.size() / 2, 0.0f);
    // Half a second for the gate's 50 ms level to fall, then nothing may move.
    rig.play (std::vector<float> (rest.begin(), rest.begin() + (long) silence.size()), silence);
    const int count = rig.meters.accumulators().corrCount;
    const double cov = rig.meters.accumulators().covDiAmp, mean = rig.meters.accumulators().corrMean;
    const float published = rig.p.correlationReading();
    rig.play (std::vector<float> (rest.begin() + (long) silence.size(), rest.end()), silence);
    EXPECT_EQ (rig.meters.accumulators().corrCount, count);
    EXPECT_EQ (rig.meters.accumulators().covDiAmp, cov);
    EXPECT_EQ (rig.meters.accumulators().corrMean, mean);
    EXPECT_EQ (rig.p.correlationReading(), published);
}

TEST (LiveMeters, WithoutASidechainNothingUpdates)
{
    MeterRig rig (ChannelSet::disabled());
    const auto amp = bandNoise (2 * 48000, rate, 40.0, 2000.0, 7, 0.2f);
    rig.play (amp, amp);
    EXPECT_EQ (rig.meters.accumulators().corrCount, 0);
    EXPECT_EQ (rig.p.correlationReading(), 0.0f);
    EXPECT_EQ (rig.meters.accumulators().diPower, 0.0);
    EXPECT_EQ (rig.p.rawMixWritten(), 2u * 48000u) << "the rings and levels still run";
}

TEST (LiveMeters, BandFilterCorners)
{
    struct Case { double sampleRate; float lo, hi; double highPass, lowPass; };
    const Case cases[] = {
        { 48000, 25, 300, 25, 250 }, { 48000, 5, 1000, 10, 250 }, { 48000, 100, 200, 100, 200 },
        { 44100, 60, 150, 60, 150 }, { 500, 25, 300, 25, 225 },
    };
    for (const auto& c : cases)
    {
        auto m = std::make_unique<LiveMeters>();
        m->prepare (c.sampleRate, c.lo, c.hi);
        for (int k : { 0, 2 })
        {
            EXPECT_NEAR (magnitudeAt (m->bandFilter (k), c.highPass, c.sampleRate), std::sqrt (0.5), 1e-6) << c.lo;
            EXPECT_NEAR (magnitudeAt (m->bandFilter (k + 1), c.lowPass, c.sampleRate), std::sqrt (0.5), 1e-6) << c.hi;
            EXPECT_NEAR (magnitudeAt (m->bandFilter (k), c.sampleRate * 0.45, c.sampleRate), 1.0, 0.02);
            EXPECT_NEAR (magnitudeAt (m->bandFilter (k + 1), 0.5, c.sampleRate), 1.0, 1e-3);
        }
    }
}

// The message thread asks; the audio thread applies at its next sub-block, whole.
TEST (LiveMeters, StagedRetuneAndReset)
{
    MeterRig rig;
    const auto amp = bandNoise (4 * 48000, rate, 40.0, 2000.0, 8, 0.2f);
    rig.play (amp, amp);
    ASSERT_GT (rig.meters.accumulators().corrCount, 0);

    rig.meters.requestBand (100.0, 200.0);
    rig.meters.requestReset();
    EXPECT_NEAR (magnitudeAt (rig.meters.bandFilter (0), 25.0, rate), std::sqrt (0.5), 1e-6) << "nothing changes before the audio thread runs";
    const std::vector<float> one (1, 0.0f);
    rig.play (one, one);
    EXPECT_NEAR (magnitudeAt (rig.meters.bandFilter (0), 100.0, rate), std::sqrt (0.5), 1e-6);
    EXPECT_NEAR (magnitudeAt (rig.meters.bandFilter (3), 200.0, rate), std::sqrt (0.5), 1e-6);
    EXPECT_EQ (rig.meters.accumulators().corrCount, 0);
    EXPECT_EQ (rig.p.correlationReading(), 0.0f);
}

namespace
{
// The audio thread's calls for one run of samples, in sub-blocks as the callback makes them.
void feed (LiveMeters& m, const std::vector<float>& amp, const std::vector<float>& di, const std::vector<float>& delayedDi,
           const std::vector<float>& correctedAmp)
{
    for (std::size_t at = 0; at < amp.size(); at += 1024)
    {
        const int n = static_cast<int> (std::min<std::size_t> (1024, amp.size() - at));
        m.startSubBlock();
        m.measure (amp.data() + at, di.data() + at, delayedDi.data() + at, correctedAmp.data() + at, n);
    }
}
} // namespace

// The same-signal flag compares the inputs as they came in, the correlation the delayed DI
// with the corrected amp; in the processor both pairs keep one relation, so only the meter
// alone can show that each reading follows its own pair.
TEST (LiveMeters, EachReadingFollowsItsOwnPair)
{
    const auto a = bandNoise (2 * 48000, rate, 40.0, 2000.0, 11, 0.2f);
    const auto b = bandNoise (2 * 48000, rate, 40.0, 2000.0, 12, 0.2f);
    struct Case
    {
        const char* name;
        const std::vector<float>&amp, &di, &delayedDi, &correctedAmp;
        float same;
        double correlation, tolerance;
    };
    const Case cases[] = {
        { "inputs alike", a, a, a, b, 1.0f, 0.0, 0.25 },
        { "aligned pair alike", a, b, b, b, 0.0f, 1.0, 1e-6 },
    };
    for (const auto& c : cases)
    {
        auto m = std::make_unique<LiveMeters>();
        m->prepare (rate, 25.0, 300.0);
        feed (*m, c.amp, c.di, c.delayedDi, c.correctedAmp);
        EXPECT_EQ (m->sameSignalReading(), c.same) << c.name;
        EXPECT_NEAR (m->correlationReading(), c.correlation, c.tolerance) << c.name;
    }
}

// A new prepare (a new rate) restarts the meter and the levels and drops a retune asked for
// under the old rate, but keeps the rings and their counts, which only grow: the spectrum
// view reads on where it was.
TEST (LiveMeters, PrepareRestartsTheMeterButKeepsTheRings)
{
    auto m = std::make_unique<LiveMeters>();
    m->prepare (rate, 25.0, 300.0);
    const auto x = bandNoise (3000, rate, 40.0, 2000.0, 13, 0.2f);
    const auto y = bandNoise (3000, rate, 40.0, 2000.0, 14, 0.2f);
    feed (*m, x, x, x, x);
    m->publishSums (x.data(), y.data(), 3000);
    ASSERT_EQ (m->sameSignalReading(), 1.0f);
    ASSERT_GT (m->rawMixLevelDb(), -40.0f);

    m->requestBand (100.0, 200.0);
    m->prepare (44100.0, 25.0, 300.0);
    m->startSubBlock();
    EXPECT_EQ (m->rate(), 44100.0);
    EXPECT_NEAR (magnitudeAt (m->bandFilter (0), 25.0, 44100.0), std::sqrt (0.5), 1e-6) << "the band prepared, not the one asked before";
    EXPECT_EQ (m->accumulators().corrCount, 0);
    EXPECT_EQ (m->sameSignalReading(), 0.0f);
    EXPECT_EQ (m->rawMixLevelDb(), -90.0f);
    EXPECT_EQ (m->outMixLevelDb(), -90.0f);
    EXPECT_EQ (m->rawMixWritten(), 3000u);
    EXPECT_EQ (m->outMixWritten(), 3000u);
    for (std::size_t k = 0; k < x.size(); k += 97)
    {
        EXPECT_EQ (m->rawMixRing()[k].load(), x[k]) << k;
        EXPECT_EQ (m->outMixRing()[k].load(), y[k]) << k;
    }
}
