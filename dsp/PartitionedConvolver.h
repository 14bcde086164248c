#pragma once

#include "SmallFft.h"

#include <array>
#include <vector>

namespace colvane
{
// Rows of packed half spectra (see SmallFft) of 128 bins, real and imaginary parts apart so
// the multiply-accumulate runs straight down contiguous floats. Row r is
// re[r * 128 .. r * 128 + 127] and im[...] likewise.
struct PackedSpectra
{
    std::vector<float> re, im;

    void assignZeros (int rows, int binsPerRow)
    {
        re.assign (std::size_t (rows) * std::size_t (binsPerRow), 0.0f);
        im.assign (re.size(), 0.0f);
    }
};

// Uniformly partitioned overlap-save FFT convolver: blocks of 128, transforms of 256, two FIR
// slots sharing one frequency-domain delay line per channel, so a new FIR can be loaded into
// the idle slot while the other keeps playing. Output lags input by exactly one block: the
// sample returned at time t is the sum over j of h[j] x(t - 128 - j).
class PartitionedConvolver
{
public:
    static constexpr int kBlock = 128;
    static constexpr int kPacked = kBlock; // floats per packed spectrum row (129 bins)

    // Overlap-save, per channel:
    //   input:     [ previous block 0..127 | block being received 128..255 ]
    //   output[s]: [ half 0 | half 1 ]  one half is read while the block transform writes the
    //              other; they swap at every block boundary, so output lags input by one block.
    struct Channel
    {
        PackedSpectra fdl;                 // partitions rows, row head the newest input spectrum
        std::array<float, 2 * kBlock> input {};   // previous block | block being received
        std::array<std::array<float, 2 * kBlock>, 2> output {}; // per slot: two halves, one read while the other is written
        int pos = 0;
        int head = 0;
        int half = 0;
    };

    struct SlotOutputs
    {
        float slot0 = 0.0f, slot1 = 0.0f;
    };

    int block = kBlock;
    int partitions = 1;
    int channels = 1;
    int bins = kBlock + 1;
    SmallFft fft;
    std::array<float, 2 * kBlock> scratch {};
    std::array<float, kBlock> accumulatorRe {}, accumulatorIm {};
    std::vector<Channel> channelStates;
    std::array<PackedSpectra, 2> slotSpectra; // partition p at row p; scaled by 1 / 256 so the inverse needs no scaling
    std::array<int, 2> slotPartitions { 0, 0 };
    std::array<bool, 2> slotActive { false, false };

    // Sizes and clears everything; both slots empty and inactive. Not real-time.
    void prepare (int numPartitions, int numChannels);

    // Audio thread: the current outputs of both slots for the channel, then x is taken in.
    SlotOutputs push (int channel, float x) noexcept;

    // Audio thread: copies parts rows of packed partition spectra into the slot (which must
    // not be playing). Returns false when they do not fit.
    bool loadSlot (int slot, const PackedSpectra& spectra, int parts) noexcept;

    // Audio thread: makes the slot play and fills the output half now being read, as if the
    // slot had been active at the last block boundary, so it starts without a gap of zeros.
    void activateSlot (int slot) noexcept;

    // The packed, pre-scaled partition spectra of a FIR: max(1, ceil(n / 128)) rows. Not real-time.
    static PackedSpectra partitionSpectra (const float* taps, int n, int& partsOut);

private:
    void runBlock (Channel& c) noexcept;
    void convolveSlot (const Channel& c, int slot, float* dest) noexcept;
};
} // namespace colvane
