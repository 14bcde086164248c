#pragma once

#include "AnalysisStop.h"

#include <complex>
#include <cstddef>
#include <vector>

// Whether the amp keeps one delay against the DI through a capture. One performance does,
// whatever its amp does to the sound: its cabinet turns the phase the same way in every
// frame, noise and distortion only blur it. Another take of the same part does not: its
// notes land a few ms early or late, each its own way, so a frame's phases line up with
// its neighbours' only at an extra delay of their own.
namespace colvane
{
// The measure, 0..1, from the cross spectra (amp x conj(DI)) of the capture's active
// frames at the correction's bins (transform bins, binHz apart, ascending): frames.size()
// x bins.size() values, frame by frame, the frames listed by their index in the capture
// (ascending, half-overlapping). Each frame is
// compared with the frames just beyond its own span on either side (two and three hops
// away, no sample shared): how much of its best correlation with their phases, over any
// extra delay within +-kHoldWindowMs and either polarity, it reaches with no extra delay.
// Summed over the frames, weighted by that best correlation. 1 when every frame lines up
// with its neighbours as they stand; lower as the frames need delays of their own. An
// edit or a polarity flip touches only the frames at its border. Negative when no frame
// has a neighbour to compare with, or when stopped.
double delayHold (const std::vector<std::size_t>& frames, const std::vector<int>& bins, double binHz,
                  const std::vector<std::complex<double>>& cross, const AnalysisStop* stop = nullptr);

inline constexpr double kHoldWindowMs = 20.0;
inline constexpr double kHoldStepMs = 0.05;
} // namespace colvane
