#include "PhaseCorrector.h"

#include "CorrectionResponse.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

namespace colvane
{
namespace
{
constexpr double kChangeTolerance = 1.0e-6;

double finiteOr (double v, double fallback) noexcept { return std::isfinite (v) ? v : fallback; }
float silenceIfNotFinite (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }

// A non-finite difference (a NaN that slipped through) must count as a change, or the
// corrector would never leave a voice.
bool differs (double a, double b) noexcept { return ! (std::abs (a - b) <= kChangeTolerance); }

// Modified Bessel function of the first kind, order 0, by its power series.
double besselI0 (double z) noexcept
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k <= 39; ++k)
    {
        const double r = z / (2.0 * k);
        term *= r * r;
        sum += term;
        if (term < 1.0e-14 * sum)
            break;
    }
    return sum;
}

struct PlayableScalars
{
    double advance, rotFreq, rotQ;
};

PlayableScalars playable (const Correction& c) noexcept
{
    const Correction identity;
    return { finiteOr (c.advance, identity.advance), finiteOr (c.rotFreq, identity.rotFreq),
             finiteOr (c.rotQ, identity.rotQ) };
}

void biquadStep (PhaseCorrector::Voice& v, int ch, double& y) noexcept
{
    auto& s = v.allpassState[std::size_t (ch)];
    const double out = v.b0 * y + s[0];
    s[0] = v.b1 * y - v.a1 * out + s[1];
    s[1] = v.b2 * y - v.a2 * out;
    if (std::isfinite (out))
        y = out;
    else
    {
        // An overflow must not leave the filter ringing NaN for ever.
        s = { 0.0, 0.0 };
        y = 0.0;
    }
}
} // namespace

PhaseCorrector::PhaseCorrector() = default;

int PhaseCorrector::latencySamples (double rate, double latencyMs) noexcept
{
    rate = (std::isfinite (rate) && rate >= 1.0) ? rate : 48000.0;
    const double latency = std::isfinite (latencyMs) ? std::clamp (latencyMs, 0.0, 1000.0) : 20.0;
    return int (std::lround (latency * 0.001 * rate));
}

void PhaseCorrector::prepare (double newSampleRate, int numChannels, double latencyMs, bool sideChainDelayedByHost)
{
    sampleRate = (std::isfinite (newSampleRate) && newSampleRate >= 1.0) ? newSampleRate : 48000.0;
    channels = numChannels < 2 ? 1 : 2;
    baseDelay = latencySamples (sampleRate, latencyMs);
    diDelay = sideChainDelayedByHost ? 0 : baseDelay;

    const auto ringSize = std::bit_ceil (std::uint32_t (int (0.45 * sampleRate) + 2 * baseDelay + 4096));
    ringMask = int (ringSize - 1);
    for (auto* rings : { &ampRing, &diRing })
        for (auto& r : *rings)
            r.assign (std::size_t (ringSize) + kRingGuard, 0.0f);
    writeIndex = 0;

    convolver.prepare (std::max (1, (2 * baseDelay - PartitionedConvolver::kBlock) / PartitionedConvolver::kBlock + 1), channels);
    slotGeneration = { 0, 0 };

    fadeLength = std::max (64, int (std::lround (0.05 * sampleRate)));
    fading = false;
    fadePos = 0;
    played = false;
    fadeGains.resize (std::size_t (fadeLength));
    for (int k = 0; k < fadeLength; ++k)
        fadeGains[std::size_t (k)] = 0.5f - 0.5f * std::cos (std::numbers::pi_v<float> * float (k) / float (fadeLength));

    const int longestWarmUp = std::max (0, int (0.4 * sampleRate));
    for (auto& w : warmUpInput)
        w.assign (std::size_t (longestWarmUp) + kInterpTaps, 0.0f);

    for (auto* v : { &current, &next })
    {
        copyVoice (*v, Voice {});
        v->correction.taps.clear();
    }
    startVoice (current, Correction {}, 0, -1);
}

