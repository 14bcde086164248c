/*
 * Cuts the amp and the DI into half-overlapping windowed frames and hands their spectra to the
 * analyses. The constructor transforms every frame once to record its band energy, and keeps the
 * spectra when both tracks fit the byte budget. accumulate() and crossAt() then read those kept
 * spectra, or run transformFrame() again into scratch buffers. Both paths use the same window,
 * transform and order, so they give the same numbers. release() drops the kept spectra and
 * switches off keep, so every later call takes the re-transform path. Every loop checks the stop
 * before each frame.
 */
#include "FramePairs.h"

#include <cmath>
#include <numbers>

namespace colvane
{
// Sampling at i + 0.5 keeps both ends off zero and the window symmetric. For n = 4, the first
// value is 0.5 - 0.5 cos(pi/4), about 0.146. A negative n gives an empty window.
std::vector<double> halfSampleHann (int n)
{
    std::vector<double> w (static_cast<std::size_t> (std::max (n, 0)));
    for (int i = 0; i < n; ++i)
        w[static_cast<std::size_t> (i)] = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * (i + 0.5) / n);
    return w;
}

// frames = (n - size) / hop + 1. For n = 4096 and size 1024, the hop is 512, giving 7 frames, and
// the last one ends exactly at sample 4096.
FramePairs::FramePairs (const float* ampIn, const float* diIn, std::size_t n, int size, int top,
                        int energyLo, int energyHi, std::size_t keepBudgetBytes, const AnalysisStop* stopRequest)
    : amp (ampIn), di (diIn), fftSize (size), topBin (top),
      hopSize (static_cast<std::size_t> (size / 2)),
      frames ((n - static_cast<std::size_t> (size)) / hopSize + 1),
      stop (stopRequest),
      fft (size), window (halfSampleHann (size)), work (static_cast<std::size_t> (size))
{
    const auto bins = static_cast<std::size_t> (topBin + 1);
    // Each frame costs two tracks x (topBin + 1) complex doubles, which is 16384 bytes for topBin
    // 511, so the default 64 MiB keeps up to 4096 frames. Dividing the budget, rather than
    // multiplying the frame count, cannot overflow.
    keep = frames <= keepBudgetBytes / (2 * bins * sizeof (std::complex<double>));
    if (keep)
    {
        keptAmp.resize (frames * bins);
        keptDi.resize (frames * bins);
    }
    // Kept frames are transformed straight into their slot in keptAmp and keptDi, so scratch is
    // only needed when nothing is kept.
    std::vector<std::complex<double>> scratchAmp, scratchDi;
    if (! keep)
    {
        scratchAmp.resize (bins);
        scratchDi.resize (bins);
    }

    energyAmp.assign (frames, 0.0);
    energyDi.assign (frames, 0.0);
    // After a stop, the frames left over keep an energy of 0, and when kept, zero spectra.
    for (std::size_t f = 0; f < frames && ! stopRequested (stop); ++f)
    {
        auto* a = keep ? keptAmp.data() + f * bins : scratchAmp.data();
        auto* d = keep ? keptDi.data() + f * bins : scratchDi.data();
        transformFrame (f, a, d);
        double ea = 0.0, ed = 0.0;
        // energyLo and energyHi index the transformed bins directly, so they must lie within
        // 0..topBin.
        for (int k = energyLo; k <= energyHi; ++k)
        {
            ea += a[k].real() * a[k].real() + a[k].imag() * a[k].imag();
            ed += d[k].real() * d[k].real() + d[k].imag() * d[k].imag();
        }
        energyAmp[f] = ea;
        energyDi[f] = ed;
    }
}

// work is a member shared by every transform, so the copy of bins 0..topBin must finish before the
// next transform reuses it.
void FramePairs::transformTrack (const float* x, std::complex<double>* out)
{
    for (int i = 0; i < fftSize; ++i)
        work[static_cast<std::size_t> (i)] = { window[static_cast<std::size_t> (i)] * static_cast<double> (x[i]), 0.0 };
    fft.forward (work.data());
    for (int k = 0; k <= topBin; ++k)
        out[k] = work[static_cast<std::size_t> (k)];
}

