/*
 * Runs a uniformly partitioned overlap-save convolution of each channel against up to two FIR
 * slots, with state per channel. prepare sizes everything, partitionSpectra turns taps into scaled
 * partition spectra, loadSlot copies them into a slot and activateSlot makes it sound. push takes
 * one sample per channel and returns each slot's output from the block computed earlier, so output
 * lags input by one block. Each full block, runBlock transforms the latest two blocks of input
 * into the newest row of the frequency-domain delay line and convolves every active slot into the
 * half of the output not being read.
 */
#include "PartitionedConvolver.h"

#include <algorithm>
#include <cstring>

namespace colvane
{
void PartitionedConvolver::prepare (int numPartitions, int numChannels)
{
    block = kBlock;
    bins = kBlock + 1;
    partitions = std::max (1, numPartitions);
    channels = std::max (1, numChannels);
    fft.init (2 * kBlock);
    scratch.fill (0.0f);
    accumulatorRe.fill (0.0f);
    accumulatorIm.fill (0.0f);

    channelStates.assign (std::size_t (channels), Channel {});
    for (auto& c : channelStates)
        c.fdl.assignZeros (partitions, kPacked);

    for (auto& s : slotSpectra)
        s.assignZeros (partitions, kPacked);
    // After prepare, both slots are empty and inactive, so every output is silence until loadSlot
    // and activateSlot are called.
    slotPartitions = { 0, 0 };
    slotActive = { false, false };
}

PartitionedConvolver::SlotOutputs PartitionedConvolver::push (int channel, float x) noexcept
{
    // An out-of-range channel stores nothing and returns zero for both slots.
    if (channel < 0 || channel >= int (channelStates.size()))
        return {};

    Channel& c = channelStates[std::size_t (channel)];
    const int i = c.half * kBlock + c.pos;
    // Read before runBlock can flip the halves, so the sample returned was computed one block
    // earlier: with kBlock 128, an input emerges 128 pushes later.
    const SlotOutputs out { c.output[0][std::size_t (i)], c.output[1][std::size_t (i)] };
    // New samples fill the upper half; the lower half still holds the previous block, giving the
    // two-block frame overlap-save needs.
    c.input[std::size_t (kBlock + c.pos)] = x;
    if (++c.pos == kBlock)
        runBlock (c);
    return out;
}

void PartitionedConvolver::runBlock (Channel& c) noexcept
{
    // head advances before the write, so it always indexes the newest spectrum, which convolveSlot
    // pairs with partition 0.
    c.head = (c.head + 1) % partitions;
    const std::size_t row = std::size_t (c.head) * kPacked;
    fft.forward (c.input.data(), c.fdl.re.data() + row, c.fdl.im.data() + row);
    // The block just transformed becomes the older half of the next frame.
    std::memcpy (c.input.data(), c.input.data() + kBlock, sizeof (float) * kBlock);

    for (int s = 0; s < 2; ++s)
    {
        // The half opposite the one push is reading; flipping half below makes it the next one
        // read.
        float* dest = c.output[std::size_t (s)].data() + (1 - c.half) * kBlock;
        if (slotActive[std::size_t (s)] && slotPartitions[std::size_t (s)] > 0)
            convolveSlot (c, s, dest);
        else
            std::fill (dest, dest + kBlock, 0.0f);
    }

    c.half = 1 - c.half;
    c.pos = 0;
}

// Sum over partitions of input spectrum (newest first) times FIR partition spectrum. The
// bins are taken sixteen at a time across all partitions, so the running sums stay in
// registers and each spectrum value is loaded once.
void PartitionedConvolver::convolveSlot (const Channel& c, int slot, float* dest) noexcept
{
    constexpr int chunk = 16;
    const int parts = slotPartitions[std::size_t (slot)];
    const float* __restrict xRe = c.fdl.re.data();
    const float* __restrict xIm = c.fdl.im.data();
    const float* __restrict hRe = slotSpectra[std::size_t (slot)].re.data();
    const float* __restrict hIm = slotSpectra[std::size_t (slot)].im.data();

    for (int k0 = 0; k0 < kPacked; k0 += chunk)
    {
        float ar[chunk] = {}, ai[chunk] = {};
        int r = c.head;
        for (int p = 0; p < parts; ++p)
        {
            const float* __restrict xr = xRe + r * kPacked + k0;
            const float* __restrict xi = xIm + r * kPacked + k0;
            const float* __restrict hr = hRe + p * kPacked + k0;
            const float* __restrict hi = hIm + p * kPacked + k0;
            for (int k = 0; k < chunk; ++k)
            {
                ar[k] += xr[k] * hr[k] - xi[k] * hi[k];
                ai[k] += xr[k] * hi[k] + xi[k] * hr[k];
            }
            // Walks back through the ring from the newest spectrum, wrapping, so partition p meets
            // the input from p blocks ago.
            r = (r == 0 ? partitions - 1 : r - 1);
        }
        for (int k = 0; k < chunk; ++k)
        {
            accumulatorRe[std::size_t (k0 + k)] = ar[k];
            accumulatorIm[std::size_t (k0 + k)] = ai[k];
        }
    }

    // Slot 0 of a packed row holds two real bins (DC and Nyquist), not one complex one.
    float dc = 0.0f, nyquist = 0.0f;
    int r = c.head;
    for (int p = 0; p < parts; ++p)
    {
        dc += xRe[r * kPacked] * hRe[p * kPacked];
        nyquist += xIm[r * kPacked] * hIm[p * kPacked];
        r = (r == 0 ? partitions - 1 : r - 1);
    }
    // Overwrites the complex product the chunk loop formed at slot 0, which is wrong for these two
    // real bins.
    accumulatorRe[0] = dc;
    accumulatorIm[0] = nyquist;

    fft.inverse (accumulatorRe.data(), accumulatorIm.data(), scratch.data());
    // Only the second half of the inverse is free of circular wrap-around; the first half is
    // discarded.
    std::memcpy (dest, scratch.data() + kBlock, sizeof (float) * kBlock);
}

bool PartitionedConvolver::loadSlot (int slot, const PackedSpectra& spectra, int parts) noexcept
{
    // parts may not exceed the partitions sized in prepare, so the copy always fits the slot's
    // storage.
    if (slot < 0 || slot > 1 || parts < 1 || parts > partitions
        || spectra.re.size() < std::size_t (parts) * kPacked || spectra.im.size() < std::size_t (parts) * kPacked)
        return false;

    auto& s = slotSpectra[std::size_t (slot)];
    const std::size_t n = std::size_t (parts) * kPacked;
    std::copy_n (spectra.re.data(), n, s.re.data());
    std::copy_n (spectra.im.data(), n, s.im.data());
    slotPartitions[std::size_t (slot)] = parts;
    return true;
}

void PartitionedConvolver::activateSlot (int slot) noexcept
{
    if (slot < 0 || slot > 1 || slotActive[std::size_t (slot)])
        return;
    slotActive[std::size_t (slot)] = true;
    if (slotPartitions[std::size_t (slot)] <= 0)
        return;
    // Fills the half being read now, so the slot sounds from the next push rather than one block
    // later.
    for (auto& c : channelStates)
        convolveSlot (c, slot, c.output[std::size_t (slot)].data() + c.half * kBlock);
}

PackedSpectra PartitionedConvolver::partitionSpectra (const float* taps, int n, int& partsOut)
{
    // Ceiling of n over kBlock, at least one: with kBlock 128, 300 taps give 3 partitions, the
    // last one padded with zeros.
    const int parts = std::max (1, (std::max (0, n) + kBlock - 1) / kBlock);
    PackedSpectra out;
    out.assignZeros (parts, kPacked);

    SmallFft plan;
    plan.init (2 * kBlock);
    std::array<float, 2 * kBlock> frame {};
    for (int p = 0; p < parts; ++p)
    {
        frame.fill (0.0f);
        // Only the first half of each frame takes taps; the zero second half keeps the block
        // products linear.
        for (int j = 0; j < kBlock && p * kBlock + j < n; ++j)
            frame[std::size_t (j)] = taps[p * kBlock + j];
        float* re = out.re.data() + std::size_t (p) * kPacked;
        float* im = out.im.data() + std::size_t (p) * kPacked;
        plan.forward (frame.data(), re, im);
        // 1/256 is a power of two: the scaling is exact and spares the inverse a pass.
        for (int k = 0; k < kPacked; ++k)
        {
            re[k] *= 1.0f / float (2 * kBlock);
            im[k] *= 1.0f / float (2 * kBlock);
        }
    }
    partsOut = parts;
    return out;
}
} // namespace colvane