void PhaseCorrector::copyVoice (Voice& to, const Voice& from) noexcept
{
    // Every field but the correction's taps, which a voice never holds: no allocation.
    to.correction.advance = from.correction.advance;
    to.correction.invert = from.correction.invert;
    to.correction.rotation = from.correction.rotation;
    to.correction.rotFreq = from.correction.rotFreq;
    to.correction.rotQ = from.correction.rotQ;
    to.correction.fine = from.correction.fine;
    to.correction.centre = from.correction.centre;
    to.firGeneration = from.firGeneration;
    to.firSlot = from.firSlot;
    to.b0 = from.b0;
    to.b1 = from.b1;
    to.b2 = from.b2;
    to.a1 = from.a1;
    to.a2 = from.a2;
    to.allpassState = from.allpassState;
    to.wholeDelay = from.wholeDelay;
    to.interpTaps = from.interpTaps;
}

void PhaseCorrector::startVoice (Voice& voice, const Correction& c, std::uint32_t generation, int slot) noexcept
{
    const auto s = playable (c);
    voice.correction.advance = s.advance;
    voice.correction.invert = c.invert;
    voice.correction.rotation = c.rotation;
    voice.correction.rotFreq = s.rotFreq;
    voice.correction.rotQ = s.rotQ;
    voice.correction.fine = c.fine;
    voice.correction.centre = c.centre;
    voice.firGeneration = generation;
    voice.firSlot = slot;
    voice.allpassState = {};

    const auto k = (c.rotation && ! c.fine) ? allpassCoefficients (s.rotFreq, s.rotQ, sampleRate) : AllpassCoefficients {};
    voice.b0 = k.b0;
    voice.b1 = k.b1;
    voice.b2 = k.b2;
    voice.a1 = k.a1;
    voice.a2 = k.a2;

    if (c.fine)
        return;

    double e = baseDelay - s.advance * 0.001 * sampleRate;
    if (e < 16.5)
        e = 16.5;
    else
        e = std::min (e, 2.0 * baseDelay);
    voice.wholeDelay = int (std::floor (e));
    const double f = e - voice.wholeDelay;

    const double i0Beta = besselI0 (8.5);
    for (int i = -15; i <= 16; ++i)
    {
        const double x = i - f;
        const double sinc = std::abs (x) < 1.0e-12 ? 1.0 : std::sin (std::numbers::pi * x) / (std::numbers::pi * x);
        const double r = x / 16.0;
        const double window = std::abs (r) >= 1.0 ? 0.0 : besselI0 (8.5 * std::sqrt (1.0 - r * r)) / i0Beta;
        voice.interpTaps[std::size_t (i + 15)] = float (sinc * window);
    }

    if (c.rotation)
        warmUp (voice);
}

// The window of a read is contiguous thanks to the mirrored guard:
//   ring:  [ oldest ........................ newest ] (32 mirrored)
//   base:  index - wholeDelay - 16  ->  base[m] is offset i = 16 - m, tap k = 31 - m
// Eight interleaved partial sums let the compiler run the dot product four wide; the order of
// summation differs from a plain running sum only by float rounding.
float PhaseCorrector::readVoice (const Voice& voice, int channel, std::uint32_t index) const noexcept
{
    const float* base = ampRing[std::size_t (channel)].data()
                        + ((index - std::uint32_t (voice.wholeDelay) - 16u) & std::uint32_t (ringMask));
    const float* taps = voice.interpTaps.data();
    constexpr int lanes = 8;
    float acc[lanes] = {};
    for (int m = 0; m < kInterpTaps; m += lanes)
        for (int l = 0; l < lanes; ++l)
            acc[l] += taps[kInterpTaps - 1 - m - l] * base[m + l];
    return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}

namespace
{
struct Matrix2
{
    double m00, m01, m10, m11;

