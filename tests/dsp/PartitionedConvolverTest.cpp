/*
 * Tests the block-partitioned FIR convolver and the PhaseCorrector that plays its FIRs. The
 * convolver must give y[t] = Σ h[j] x[t − 128 − j], checked against a direct convolution in
 * double. A PhaseCorrector stages a designed FIR with stageFir, loads it into a convolver slot
 * when updateVoice names its generation, then cross-fades from the playing voice over fadeLength
 * samples. The tests cover SmallFft's packing and scaling, exact latency, per-channel convolution,
 * which staged FIRs are accepted, slot rotation and reuse, and equality with an offline
 * cross-fade.
 */
#include "PartitionedConvolver.h"
#include "PhaseCorrector.h"
#include "FineFir.h"
#include "Spectra.h"
#include "SignalKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#if defined(__x86_64__)
 #include <xmmintrin.h>
#endif

using colvane::Correction;
using colvane::PartitionedConvolver;
using colvane::PhaseCorrector;
using colvane::test::unitAtCentre;

namespace
{
class PartitionedConvolverTest : public ::testing::Test
{
protected:
    // On x86-64, each test runs with MXCSR flush-to-zero (0x8000) and denormals-are-zero (0x0040)
    // set, so subnormal floats are treated as zero.
    void SetUp() override
    {
#if defined(__x86_64__)
        _mm_setcsr (_mm_getcsr() | 0x8040);
#endif
    }
};

// Gaussian taps scaled by 1/√n, so total energy is about 1 whatever the length. The seed makes
// each FIR repeatable.
std::vector<float> randomTaps (int n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> g (0.0f, 1.0f);
    std::vector<float> taps (static_cast<std::size_t> (n));
    for (auto& t : taps)
        t = g (rng) / std::sqrt (float (n));
    return taps;
}

// y[t] = sum_j h[j] x[t - 128 - j], in double: the convolver's promise.
std::vector<double> directConvolution (const std::vector<float>& x, const std::vector<float>& h)
{
    std::vector<double> y (x.size(), 0.0);
    // Outputs before sample 128 stay zero, and j + 128 <= t keeps t − 128 − j from going below
    // zero: at t = 130, only taps 0..2 contribute.
    for (std::size_t t = 128; t < x.size(); ++t)
        for (std::size_t j = 0; j < h.size() && j + 128 <= t; ++j)
            y[t] += double (h[j]) * x[t - 128 - j];
    return y;
}

void load (PartitionedConvolver& c, int slot, const std::vector<float>& taps)
{
    int parts = 0;
    // partitionSpectra reports its partition count through parts, and loadSlot needs that count
    // alongside the spectra.
    const auto spectra = PartitionedConvolver::partitionSpectra (taps.data(), int (taps.size()), parts);
    ASSERT_TRUE (c.loadSlot (slot, spectra, parts));
    // A loaded slot plays only once it is activated.
    c.activateSlot (slot);
}

Correction fine (int centre)
{
    Correction c;
    c.fine = true;
    c.centre = centre;
    return c;
}

} // namespace

TEST_F (PartitionedConvolverTest, SmallFftMatchesTheReferenceAndInvertsToNTimesTheInput)
{
    // A 256-point real transform packs into 128 real and 128 imaginary values, and bins 1..127 are
    // compared with the complex reference.
    colvane::SmallFft fft;
    fft.init (256);
    const auto x = colvane::test::whiteNoise (256, 11);
    std::vector<double> re (x.begin(), x.end()), im (256, 0.0);
    colvane::test::referenceFft (re, im, -1);

    std::vector<float> pr (128), pi (128), back (256);
    fft.forward (x.data(), pr.data(), pi.data());
    EXPECT_NEAR (pr[0], re[0], 1e-5);
    EXPECT_NEAR (pi[0], re[128], 1e-5); // Nyquist rides in bin 0's imaginary slot
    for (int k = 1; k < 128; ++k)
    {
        EXPECT_NEAR (pr[std::size_t (k)], re[std::size_t (k)], 1e-5) << k;
        EXPECT_NEAR (pi[std::size_t (k)], im[std::size_t (k)], 1e-5) << k;
    }
    // The inverse is unscaled and returns 256 times the input, so the test divides it back.
    fft.inverse (pr.data(), pi.data(), back.data());
    for (int t = 0; t < 256; ++t)
        EXPECT_NEAR (back[std::size_t (t)] / 256.0, x[std::size_t (t)], 1e-6) << t;
}

