#include "DelayHold.h"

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
} // namespace

double delayHold (const std::vector<std::size_t>& frames, const std::vector<double>& hz,
                  const std::vector<cd>& cross, const AnalysisStop* stop)
{
    const std::size_t nf = frames.size(), nb = hz.size();
    if (nf == 0 || nb == 0 || cross.size() != nf * nb)
        return -1.0;

    const int steps = static_cast<int> (std::lround (kHoldWindowMs / kHoldStepMs));
    std::vector<cd> unitRef (nb), phasor (nb), step (nb), weighted (nb);
    for (std::size_t b = 0; b < nb; ++b)
        step[b] = std::polar (1.0, 2.0 * std::numbers::pi * hz[b] * kHoldStepMs / 1000.0);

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
        for (std::size_t b = 0; b < nb; ++b)
        {
            const double m = std::abs (unitRef[b]);
            weighted[b] = m > 0.0 && std::isfinite (m) ? cross[i * nb + b] * std::conj (unitRef[b]) / m : cd {};
        }

        // Correlation at every extra delay on the grid, the phasors carried by one product
        // per step and set exactly every 64 steps.
        double atZero = 0.0, top = 0.0;
        for (int s = -steps; s <= steps; ++s)
        {
            const double tau = s * kHoldStepMs;
            if ((s + steps) % 64 == 0)
                for (std::size_t b = 0; b < nb; ++b)
                    phasor[b] = std::polar (1.0, 2.0 * std::numbers::pi * hz[b] * tau / 1000.0);
            double v = 0.0;
            for (std::size_t b = 0; b < nb; ++b)
                v += (weighted[b] * phasor[b]).real();
            // Either polarity: a flip is not a delay of its own.
            v = std::abs (v);
            if (s == 0)
                atZero = v;
            top = std::max (top, v);
            for (std::size_t b = 0; b < nb; ++b)
                phasor[b] *= step[b];
        }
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