// The DI and then the amp go through the same work buffer. Each result is copied out before the
// other track overwrites it.
void FramePairs::transformFrame (std::size_t f, std::complex<double>* ampOut, std::complex<double>* diOut)
{
    const std::size_t start = f * hopSize;
    transformTrack (di + start, diOut);
    transformTrack (amp + start, ampOut);
}

// DC (bin 0) is left out. The sums are added into the caller's vectors, so several calls can pile
// up. The cross term expands amp x conj(DI) by hand. active needs one entry per frame.
void FramePairs::accumulate (const std::vector<unsigned char>& active, std::vector<double>& autoDi,
                             std::vector<double>& autoAmp, std::vector<std::complex<double>>& cross, bool keepFrames)
{
    const auto bins = static_cast<std::size_t> (topBin + 1);
    std::vector<std::complex<double>> scratchAmp, scratchDi;
    if (! keep)
    {
        scratchAmp.resize (bins);
        scratchDi.resize (bins);
    }
    for (std::size_t f = 0; f < frames && ! stopRequested (stop); ++f)
    {
        // An inactive frame costs no transform even when nothing is kept.
        if (! active[f])
            continue;
        const std::complex<double>* a = nullptr;
        const std::complex<double>* d = nullptr;
        if (keep)
        {
            a = keptAmp.data() + f * bins;
            d = keptDi.data() + f * bins;
        }
        else
        {
            transformFrame (f, scratchAmp.data(), scratchDi.data());
            a = scratchAmp.data();
            d = scratchDi.data();
        }
        for (std::size_t k = 1; k < bins; ++k)
        {
            const double ar = a[k].real(), ai = a[k].imag(), dr = d[k].real(), dim = d[k].imag();
            autoDi[k] += dr * dr + dim * dim;
            autoAmp[k] += ar * ar + ai * ai;
            cross[k] += std::complex<double> (ar * dr + ai * dim, ai * dr - ar * dim);
        }
    }
    // The held transforms are released once summed; a later call transforms again.
    if (! keepFrames)
        release();
}

// Results are frame-major: the value for frameList[i] at bins[j] sits at index i x bins.size() +
// j. A frame out of range, or a stop, returns an empty vector rather than a partial one. A bin
// outside 1..topBin yields 0.
std::vector<std::complex<double>> FramePairs::crossAt (const std::vector<std::size_t>& frameList, const std::vector<int>& bins)
{
    const auto held = static_cast<std::size_t> (topBin + 1);
    std::vector<std::complex<double>> out;
    out.reserve (frameList.size() * bins.size());
    std::vector<std::complex<double>> scratchAmp, scratchDi;
    if (! keep)
    {
        scratchAmp.resize (held);
        scratchDi.resize (held);
    }
    for (const std::size_t f : frameList)
    {
        if (f >= frames || stopRequested (stop))
            return {};
        const std::complex<double>* a = nullptr;
        const std::complex<double>* d = nullptr;
        if (keep)
        {
            a = keptAmp.data() + f * held;
            d = keptDi.data() + f * held;
        }
        else
        {
            transformFrame (f, scratchAmp.data(), scratchDi.data());
            a = scratchAmp.data();
            d = scratchDi.data();
        }
        for (const int k : bins)
        {
            const bool inside = k >= 1 && static_cast<std::size_t> (k) < held;
            out.push_back (inside ? a[k] * std::conj (d[k]) : std::complex<double> {});
        }
    }
    return out;
}

// Only the kept spectra go; the energies stay readable.
void FramePairs::release()
{
    keptAmp = {};
    keptDi = {};
    keep = false;
}
} // namespace colvane