    Matrix2 operator* (const Matrix2& o) const noexcept
    {
        return { m00 * o.m00 + m01 * o.m10, m00 * o.m01 + m01 * o.m11,
                 m10 * o.m00 + m11 * o.m10, m10 * o.m01 + m11 * o.m11 };
    }
};

// The all-pass's free response over n samples: its state s = (s1, s2) evolves as s' = A s
// without input, A = [[-a1, 1], [-a2, 0]].
Matrix2 freeResponse (const PhaseCorrector::Voice& v, int n) noexcept
{
    Matrix2 result { 1.0, 0.0, 0.0, 1.0 }, power { -v.a1, 1.0, -v.a2, 0.0 };
    for (; n > 0; n >>= 1)
    {
        if (n & 1)
            result = result * power;
        power = power * power;
    }
    return result;
}
} // namespace

// Runs the voice's all-pass over the last L positions of its interpolated amp, as if the voice
// had been playing all along. It runs inside updateVoice, in the middle of an audio callback,
// so it is made fast by algebra that changes the result only by rounding:
// - Interpolation and all-pass are both linear and time-invariant, so the filter runs once on
//   the raw ring samples x, and the state it would have reached on the interpolated signal is
//   the taps' sum of the states reached on shifted windows of x. With S(t) the state after
//   x[0 .. t-1] from rest, the window starting at 31 - k ends in S(L + 31 - k) - A^L S(31 - k).
// - The long middle stretch is cut into pieces run side by side from rest, whose final
//   states are carried to the end through the free response A^m of the pieces after them.
void PhaseCorrector::warmUp (Voice& voice) noexcept
{
    const int length = std::min (ringMask - 2 * baseDelay - 64, int (0.4 * sampleRate));
    if (length < 1 || ampRing[0].empty())
        return;

    constexpr int reach = kInterpTaps - 1; // samples of x before the first window's end
    const auto mask = std::uint32_t (ringMask);
    const std::uint32_t first = writeIndex - std::uint32_t (length) - std::uint32_t (voice.wholeDelay) - 16u;
    const std::size_t span = std::size_t (length) + reach;
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* ring = ampRing[std::size_t (ch)].data();
        float* buf = warmUpInput[std::size_t (ch)].data();
        const std::size_t start = first & mask;
        const std::size_t head = std::min (span, std::size_t (mask) + 1 - start);
        std::memcpy (buf, ring + start, head * sizeof (float));
        std::memcpy (buf + head, ring, (span - head) * sizeof (float));
    }

    const double b0 = voice.b0, b1 = voice.b1, b2 = voice.b2, a1 = voice.a1, a2 = voice.a2;
    auto step = [=] (double x, double& s1, double& s2) noexcept {
        const double out = b0 * x + s1;
        s1 = b1 * x - a1 * out + s2;
        s2 = b2 * x - a2 * out;
    };

    // S(0 .. 31) and S(L .. L + 31) per channel.
    double early[2][kInterpTaps][2] = {}, late[2][kInterpTaps][2] = {};

    // Eight recursions in flight whatever the channel count.
    constexpr int kChains = 8;
    const int perChannel = kChains / channels;
    const int middle = std::max (0, length - reach);
    const int stretch = middle / perChannel;
    const int extra = middle - stretch * perChannel; // run by each channel's first piece
    double s1[kChains] = {}, s2[kChains] = {};
    const float* src[kChains] = {};

    for (int ch = 0; ch < channels; ++ch)
    {
        const float* x = warmUpInput[std::size_t (ch)].data();
        const int c = ch * perChannel;
        for (int t = 0; t < reach; ++t)
        {
            step (x[t], s1[c], s2[c]);
            early[ch][t + 1][0] = s1[c];
            early[ch][t + 1][1] = s2[c];
        }
        const float* mid = x + reach;
        for (int t = 0; t < extra; ++t)
            step (mid[t], s1[c], s2[c]);
        for (int part = 0; part < perChannel; ++part)
            src[c + part] = mid + extra + part * stretch;
    }
    for (int i = 0; i < stretch; ++i)
        for (int c = 0; c < kChains; ++c)
            step (src[c][i], s1[c], s2[c]);

    const Matrix2 carry = freeResponse (voice, stretch);
    const Matrix2 whole = freeResponse (voice, length);
    for (int ch = 0; ch < channels; ++ch)
    {
        const int c0 = ch * perChannel;
        double x1 = s1[c0], x2 = s2[c0];
        for (int c = c0 + 1; c < c0 + perChannel; ++c)
        {
            const double n1 = carry.m00 * x1 + carry.m01 * x2 + s1[c];
            const double n2 = carry.m10 * x1 + carry.m11 * x2 + s2[c];
            x1 = n1;
            x2 = n2;
        }

        // Now S(max(L, 31)); run on to S(L + 31), keeping S(L ..).
        const float* x = warmUpInput[std::size_t (ch)].data();
        if (length >= reach)
        {
            late[ch][0][0] = x1;
            late[ch][0][1] = x2;
            for (int m = 1; m <= reach; ++m)
            {
                step (x[length + m - 1], x1, x2);
                late[ch][m][0] = x1;
                late[ch][m][1] = x2;
            }
        }
        else
        {
            // A short warm-up: every S(L .. L + 31) lies within the head already run.
            for (int m = 0; m <= reach; ++m)
            {
                const int t = length + m;
                if (t <= reach)
                {
                    late[ch][m][0] = early[ch][t][0];
                    late[ch][m][1] = early[ch][t][1];
                }
                else
                {
                    x1 = late[ch][m - 1][0];
                    x2 = late[ch][m - 1][1];
                    step (x[t - 1], x1, x2);
                    late[ch][m][0] = x1;
                    late[ch][m][1] = x2;
                }
            }
        }

        double y1 = 0.0, y2 = 0.0;
        for (int k = 0; k < kInterpTaps; ++k)
        {
            const double h = voice.interpTaps[std::size_t (k)];
            const double* e = early[ch][reach - k];
            const double* l = late[ch][reach - k];
            y1 += h * (l[0] - (whole.m00 * e[0] + whole.m01 * e[1]));
            y2 += h * (l[1] - (whole.m10 * e[0] + whole.m11 * e[1]));
        }
        if (! std::isfinite (y1) || ! std::isfinite (y2))
            y1 = y2 = 0.0; // an overflow must not leave the filter ringing NaN for ever
        voice.allpassState[std::size_t (ch)] = { y1, y2 };
    }
}