TEST_F (PartitionedConvolverTest, SingleTapDelaysByExactlyOneBlockPlusItsIndex)
{
    // Tap indices on both sides of the 128-sample block edge, plus 1664 = 13 × 128. A single 1 at
    // index j must come out exactly 128 + j samples late.
    for (int j : { 0, 1, 127, 128, 129, 1664 })
    {
        PartitionedConvolver c;
        c.prepare (15, 1);
        std::vector<float> taps (std::size_t (j + 1), 0.0f);
        taps.back() = 1.0f;
        load (c, 0, taps);
        const auto x = colvane::test::whiteNoise (6000, 5);
        for (std::size_t t = 0; t < x.size(); ++t)
        {
            const float y = c.push (0, x[t]).slot0;
            const std::size_t d = std::size_t (128 + j);
            ASSERT_NEAR (y, t >= d ? x[t - d] : 0.0f, 2e-6) << "tap " << j << " at " << t;
        }
    }
}

TEST_F (PartitionedConvolverTest, RandomFirsMatchDirectConvolutionOnTwoChannels)
{
    // Lengths 1, 128, 129 and 1665 give one partial partition, one full one, just over one, and
    // just over thirteen of 128 samples each.
    for (int n : { 1, 128, 129, 1665 })
    {
        PartitionedConvolver c;
        c.prepare (15, 2);
        const auto h = randomTaps (n, unsigned (n));
        // Only slot 1 is loaded. Both channels run through it, pushed alternately sample by
        // sample, and each must match its own direct convolution.
        load (c, 1, h);
        const auto a = colvane::test::whiteNoise (8000, 21);
        const auto b = colvane::test::bandNoise (8000, 48000.0, 40.0, 900.0, 22, 0.3f);
        const auto ya = directConvolution (a, h);
        const auto yb = directConvolution (b, h);
        double errA = 0.0, errB = 0.0;
        for (std::size_t t = 0; t < a.size(); ++t)
        {
            const auto oa = c.push (0, a[t]);
            const auto ob = c.push (1, b[t]);
            ASSERT_EQ (oa.slot0, 0.0f); // slot 0 is empty and inactive
            errA = std::max (errA, std::abs (oa.slot1 - ya[t]));
            errB = std::max (errB, std::abs (ob.slot1 - yb[t]));
        }
        // The error bound is 1e-5 of each signal's rms.
        EXPECT_LT (errA, 1e-5 * colvane::test::rms (a)) << n << " taps";
        EXPECT_LT (errB, 1e-5 * colvane::test::rms (b)) << n << " taps";
    }
}

TEST_F (PartitionedConvolverTest, FineVoiceHasTheLatencyOfADelayVoice)
{
    PhaseCorrector pc;
    // At 48 kHz and 20 ms the voice latency is 960 samples: the FIR centre of 832 plus the
    // convolver's 128.
    pc.prepare (48000.0, 1, 20.0);
    ASSERT_TRUE (pc.stageFir (unitAtCentre (832), 832, 1));
    EXPECT_EQ (pc.stagedFir.partitions, 14);

    // Identity and the centred unit FIR are the same delay: the fade between them, started in
    // the middle of a convolver block, is invisible.
    const auto x = colvane::test::whiteNoise (8000, 8);
    for (std::size_t t = 0; t < x.size(); ++t)
    {
        // 1000 = 7 × 128 + 104, so the fade starts 104 samples into a block.
        if (t == 1000)
        {
            pc.updateVoice (fine (832), 1);
            ASSERT_TRUE (pc.fading);
            // Slot −1 is the identity voice, and the new FIR goes into slot 0.
            EXPECT_EQ (pc.current.firSlot, -1);
            EXPECT_EQ (pc.next.firSlot, 0);
        }
        const float y = pc.processSample (x[t], 0.0f, 0.0f, 0.0f).correctedAmp[0];
        // Both voices delay by 960 samples, so the output is the delayed input throughout, fade
        // included.
        ASSERT_NEAR (y, t >= 960 ? x[t - 960] : 0.0f, 2e-6) << t;
    }
    EXPECT_FALSE (pc.fading);
    EXPECT_TRUE (pc.current.correction.fine);
}

