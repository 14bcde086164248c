#include "SmallFft.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace colvane
{
void SmallFft::init (int n)
{
    size = n;
    const int m = n / 2;
    int bits = 0;
    while ((1 << bits) < m)
        ++bits;

    bitReverse.assign (std::size_t (m), 0);
    for (int j = 0; j < m; ++j)
    {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((j >> b) & 1) << (bits - 1 - b);
        bitReverse[std::size_t (j)] = r;
    }

    twiddleRe.assign (std::size_t (std::max (m - 1, 0)), 0.0f);
    twiddleIm.assign (twiddleRe.size(), 0.0f);
    for (int h = 1; h < m; h *= 2)
        for (int j = 0; j < h; ++j)
        {
            const double a = -std::numbers::pi * j / h;
            twiddleRe[std::size_t (h - 1 + j)] = float (std::cos (a));
            twiddleIm[std::size_t (h - 1 + j)] = float (std::sin (a));
        }

    untangleRe.assign (std::size_t (m), 0.0f);
    untangleIm.assign (std::size_t (m), 0.0f);
    for (int k = 0; k < m; ++k)
    {
        const double a = -2.0 * std::numbers::pi * k / n;
        untangleRe[std::size_t (k)] = float (std::cos (a));
        untangleIm[std::size_t (k)] = float (std::sin (a));
    }
}

void SmallFft::complexForward (float* re, float* im) const noexcept
{
    const int m = size / 2;
    for (int j = 0; j < m; ++j)
    {
        const int r = bitReverse[std::size_t (j)];
        if (j < r)
        {
            std::swap (re[j], re[r]);
            std::swap (im[j], im[r]);
        }
    }

    // The first two stages together: twiddles are 1 and -i only.
    if (m >= 4)
    {
        for (int s = 0; s < m; s += 4)
        {
            const float ar = re[s] + re[s + 1], ai = im[s] + im[s + 1];
            const float br = re[s] - re[s + 1], bi = im[s] - im[s + 1];
            const float cr = re[s + 2] + re[s + 3], ci = im[s + 2] + im[s + 3];
            const float dr = re[s + 2] - re[s + 3], di = im[s + 2] - im[s + 3];
            re[s] = ar + cr;     im[s] = ai + ci;
            re[s + 2] = ar - cr; im[s + 2] = ai - ci;
            // (dr + i di) x (-i) = di - i dr
            re[s + 1] = br + di; im[s + 1] = bi - dr;
            re[s + 3] = br - di; im[s + 3] = bi + dr;
        }
    }
    else if (m == 2)
    {
        const float ar = re[0] + re[1], ai = im[0] + im[1];
        re[1] = re[0] - re[1]; im[1] = im[0] - im[1];
        re[0] = ar; im[0] = ai;
        return;
    }

    for (int h = 4; h < m; h *= 2)
    {
        const float* __restrict wr = twiddleRe.data() + (h - 1);
        const float* __restrict wi = twiddleIm.data() + (h - 1);
        for (int s = 0; s < m; s += 2 * h)
        {
            float* __restrict ar = re + s;
            float* __restrict ai = im + s;
            float* __restrict br = re + s + h;
            float* __restrict bi = im + s + h;
            for (int j = 0; j < h; ++j)
            {
                const float tr = wr[j] * br[j] - wi[j] * bi[j];
                const float ti = wr[j] * bi[j] + wi[j] * br[j];
                br[j] = ar[j] - tr;
                bi[j] = ai[j] - ti;
                ar[j] = ar[j] + tr;
                ai[j] = ai[j] + ti;
            }
        }
    }
}

// With z[t] = x[2t] + i x[2t+1] and Z its transform (M = n/2 points), the even and odd
// halves' spectra are E = (Z[k] + conj Z[M-k]) / 2 and O = (Z[k] - conj Z[M-k]) / 2i, and
// X[k] = E[k] + W^k O[k] with W = e^{-i 2 pi / n}.
void SmallFft::forward (const float* x, float* re, float* im) const noexcept
{
    const int m = size / 2;
    for (int t = 0; t < m; ++t)
    {
        re[t] = x[2 * t];
        im[t] = x[2 * t + 1];
    }
    complexForward (re, im);

    const float z0r = re[0], z0i = im[0];
    // Pairs (k, M-k) are untangled together so the pass stays in place.
    for (int k = 1; k <= m / 2; ++k)
    {
        const int q = m - k;
        const float zkr = re[k], zki = im[k], zqr = re[q], zqi = im[q];

        // bin k
        float er = 0.5f * (zkr + zqr), ei = 0.5f * (zki - zqi);
        float orr = 0.5f * (zki + zqi), oi = -0.5f * (zkr - zqr);
        float wr = untangleRe[std::size_t (k)], wi = untangleIm[std::size_t (k)];
        re[k] = er + (wr * orr - wi * oi);
        im[k] = ei + (wr * oi + wi * orr);

        if (q != k)
        {
            // bin M-k: the same halves, conjugated
            er = 0.5f * (zqr + zkr); ei = 0.5f * (zqi - zki);
            orr = 0.5f * (zqi + zki); oi = -0.5f * (zqr - zkr);
            wr = untangleRe[std::size_t (q)]; wi = untangleIm[std::size_t (q)];
            re[q] = er + (wr * orr - wi * oi);
            im[q] = ei + (wr * oi + wi * orr);
        }
    }
    re[0] = z0r + z0i; // DC
    im[0] = z0r - z0i; // Nyquist
}

// The reverse: 2 Z[k] = (X[k] + conj X[M-k]) + i W^-k (X[k] - conj X[M-k]); an unscaled
// M-point inverse of 2 Z gives n x in the even/odd interleave.
void SmallFft::inverse (float* re, float* im, float* x) const noexcept
{
    const int m = size / 2;
    const float dc = re[0], ny = im[0];
    for (int k = 1; k <= m / 2; ++k)
    {
        const int q = m - k;
        const float xkr = re[k], xki = im[k], xqr = re[q], xqi = im[q];

        // bin k: s = X[k] + conj X[q], d = X[k] - conj X[q], Z = s + i W^-k d
        float sr = xkr + xqr, si = xki - xqi;
        float dr = xkr - xqr, di = xki + xqi;
        float wr = untangleRe[std::size_t (k)], wi = -untangleIm[std::size_t (k)];
        float pr = wr * dr - wi * di, pi = wr * di + wi * dr;
        re[k] = sr - pi;
        im[k] = si + pr;

        if (q != k)
        {
            sr = xqr + xkr; si = xqi - xki;
            dr = xqr - xkr; di = xqi + xki;
            wr = untangleRe[std::size_t (q)]; wi = -untangleIm[std::size_t (q)];
            pr = wr * dr - wi * di; pi = wr * di + wi * dr;
            re[q] = sr - pi;
            im[q] = si + pr;
        }
    }
    // bin 0: s = dc + ny, d = dc - ny, W^0 = 1
    re[0] = dc + ny;
    im[0] = dc - ny;

    complexForward (im, re); // swapped arrays: the inverse kernel
    for (int t = 0; t < m; ++t)
    {
        x[2 * t] = re[t];
        x[2 * t + 1] = im[t];
    }
}
} // namespace colvane