float PhaseCorrector::voiceOutput (Voice& v, int channel, std::uint32_t index,
                                   const PartitionedConvolver::SlotOutputs& slots) noexcept
{
    if (v.correction.fine)
        return v.firSlot == 1 ? slots.slot1 : slots.slot0;

    double y = readVoice (v, channel, index);
    if (v.correction.rotation)
        biquadStep (v, channel, y);
    if (v.correction.invert)
        y = -y;
    return float (y);
}

PhaseCorrector::Output PhaseCorrector::processSample (float ampFirst, float ampSecond, float diFirst, float diSecond) noexcept
{
    Output out;
    if (ampRing[0].empty())
        return out; // not prepared: silence rather than a crash

    const float amp[2] = { silenceIfNotFinite (ampFirst), silenceIfNotFinite (ampSecond) };
    const auto mask = std::uint32_t (ringMask);
    const std::uint32_t index = writeIndex;
    const std::size_t w = index & mask;
    for (int ch = 0; ch < channels; ++ch)
    {
        auto& ring = ampRing[std::size_t (ch)];
        ring[w] = amp[ch];
        if (w < kRingGuard)
            ring[std::size_t (mask) + 1 + w] = amp[ch];
    }
    diRing[0][w] = silenceIfNotFinite (diFirst);
    diRing[1][w] = silenceIfNotFinite (diSecond);

    PartitionedConvolver::SlotOutputs slots[2];
    for (int ch = 0; ch < channels; ++ch)
        slots[ch] = convolver.push (ch, amp[ch]);

    ++writeIndex;
    played = true;

    if (! fading)
    {
        for (int ch = 0; ch < channels; ++ch)
            out.correctedAmp[std::size_t (ch)] = voiceOutput (current, ch, index, slots[ch]);
    }
    else
    {
        const float g = fadeGains[std::size_t (fadePos)];
        for (int ch = 0; ch < channels; ++ch)
        {
            const float a = voiceOutput (current, ch, index, slots[ch]);
            const float b = voiceOutput (next, ch, index, slots[ch]);
            out.correctedAmp[std::size_t (ch)] = a * (1.0f - g) + b * g;
        }
    }

    const std::size_t d = (index - std::uint32_t (diDelay)) & mask;
    out.delayedDi[0] = diRing[0][d];
    out.delayedDi[1] = diRing[1][d];

    if (fading && ++fadePos >= fadeLength)
    {
        copyVoice (current, next);
        fading = false;
        for (int s = 0; s < 2; ++s)
            convolver.slotActive[std::size_t (s)] = current.correction.fine && current.firSlot == s;
    }
    return out;
}