TEST_F (PartitionedConvolverTest, HandOverAcceptsOnlyAMatchingStagedFir)
{
    struct Case { const char* what; std::uint32_t wanted; int block, partitions, centre; bool taken; };
    // Only generation 7 at block 128, with up to 15 partitions and centre 832, is taken. A 44.1
    // kHz design has centre 754: 754 + 128 = 882 samples is 20 ms there, and at 48 kHz it falls
    // 960 − 882 = 78 samples short. Centre 1792 fits a 40 ms latency.
    const Case cases[] = {
        { "matching", 7, 128, 14, 832, true },
        { "all partitions", 7, 128, 15, 832, true },
        { "other generation", 8, 128, 14, 832, false },
        { "other block", 7, 256, 14, 832, false },
        { "too many partitions", 7, 128, 16, 832, false },
        { "designed at 44.1 kHz", 7, 128, 13, 754, false },   // would play 1.6 ms early
        { "designed for 40 ms", 7, 128, 14, 1792, false },
    };
    for (const auto& k : cases)
    {
        PhaseCorrector pc;
        pc.prepare (48000.0, 2, 20.0);
        pc.processSample (0.0f, 0.0f, 0.0f, 0.0f); // once audio has passed, a change fades
        {
            // The staged FIR is filled by hand under stageLock with zero spectra, and only its
            // block, partitions and centre change from case to case.
            std::lock_guard<std::mutex> lock (pc.stageLock);
            pc.stagedFir.block = k.block;
            pc.stagedFir.partitions = k.partitions;
            pc.stagedFir.spectra.assignZeros (k.partitions, 128);
            pc.stagedFir.generation = 7;
            pc.stagedFir.centre = k.centre;
            pc.stagedFir.pending = true;
        }
        // takeStagedFir returns the slot it loaded, or −1 when it refuses.
        const int slot = pc.takeStagedFir (k.wanted);
        EXPECT_EQ (slot >= 0, k.taken) << k.what;
        // The voice fades to the new FIR only if that FIR was taken.
        pc.updateVoice (fine (k.centre), k.wanted);
        EXPECT_EQ (pc.fading, k.taken) << k.what;
    }

    PhaseCorrector empty;
    empty.prepare (48000.0, 1, 20.0);
    EXPECT_EQ (empty.takeStagedFir (1), -1);
}

TEST_F (PartitionedConvolverTest, StagingRefusesFirsThatCannotPlayAtThisLatency)
{
    PhaseCorrector pc;
    pc.prepare (96000.0, 2, 20.0); // baseDelay 1920
    // Here the centre must be 1920 − 128 = 1792.
    EXPECT_FALSE (pc.stageFir (unitAtCentre (832), 832, 1)) << "a 48 kHz design would be 10 ms early";
    auto nan = unitAtCentre (1792);
    nan[5] = std::numeric_limits<float>::quiet_NaN();
    // A non-finite tap or generation 0 is refused, and a refused FIR leaves nothing pending.
    EXPECT_FALSE (pc.stageFir (nan, 1792, 2));
    EXPECT_FALSE (pc.stageFir (unitAtCentre (1792), 1792, 0));
    EXPECT_FALSE (pc.stagedFir.pending.load());
    EXPECT_TRUE (pc.stageFir (unitAtCentre (1792), 1792, 3));
    EXPECT_TRUE (pc.stageFir ({}, 1792, 4)) << "no taps: one silent partition";
    // Empty taps are accepted as a single partition.
    EXPECT_EQ (pc.stagedFir.partitions, 1);

    PhaseCorrector at44;
    // At 44.1 kHz centre 832 does not fit, so nothing is staged and updateVoice starts no fade.
    at44.prepare (44100.0, 1, 20.0); // P = 13
    EXPECT_FALSE (at44.stageFir (unitAtCentre (832), 832, 1));
    at44.updateVoice (fine (832), 1);
    EXPECT_FALSE (at44.fading);
}

