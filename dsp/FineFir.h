#pragma once

#include "Spectra.h"

#include <complex>
#include <vector>

// The fine correction's FIR: a filter centred on a fixed tap that gives the amp the DI's
// phase bin by bin across the useful band and fades to a plain delay of either polarity
// outside it.
namespace colvane
{
struct FirDesign
{
    std::vector<float> taps;                       // 2 x centre + 1; tap centre is the zero-advance reference
    int centre = 0;                                // samples
    bool invert = false;                           // polarity of the skirts
    std::vector<std::complex<double>> response;    // bins 0..topBin, centre delay removed, polarity included
};

// Taps faded in (and out) at each end of a FIR of `length` taps: a fifth of it, at least 8.
long long fineFadeTaps (long long length);

// Unit-phasor target Y[k], k = 0..N/2, before the centre delay and the polarity are
// applied: the coherence-weighted, 5-bin smoothed phase of the cross spectrum at the
// useful bins (mask nonzero) in lo..hi, unit phasors interpolated across holes, and
// smoothstep phase skirts that reach 0 at DC and from 2 x hi up. A mask shorter than
// hi + 1 counts as 0 beyond its end; lo and hi are held inside 1..topBin.
std::vector<std::complex<double>> fineTarget (const Spectra& spectra, const std::vector<unsigned char>& mask,
                                              int lo, int hi, bool invert);

// The FIR of 2 x centre + 1 taps for that target, faded in and out over a fifth of its
// length (at least 8 taps) so the first and the last tap are exactly 0, with its response
// on the analysis bins. A FIR longer than the analysis frame is realised with the frame's
// impulse placed around the centre and zeros beyond it, so its centre still falls where
// the corrector expects. Spectra without a usable transform size give a plain delay.
FirDesign designFir (const Spectra& spectra, const std::vector<unsigned char>& mask, int lo, int hi,
                     int centre, bool invert);
} // namespace colvane