void PhaseCorrector::updateVoice (const Correction& wanted, std::uint32_t generation) noexcept
{
    if (fading || ampRing[0].empty())
        return;

    const auto& cur = current.correction;
    const auto w = playable (wanted);
    bool due = false;
    if (wanted.fine != cur.fine)
        due = true;
    else if (wanted.fine)
        due = current.firGeneration != generation;
    else
        due = differs (cur.advance, w.advance) || wanted.invert != cur.invert || wanted.rotation != cur.rotation
              || (wanted.rotation && (differs (cur.rotFreq, w.rotFreq) || differs (cur.rotQ, w.rotQ)));
    if (! due)
        return;

    if (! wanted.fine)
        startVoice (next, wanted, 0, -1);
    else
    {
        if (generation == 0)
            return; // a fine correction without a FIR: keep playing what plays
        int slot = -1;
        if (slotGeneration[0] == generation)
            slot = 0;
        else if (slotGeneration[1] == generation)
            slot = 1;
        else
            slot = takeStagedFir (generation);
        if (slot < 0)
            return;
        convolver.activateSlot (slot);
        startVoice (next, wanted, generation, slot);
    }

    if (! played)
    {
        // The settings in force before the first sample (a restore, a host that set them
        // before it played) play from that sample: nothing has sounded to fade from.
        copyVoice (current, next);
        for (int s = 0; s < 2; ++s)
            convolver.slotActive[std::size_t (s)] = current.correction.fine && current.firSlot == s;
        return;
    }
    fading = true;
    fadePos = 0;
}

bool PhaseCorrector::stageFir (std::span<const float> taps, int centre, std::uint32_t generation)
{
    if (generation == 0 || centre + PartitionedConvolver::kBlock != baseDelay)
        return false;
    for (float t : taps)
        if (! std::isfinite (t))
            return false;

    int parts = 0;
    auto spectra = PartitionedConvolver::partitionSpectra (taps.data(), int (taps.size()), parts);
    if (parts > convolver.partitions)
        return false;

    {
        std::lock_guard<std::mutex> lock (stageLock);
        stagedFir.block = PartitionedConvolver::kBlock;
        stagedFir.partitions = parts;
        std::swap (stagedFir.spectra, spectra);
        stagedFir.generation = generation;
        stagedFir.centre = centre;
        stagedFir.pending.store (true, std::memory_order_release);
    }
    return true; // the previous spectra are released here, outside the lock
}

int PhaseCorrector::takeStagedFir (std::uint32_t generation) noexcept
{
    if (! stagedFir.pending.load (std::memory_order_acquire))
        return -1;
    std::unique_lock<std::mutex> lock (stageLock, std::try_to_lock);
    if (! lock.owns_lock())
        return -1;

    const auto& f = stagedFir;
    if (f.generation != generation || f.block != convolver.block || f.partitions < 1
        || f.partitions > convolver.partitions || f.centre + f.block != baseDelay)
        return -1;

    const int slot = current.firSlot == 0 ? 1 : 0;
    if (! convolver.loadSlot (slot, f.spectra, f.partitions))
        return -1;
    slotGeneration[std::size_t (slot)] = generation;
    return slot;
}
} // namespace colvane