TEST_F (PartitionedConvolverTest, GenerationsRotateThroughTheSlotsAndLoadedSlotsAreReused)
{
    PhaseCorrector pc;
    pc.prepare (48000.0, 1, 20.0);
    auto play = [&] (int samples) {
        for (int i = 0; i < samples; ++i)
            pc.processSample (0.1f, 0.0f, 0.0f, 0.0f);
    };
    play (1); // once audio has passed, a change fades

    struct Step { std::uint32_t generation; bool stage; int slot; };
    // Generations 1, 2 and 3 alternate between slots 0, 1 and 0. Going back to 2 without staging
    // finds it still loaded in slot 1.
    const Step steps[] = { { 1, true, 0 }, { 2, true, 1 }, { 3, true, 0 }, { 2, false, 1 } };
    for (const auto& s : steps)
    {
        if (s.stage)
        {
            ASSERT_TRUE (pc.stageFir (unitAtCentre (832, 0.5f), 832, s.generation));
        }
        pc.updateVoice (fine (832), s.generation);
        ASSERT_TRUE (pc.fading) << s.generation;
        EXPECT_EQ (pc.next.firSlot, s.slot) << s.generation;
        EXPECT_TRUE (pc.convolver.slotActive[std::size_t (s.slot)]);
        // When the current voice is a FIR, its slot and the new one are both active during the
        // fade.
        if (pc.current.correction.fine)
        {
            EXPECT_TRUE (pc.convolver.slotActive[std::size_t (pc.current.firSlot)]) << "both play during the fade";
        }
        // fadeLength + 1 samples are enough to finish the fade.
        play (pc.fadeLength + 1);
        EXPECT_EQ (pc.current.firGeneration, s.generation);
        EXPECT_TRUE (pc.convolver.slotActive[std::size_t (s.slot)]);
        EXPECT_FALSE (pc.convolver.slotActive[std::size_t (1 - s.slot)]) << "only the current slot keeps convolving";

        // Asking again for the generation already playing starts no fade.
        pc.updateVoice (fine (832), s.generation); // the generation playing: no fade
        EXPECT_FALSE (pc.fading);
    }

    // An empty Correction with generation 0 returns to the identity voice, after which neither
    // slot convolves.
    pc.updateVoice (Correction {}, 0);
    ASSERT_TRUE (pc.fading);
    play (pc.fadeLength + 1);
    EXPECT_FALSE (pc.convolver.slotActive[0] || pc.convolver.slotActive[1]);
}

TEST_F (PartitionedConvolverTest, UnavailableFirKeepsTheVoiceUntilTheHandOverSucceeds)
{
    PhaseCorrector pc;
    pc.prepare (48000.0, 1, 20.0);
    for (int block = 0; block < 20; ++block)
    {
        // Generation 5 is not staged yet, so each request is ignored and no fade starts over 20
        // blocks of 64 samples.
        pc.updateVoice (fine (832), 5);
        ASSERT_FALSE (pc.fading);
        for (int i = 0; i < 64; ++i)
            pc.processSample (0.0f, 0.0f, 0.0f, 0.0f);
    }
    // Once the FIR is staged, the same request is taken.
    ASSERT_TRUE (pc.stageFir (unitAtCentre (832), 832, 5));
    pc.updateVoice (fine (832), 5);
    EXPECT_TRUE (pc.fading);

    PhaseCorrector noFir;
    noFir.prepare (48000.0, 1, 20.0);
    noFir.updateVoice (fine (832), 0); // fine without a generation names no FIR
    EXPECT_FALSE (noFir.fading);
}

namespace
{
// A FIR as the Fine design makes it: the amp late by ms over 26..249 Hz at 48 kHz.
std::vector<float> designedFir (double ms, bool invert)
{
    // A flat synthetic measurement: unit auto spectra and coherence, and a cross spectrum that is
    // a pure delay of ms, negated when invert is set. Bin width is 48000 / 32768 ≈ 1.465 Hz, so
    // topBin 1706 is about 2499 Hz.
    colvane::Spectra sp;
    sp.fftSize = 32768;
    sp.topBin = 1706;
    sp.sampleRate = 48000.0;
    sp.autoDi.assign (1707, 1.0);
    sp.autoAmp.assign (1707, 1.0);
    sp.rawCoherence.assign (1707, 1.0);
    sp.smoothCoherence.assign (1707, 1.0);
    sp.cross.assign (1707, {});
    for (int k = 1; k <= 1706; ++k)
        sp.cross[std::size_t (k)] = std::polar ((invert ? -1.0 : 1.0), -2 * std::numbers::pi * k * 48000.0 / 32768.0 * ms / 1000.0);
    std::vector<unsigned char> mask (1708, 0);
    // Bins 18..170 cover about 26..249 Hz.
    for (int k = 18; k <= 170; ++k)
        mask[std::size_t (k)] = 1;
    // Designed with centre 832, which suits 48 kHz at 20 ms.
    return colvane::designFir (sp, mask, 18, 170, 832, invert).taps;
}

double peakOf (const std::vector<double>& y)
{
    double p = 0.0;
    for (double v : y)
        p = std::max (p, std::abs (v));
    return p;
}
} // namespace

