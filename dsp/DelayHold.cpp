#include "DelayHold.h"

#include "Fft.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace colvane
{
namespace
{
using cd = std::complex<double>;

// The frames whose spans touch this one's from outside: a frame shares half its samples
// with the next, none with the one after.
bool neighbours (std::size_t a, std::size_t b)
{
    const std::size_t gap = a > b ? a - b : b - a;
    return gap == 2 || gap == 3;
}

// e^{i 2 pi turns}, the whole turns dropped first so that large arguments keep their
// fraction exact.
cd turn (double turns) { return std::polar (1.0, 2.0 * std::numbers::pi * (turns - std::floor (turns))); }

// A frame's correlation with its reference at every extra delay of the grid at once:
//   v(t) = Re sum_j a_j e^{i 2 pi phi (j0 + j) (t - S)},  t = 0 .. 2S,
// with j the bin less the lowest bin j0, phi the turns one bin makes per step and S the
// steps either side. Bluestein's identity j t = (j^2 + t^2 - (t - j)^2) / 2 makes the sum
// over j a convolution with a chirp, done by one transform pair of a power-of-two size:
//   u_j = a_j e^{-i 2 pi phi (j0 + j) S} e^{i pi phi j^2},  c_m = e^{-i pi phi m^2},
//   v(t) = Re e^{i 2 pi phi j0 t} e^{i pi phi t^2} (u * c)(t).
class DelayGrid
{
public:
    DelayGrid (int lowBin, int binCount, int stepsEachSide, double turnsPerBinStep)
        : j0 (lowBin), count (binCount), steps (stepsEachSide), phi (turnsPerBinStep),
          fft (transformSize (binCount + 2 * stepsEachSide)), chirp (static_cast<std::size_t> (fft.size)),
          scratch (static_cast<std::size_t> (fft.size)), into (static_cast<std::size_t> (binCount)),
          out (static_cast<std::size_t> (2 * stepsEachSide + 1))
    {
        const int n = fft.size, t = 2 * steps + 1;
        for (int m = 0; m < t; ++m)
            chirp[static_cast<std::size_t> (m)] = turn (-0.5 * phi * static_cast<double> (m) * m);
        for (int m = 1; m < count; ++m)
            chirp[static_cast<std::size_t> (n - m)] = turn (-0.5 * phi * static_cast<double> (m) * m);
        fft.forward (chirp.data());
        for (int j = 0; j < count; ++j)
            into[static_cast<std::size_t> (j)] = turn (0.5 * phi * static_cast<double> (j) * j
                                                       - phi * static_cast<double> (j0 + j) * steps);
        for (int s = 0; s < t; ++s)
            out[static_cast<std::size_t> (s)] = turn (phi * static_cast<double> (j0) * s + 0.5 * phi * static_cast<double> (s) * s)
                                                / static_cast<double> (n);
    }

    // a: count values, by bin from the lowest; values: 2 S + 1 correlations, the grid's
    // delays in ascending order.
    void correlate (const cd* a, double* values)
    {
        std::fill (scratch.begin(), scratch.end(), cd {});
        for (int j = 0; j < count; ++j)
            scratch[static_cast<std::size_t> (j)] = a[j] * into[static_cast<std::size_t> (j)];
        fft.forward (scratch.data());
        for (std::size_t k = 0; k < scratch.size(); ++k)
            scratch[k] *= chirp[k];
        fft.inverse (scratch.data());
        for (std::size_t s = 0; s < out.size(); ++s)
            values[s] = (scratch[s] * out[s]).real();
    }

private:
    static int transformSize (int atLeast)
    {
        int n = 1;
        while (n < atLeast)
            n *= 2;
        return n;
    }

    int j0, count, steps;
    double phi;
    Fft fft;
    std::vector<cd> chirp, scratch, into, out;
};
} // namespace

double delayHold (const std::vector<std::size_t>& frames, const std::vector<int>& bins, double binHz,
                  const std::vector<cd>& cross, const AnalysisStop* stop)
{
    const std::size_t nf = frames.size(), nb = bins.size();
    if (nf == 0 || nb == 0 || cross.size() != nf * nb || ! (binHz > 0.0) || ! std::isfinite (binHz)
        || bins.front() < 0 || ! std::is_sorted (bins.begin(), bins.end()))
        return -1.0;

    // The bins laid out from the lowest, the ones not selected left at zero.
    const int low = bins.front(), span = bins.back() - low + 1;
    const int steps = static_cast<int> (std::lround (kHoldWindowMs / kHoldStepMs));
    DelayGrid grid (low, span, steps, binHz * kHoldStepMs / 1000.0);
    std::vector<cd> unitRef (nb), laid (static_cast<std::size_t> (span));
    std::vector<double> values (static_cast<std::size_t> (2 * steps + 1));

    double reached = 0.0, best = 0.0;
    bool any = false;
    for (std::size_t i = 0; i < nf; ++i)
    {
        if (stopRequested (stop))
            return -1.0;
        std::fill (unitRef.begin(), unitRef.end(), cd {});
        bool hasNeighbour = false;
        for (std::size_t j = 0; j < nf; ++j)
        {
            if (! neighbours (frames[i], frames[j]))
                continue;
            hasNeighbour = true;
            for (std::size_t b = 0; b < nb; ++b)
                unitRef[b] += cross[j * nb + b];
        }
        if (! hasNeighbour)
            continue;
        std::fill (laid.begin(), laid.end(), cd {});
        for (std::size_t b = 0; b < nb; ++b)
        {
            const double m = std::abs (unitRef[b]);
            laid[static_cast<std::size_t> (bins[b] - low)] +=
                m > 0.0 && std::isfinite (m) ? cross[i * nb + b] * std::conj (unitRef[b]) / m : cd {};
        }
        grid.correlate (laid.data(), values.data());

        // Either polarity: a flip is not a delay of its own.
        double top = 0.0;
        for (const double v : values)
            top = std::max (top, std::abs (v));
        const double atZero = std::abs (values[static_cast<std::size_t> (steps)]);
        if (! std::isfinite (top) || ! std::isfinite (atZero))
            continue;
        reached += atZero;
        best += top;
        any = true;
    }
    if (! any || ! (best > 0.0))
        return -1.0;
    return std::clamp (reached / best, 0.0, 1.0);
}
} // namespace colvane
