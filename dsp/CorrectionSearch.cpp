/*
 * Finds the correction that most raises the in-phase cross term of DI and amp over a set of bins.
 * Each candidate all-pass is folded into the cross spectrum once, then a block-wise sweep scores
 * every candidate at every grid delay with recursively stepped phasors. chooseNearBest breaks
 * near-ties by closeness to a preferred delay, and a compass search refines that winner with the
 * exact response. searchCorrection builds the request from the settings and the mids finding, or
 * hands over to the Fine path, then measures the result's score and confidence.
 */
#include "CorrectionSearch.h"

#include "CorrectionResponse.h"
#include "FineCorrection.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace colvane
{
namespace
{
using cd = std::complex<double>;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Also the refinement's first advance step, so the refinement starts at the grid's own resolution.
constexpr double kGridStepMs = 0.02;
constexpr double kRotationCost = 0.4;      // ms a rotation must win by to be preferred
constexpr double kNearBest = 0.0117;       // share of the mean power within which scores tie
constexpr int kResyncSteps = 128;          // recursion steps between exact phasors
constexpr std::size_t kStepBlock = 8;      // delays scored per pass over the candidates
constexpr std::size_t kBinChunk = 128;     // bins per pass, so a block of phasors stays in L1

// Upper end of the rotation frequency range, held at 30 Hz or more: a limit of 150 gives 150,
// while 10 or NaN gives 30.
double rotationTop (double rotationLimit)
{
    return std::isfinite (rotationLimit) ? std::max (30.0, rotationLimit) : 30.0;
}

// The exact response of a correction that is not fine, applied to the bins' cross
// spectrum: the score the refinement climbs.
struct ExactScorer
{
    const BinSet& bins;
    double sampleRate;
    std::vector<cd> z1;   // e^{-i 2 pi f / fs} per bin

    // z1 depends only on the bin and the rate, so it is computed once and reused across the
    // refinement's many calls.
    ExactScorer (const BinSet& b, double fs) : bins (b), sampleRate (fs), z1 (b.size())
    {
        for (std::size_t j = 0; j < b.size(); ++j)
            z1[j] = std::polar (1.0, -kTwoPi * b.hz[j] / fs);
    }

    // Uses the same H as correctionResponse for a correction that is not fine, summed as Re(H x
    // cross) over the bins; a higher sum means the corrected amp adds more in phase with the DI.
    double operator() (double advanceMs, bool invert, bool rotation, double f, double q) const
    {
        const double sign = invert ? -1.0 : 1.0;
        AllpassCoefficients k;
        if (rotation)
            k = allpassCoefficients (f, q, sampleRate);
        double s = 0.0;
        for (std::size_t j = 0; j < bins.size(); ++j)
        {
            cd h = sign * std::polar (1.0, kTwoPi * bins.hz[j] * advanceMs / 1000.0);
            if (rotation)
            {
                const cd z2 = z1[j] * z1[j];
                h *= (k.b0 + k.b1 * z1[j] + k.b2 * z2) / (1.0 + k.a1 * z1[j] + k.a2 * z2);
            }
            s += (h * bins.cross[j]).real();
        }
        return s;
    }
};

constexpr std::size_t B = kStepBlock;

// sums[b] += Re(E_j,b x R_j) for bins j0..j1-1, in bin order for every delay b. The
// phasors hold, per bin, B real parts then B imaginary parts. Vectorised across the
// delays, so each delay's sum keeps the plain left-to-right order and rounding.
void accumulateBlock (const double* phasors, const double* re, const double* im, std::size_t j0, std::size_t j1,
                      double* sums)
{
#if defined(__SSE2__)
    static_assert (B == 8);
    // The sums are loaded rather than zeroed, so consecutive bin chunks keep adding to the same
    // totals.
    __m128d a0 = _mm_loadu_pd (sums), a1 = _mm_loadu_pd (sums + 2);
    __m128d a2 = _mm_loadu_pd (sums + 4), a3 = _mm_loadu_pd (sums + 6);
    for (std::size_t j = j0; j < j1; ++j)
    {
        const __m128d xr = _mm_set1_pd (re[j]), xi = _mm_set1_pd (im[j]);
        const double* e = phasors + j * 2 * B;
        // Re(E x R) = Re(E) Re(R) - Im(E) Im(R), two delays per register.
        a0 = _mm_add_pd (a0, _mm_sub_pd (_mm_mul_pd (_mm_loadu_pd (e), xr), _mm_mul_pd (_mm_loadu_pd (e + B), xi)));
        a1 = _mm_add_pd (a1, _mm_sub_pd (_mm_mul_pd (_mm_loadu_pd (e + 2), xr), _mm_mul_pd (_mm_loadu_pd (e + B + 2), xi)));
        a2 = _mm_add_pd (a2, _mm_sub_pd (_mm_mul_pd (_mm_loadu_pd (e + 4), xr), _mm_mul_pd (_mm_loadu_pd (e + B + 4), xi)));
        a3 = _mm_add_pd (a3, _mm_sub_pd (_mm_mul_pd (_mm_loadu_pd (e + 6), xr), _mm_mul_pd (_mm_loadu_pd (e + B + 6), xi)));
    }
    _mm_storeu_pd (sums, a0);
    _mm_storeu_pd (sums + 2, a1);
    _mm_storeu_pd (sums + 4, a2);
    _mm_storeu_pd (sums + 6, a3);
#else
    std::array<double, B> acc;
    std::copy_n (sums, B, acc.begin());
    for (std::size_t j = j0; j < j1; ++j)
    {
        const double xr = re[j], xi = im[j];
        const double* e = phasors + j * 2 * B;
        for (std::size_t b = 0; b < B; ++b)
            acc[b] += e[b] * xr - e[B + b] * xi;
    }
    std::copy_n (acc.begin(), B, sums);
#endif
}

// The sweep: every candidate's score at every delay of the grid, keeping each
// candidate's best. The per-bin products are stored as separate real and imaginary
// arrays and a block of delays is scored per pass, each delay's sum still running over
// the bins in order, so the inner loop vectorises across delays without reassociating.
std::vector<Best> sweep (const BinSet& bins, const std::vector<Correction>& candidates,
                         const std::vector<double>& taus, double sampleRate, bool allowPolarity,
                         const AnalysisStop* stop)
{
    const std::size_t nBins = bins.size(), nCand = candidates.size(), nSteps = taus.size();
    std::vector<Best> bests (nCand);
    // With no bins or no delays, every candidate keeps the default Best with score -1e300.
    if (nBins == 0 || nSteps == 0)
        return bests;

    // Each candidate's all-pass is folded into the cross spectrum here once, so during the sweep
    // only the delay phasor changes from step to step.
    std::vector<double> rRe (nCand * nBins), rIm (nCand * nBins);
    for (std::size_t c = 0; c < nCand && ! stopRequested (stop); ++c)
    {
        const Correction& cand = candidates[c];
        const AllpassCoefficients k = cand.rotation ? allpassCoefficients (cand.rotFreq, cand.rotQ, sampleRate)
                                                    : AllpassCoefficients {};
        for (std::size_t j = 0; j < nBins; ++j)
        {
            cd r = bins.cross[j];
            if (cand.rotation)
            {
                const cd z1 = std::polar (1.0, -kTwoPi * bins.hz[j] / sampleRate);
                const cd z2 = z1 * z1;
                r *= (k.b0 + k.b1 * z1 + k.b2 * z2) / (1.0 + k.a1 * z1 + k.a2 * z2);
            }
            rRe[c * nBins + j] = r.real();
            rIm[c * nBins + j] = r.imag();
        }
    }

    // e starts at the first delay and g is one 0.02 ms step. Multiplying e by g at each step walks
    // the grid, which matches taus as sweepDelays builds them.
    std::vector<double> eRe (nBins), eIm (nBins), gRe (nBins), gIm (nBins);
    for (std::size_t j = 0; j < nBins; ++j)
    {
        const cd e = std::polar (1.0, kTwoPi * bins.hz[j] * taus.front() / 1000.0);
        const cd g = std::polar (1.0, kTwoPi * bins.hz[j] * kGridStepMs / 1000.0);
        eRe[j] = e.real();
        eIm[j] = e.imag();
        gRe[j] = g.real();
        gIm[j] = g.imag();
    }

    std::vector<double> phasors (nBins * 2 * B);   // per bin: B real parts, then B imaginary parts
    std::vector<double> sums (nCand * B);

    for (std::size_t s0 = 0; s0 < nSteps && ! stopRequested (stop); s0 += B)
    {
        const std::size_t count = std::min (B, nSteps - s0);
        // Zeroing leaves the unused lanes of a last, partial block at zero, and their sums are
        // never read.
        std::fill (phasors.begin(), phasors.end(), 0.0);
        for (std::size_t b = 0; b < count; ++b)
        {
            const std::size_t s = s0 + b;
            // At steps 127, 255 and so on, the phasor is recomputed from taus[s] and the recursion
            // carries on from there.
            if (s % kResyncSteps == kResyncSteps - 1)
            {
                // Bounds the error the recursion accumulates.
                for (std::size_t j = 0; j < nBins; ++j)
                {
                    const cd e = std::polar (1.0, kTwoPi * bins.hz[j] * taus[s] / 1000.0);
                    eRe[j] = e.real();
                    eIm[j] = e.imag();
                }
            }
            for (std::size_t j = 0; j < nBins; ++j)
            {
                // The phasor is stored before it is advanced, so lane b holds the delay taus[s0 +
                // b].
                phasors[j * 2 * B + b] = eRe[j];
                phasors[j * 2 * B + B + b] = eIm[j];
            }
            for (std::size_t j = 0; j < nBins; ++j)
            {
                const double re = eRe[j] * gRe[j] - eIm[j] * gIm[j];
                const double im = eRe[j] * gIm[j] + eIm[j] * gRe[j];
                eRe[j] = re;
                eIm[j] = im;
            }
        }

        std::fill (sums.begin(), sums.end(), 0.0);
        // Bins run in the outer loop, so one chunk of phasors (128 bins x 16 doubles = 16 KB) is
        // reused for every candidate before the next chunk.
        for (std::size_t j0 = 0; j0 < nBins; j0 += kBinChunk)
        {
            const std::size_t j1 = std::min (nBins, j0 + kBinChunk);
            for (std::size_t c = 0; c < nCand; ++c)
                accumulateBlock (phasors.data(), rRe.data() + c * nBins, rIm.data() + c * nBins, j0, j1,
                                 sums.data() + c * B);
        }

        for (std::size_t c = 0; c < nCand; ++c)
        {
            Best& best = bests[c];
            for (std::size_t b = 0; b < count; ++b)
            {
                const double score = sums[c * B + b];
                const double tau = taus[s0 + b];
                // The strict comparisons keep the earliest delay on ties. Inverting the amp
                // negates the cross term, so -score is the inverted correction's score at the same
                // delay.
                if (score > best.score)
                    best = { score, tau, false };
                if (allowPolarity && -score > best.score)
                    best = { -score, tau, true };
            }
        }
    }
    return bests;
}
} // namespace

RotGrid::RotGrid (double rotationLimit, bool enabled)
{
    // The default Correction is the identity and always sits at index 0, so a disabled grid has
    // exactly one candidate.
    candidates.emplace_back();
    if (! enabled)
        return;
    constexpr double qs[] = { 0.35, 0.5, 0.7, 1.0, 1.4, 2.0, 3.0 };
    const double top = rotationTop (rotationLimit);
    // f runs from 20 Hz at i = 0 to top at i = 25. With top at 150, each step multiplies f by
    // 7.5^(1/25), about 1.084, giving 26 x 7 = 182 rotations after the identity.
    for (int i = 0; i <= 25; ++i)
    {
        const double f = 20.0 * std::pow (top / 20.0, i / 25.0);
        for (const double q : qs)
        {
            Correction c;
            c.rotation = true;
            c.rotFreq = f;
            c.rotQ = q;
            candidates.push_back (c);
        }
    }
}

std::vector<double> sweepDelays (double lo, double hi)
{
    std::vector<double> taus;
    // A non-finite bound gives no delays, and so does a lo above hi.
    if (! std::isfinite (lo) || ! std::isfinite (hi))
        return taus;
    // From -1 to 1 ms this gives 101 delays; the 1e-9 slack keeps hi from being lost to rounding
    // in the repeated additions.
    for (double tau = lo; tau <= hi + 1e-9; tau += kGridStepMs)
        taus.push_back (tau);
    return taus;
}

std::size_t chooseNearBest (const std::vector<Correction>& candidates, const std::vector<Best>& bests,
                            double preferredMs, double tolerance)
{
    const std::size_t n = std::min (candidates.size(), bests.size());
    double top = -1e300;
    for (std::size_t c = 0; c < n; ++c)
        top = std::max (top, bests[c].score);

    std::size_t chosen = 0;
    bool any = false;
    double chosenCost = 0.0;
    for (std::size_t c = 0; c < n; ++c)
    {
        // The test is written as a negated >= so that a NaN score is skipped as well.
        if (! (bests[c].score >= top - tolerance))
            continue;
        // For example, an identity 1.0 ms from the preferred delay costs 1.0 and a rotation 0.7 ms
        // away costs 1.1, so the identity is chosen.
        const double cost = std::abs (bests[c].delayMs - preferredMs) + (candidates[c].rotation ? kRotationCost : 0.0);
        if (! any || cost < chosenCost)
        {
            chosen = c;
            chosenCost = cost;
            any = true;
        }
    }
    return chosen;
}

SearchWinner searchEnergy (const BinSet& bins, const SearchRequest& rq, const AnalysisStop* stop)
{
    SearchWinner out;
    // A bad rate falls back to 48 kHz and bad bounds to 0 ms; a hi below lo collapses the range to
    // the single delay lo.
    const double fs = (std::isfinite (rq.sampleRate) && rq.sampleRate > 0.0) ? rq.sampleRate : 48000.0;
    double lo = std::isfinite (rq.lo) ? rq.lo : 0.0;
    double hi = std::isfinite (rq.hi) ? rq.hi : 0.0;
    if (hi < lo)
        hi = lo;
    // An empty bin set returns the default Correction with score 0, and so does a stop after the
    // sweep.
    if (bins.empty())
        return out;

    const RotGrid grid (rq.rotationLimit, rq.allowRotation);
    const std::vector<double> taus = sweepDelays (lo, hi);

    const std::vector<Best> bests = sweep (bins, grid.candidates, taus, fs, rq.allowPolarity, stop);
    if (stopRequested (stop))
        return out;
    const double preferred = std::isfinite (rq.preferredMs) ? rq.preferredMs : 0.0;
    // The tie tolerance scales with the mean of DI and amp power: with pd = pa = 100 it is 1.17.
    const std::size_t ci = chooseNearBest (grid.candidates, bests, preferred, kNearBest * (rq.pd + rq.pa) / 2.0);

    Correction w = grid.candidates[ci];
    const bool rot = w.rotation;
    const double fTop = rotationTop (rq.rotationLimit);
    // The advance stays within the delay range. Rotation frequency and Q are held to 20 Hz..fTop
    // and 0.3..4; without rotation they pass through untouched, since the scorer ignores them.
    const auto clampA = [&] (double v) { return std::clamp (v, lo, hi); };
    const auto clampF = [&] (double v) { return rot ? std::clamp (v, 20.0, fTop) : v; };
    const auto clampQ = [&] (double v) { return rot ? std::clamp (v, 0.3, 4.0) : v; };

    const ExactScorer score (bins, fs);
    double a = bests[ci].delayMs, f = w.rotFreq, q = w.rotQ;
    const bool invert = bests[ci].invert;
    // The refinement starts from the exact score at the grid winner and keeps only moves that beat
    // it, so it never ends below that point's score.
    double best = score (a, invert, rot, f, q);
    // The starting steps are one grid step of advance, and a factor of e^0.12 (about 1.13) for
    // frequency and Q.
    double da = kGridStepMs, lf = 0.12, lq = 0.12;
    for (int pass = 0; pass < 60 && ! stopRequested (stop); ++pass)
    {
        bool improved = false;
        const auto attempt = [&] (double ta, double tf, double tq)
        {
            const double s = score (ta, invert, rot, tf, tq);
            // The relative margin rejects gains at rounding level, so a flat score cannot keep a
            // pass counted as improved.
            if (s > best + 1e-12 * std::abs (best))
            {
                a = ta;
                f = tf;
                q = tq;
                best = s;
                improved = true;
            }
        };
        // Each accepted move updates a, f and q at once, so the later attempts in the same pass
        // start from it.
        for (const double dir : { -1.0, 1.0 })
        {
            attempt (clampA (a + dir * da), clampF (f), clampQ (q));
            if (rot)
            {
                attempt (clampA (a), clampF (f * std::exp (dir * lf)), clampQ (q));
                attempt (clampA (a), clampF (f), clampQ (q * std::exp (dir * lq)));
            }
        }
        if (! improved)
        {
            da *= 0.5;
            lf *= 0.5;
            lq *= 0.5;
            // 0.02 ms halved eleven times is about 9.8e-6 ms, so eleven unproductive passes end
            // the search, well inside the cap of 60.
            if (da < 1e-5)
                break;
        }
    }

    w.advance = a;
    w.invert = invert;
    w.rotFreq = f;
    w.rotQ = q;
    out.correction = w;
    out.score = best;
    return out;
}

double searchReachMs (const AnalysisSettings& settings)
{
    // A non-finite limit allows no advance, so the range becomes 0..0 ms.
    return std::isfinite (settings.maxAdvanceMs) ? std::clamp (settings.maxAdvanceMs, 0.0, 20.0) : 0.0;
}

SearchOutcome searchCorrection (const LearnFrontEnd& front, const AnalysisSettings& settings,
                                bool midKnown, double midDelayMs, const AnalysisStop* stop)
{
    SearchOutcome out;
    const Spectra& sp = front.spectra;
    const BinSet& useful = front.useful;

    // pd and pa feed both the near-best tolerance and the final confidence.
    for (const int k : useful.bin)
    {
        out.pd += sp.autoDi[static_cast<std::size_t> (k)];
        out.pa += sp.autoAmp[static_cast<std::size_t> (k)];
    }

    // A mode from outside the list (a damaged request) is read as the nearest one.
    const auto mode = static_cast<CorrectionMode> (std::clamp (static_cast<int> (settings.corrMode), 0, 3));
    if (mode == CorrectionMode::fine)
    {
        FinePath fine = runFinePath (front, settings, stop);
        out.best = std::move (fine.correction);
        out.response = std::move (fine.response);
        out.longGain = fine.longGain;
    }
    else
    {
        const double range = searchReachMs (settings);
        const bool midUsable = midKnown && std::isfinite (midDelayMs);
        SearchRequest rq;
        rq.lo = -range;
        rq.hi = range;
        if (mode == CorrectionMode::rotation && midUsable)
        {
            // A non-finite or negative window takes the default settings' value.
            const double window = (std::isfinite (settings.midWindowMs) && settings.midWindowMs >= 0.0)
                                      ? settings.midWindowMs : AnalysisSettings {}.midWindowMs;
            // The window around the mid delay is intersected with the reach. With a reach of 5, a
            // mid of 8 and a window of 1 this gives 7..5, which is empty, so both ends become 5.
            rq.lo = std::max (midDelayMs - window, -range);
            rq.hi = std::min (midDelayMs + window, range);
            if (rq.lo > rq.hi)
                rq.lo = rq.hi = std::clamp (midDelayMs, -range, range);
        }
        rq.preferredMs = midUsable ? midDelayMs : 0.0;
        rq.sampleRate = sp.sampleRate;
        rq.allowPolarity = mode == CorrectionMode::polarity || mode == CorrectionMode::rotation;
        rq.allowRotation = mode == CorrectionMode::rotation;
        rq.rotationLimit = settings.rotationLimit;
        rq.pd = out.pd;
        rq.pa = out.pa;
        out.best = searchEnergy (useful, rq, stop).correction;
        out.response = correctionResponse (out.best, sp.sampleRate, sp.fftSize, sp.topBin);
    }

    for (std::size_t j = 0; j < useful.size(); ++j)
    {
        const auto k = static_cast<std::size_t> (useful.bin[j]);
        // Useful bins beyond the response are skipped rather than read out of range.
        if (k < out.response.size())
            out.score += (out.response[k] * useful.cross[j]).real();
    }
    // rho is the normalised correlation of the corrected amp with the DI; a negative value gives 0
    // confidence and a value over 1 is held at 1.
    const double rho = out.score / std::sqrt (out.pd * out.pa + 1e-300);
    out.confidence = rho > 0.0 ? std::min (1.0, rho) : 0.0;
    return out;
}
} // namespace colvane