// Two different signals on the two channels of a stereo fine voice, through one FIR and
// then another: each channel is its own signal's convolution.
TEST_F (PartitionedConvolverTest, StereoFineVoiceConvolvesEachChannelItself)
{
    PhaseCorrector pc;
    pc.prepare (48000.0, 2, 20.0);
    pc.processSample (0.0f, 0.0f, 0.0f, 0.0f); // once audio has passed, a change fades
    const std::vector<float> firs[2] = { designedFir (1.3, false), designedFir (2.1, true) };
    const std::size_t n = 6000;
    // Each generation uses its own half of the noise.
    const auto left = colvane::test::whiteNoise (2 * n, 21), right = colvane::test::whiteNoise (2 * n, 22);
    for (std::uint32_t g = 1; g <= 2; ++g)
    {
        const auto& taps = firs[g - 1];
        ASSERT_TRUE (pc.stageFir (taps, 832, g));
        pc.updateVoice (fine (832), g);
        ASSERT_TRUE (pc.fading);
        std::vector<float> inL (n), inR (n), outL (n), outR (n);
        for (std::size_t t = 0; t < n; ++t)
        {
            inL[t] = left[(g - 1) * n + t];
            inR[t] = right[(g - 1) * n + t];
            const auto o = pc.processSample (inL[t], inR[t], 0.0f, 0.0f);
            outL[t] = o.correctedAmp[0];
            outR[t] = o.correctedAmp[1];
        }
        ASSERT_FALSE (pc.fading);
        const auto wantL = directConvolution (inL, taps), wantR = directConvolution (inR, taps);
        // The tolerance is 1e-5 of the larger output peak.
        const double tol = 1e-5 * std::max (peakOf (wantL), peakOf (wantR));
        // From the end of the fade on, and once a whole FIR of this stretch has passed.
        for (std::size_t t = std::size_t (pc.fadeLength) + taps.size() + 128; t < n; ++t)
        {
            // The comparison starts after the fade plus a full FIR and the 128-sample block. By
            // then no input from the previous generation reaches the output, so this generation's
            // input alone accounts for it.
            ASSERT_NEAR (outL[t], wantL[t], tol) << "left, FIR " << g << ", sample " << t;
            ASSERT_NEAR (outR[t], wantR[t], tol) << "right, FIR " << g << ", sample " << t;
        }
    }
}

// A hand-over between two designed FIRs, started anywhere in a convolver block, is the
// offline cross-fade (1 - g) y_old + g y_new sample for sample.
TEST_F (PartitionedConvolverTest, FineToFineHandOverIsTheOfflineCrossFade)
{
    const auto oldTaps = designedFir (1.3, false), newTaps = designedFir (2.1, true);
    const std::size_t n = 9000;
    const auto x = colvane::test::whiteNoise (n, 23);
    const auto yOld = directConvolution (x, oldTaps), yNew = directConvolution (x, newTaps);
    const double peak = std::max (peakOf (yOld), peakOf (yNew));
    // Hand-overs start at block offsets 0, 1, 64 and 127.
    for (const std::size_t phase : { 0u, 1u, 64u, 127u })
    {
        SCOPED_TRACE (phase);
        PhaseCorrector pc;
        pc.prepare (48000.0, 1, 20.0);
        pc.processSample (0.0f, 0.0f, 0.0f, 0.0f); // once audio has passed, a change fades
        ASSERT_TRUE (pc.stageFir (oldTaps, 832, 1));
        pc.updateVoice (fine (832), 1);
        ASSERT_TRUE (pc.fading);
        // The old FIR alone from the end of its own fade in; the hand-over a little later.
        const std::size_t start = 128 * 24 + phase;
        // 3072 + phase samples is 24 blocks in, after the first fade, from identity, has ended.
        ASSERT_GT (start, std::size_t (pc.fadeLength));
        double worst = 0.0;
        for (std::size_t t = 0; t < n; ++t)
        {
            if (t == start)
            {
                ASSERT_TRUE (pc.stageFir (newTaps, 832, 2));
                pc.updateVoice (fine (832), 2);
                ASSERT_TRUE (pc.fading);
            }
            const double y = pc.processSample (x[t], 0.0f, 0.0f, 0.0f).correctedAmp[0];
            double g = 0.0;
            if (t >= start)
                g = t - start < std::size_t (pc.fadeLength) ? pc.fadeGains[t - start] : 1.0;
            // Before fadeLength, the output still mixes in the identity voice, which yOld does not
            // model, so those samples are skipped.
            if (t >= std::size_t (pc.fadeLength))
                worst = std::max (worst, std::abs (y - ((1.0 - g) * yOld[t] + g * yNew[t])));
        }
        // The worst error must stay below 1e-6 of the larger peak.
        EXPECT_LT (worst, 1e-6 * peak);
    }
}
