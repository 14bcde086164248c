#include "Fft.h"

#include <cmath>
#include <numbers>

namespace colvane
{
namespace
{
bool isPowerOfTwo (int n) { return n > 0 && (n & (n - 1)) == 0; }

// cos and sin of 2 pi j / n for j in 0..n/4, folded into the first octant so that the
// quarter and eighth points come out exact and the rest as accurate as the library's
// sin and cos near zero.
void quarterPoint (int j, int n, double& c, double& s)
{
    const double twoPiOverN = 2.0 * std::numbers::pi / static_cast<double> (n);
    if (8 * j <= n)
    {
        c = std::cos (twoPiOverN * j);
        s = std::sin (twoPiOverN * j);
    }
    else
    {
        const int m = n / 4 - j;
        c = std::sin (twoPiOverN * m);
        s = std::cos (twoPiOverN * m);
    }
    if (j == 0) { c = 1.0; s = 0.0; }
    if (4 * j == n) { c = 0.0; s = 1.0; }
}
} // namespace

Fft::Fft (int n)
{
    if (! isPowerOfTwo (n))
        return;

    size = n;
    int bits = 0;
    while ((1 << bits) < n)
        ++bits;

    bitReverse.resize (static_cast<std::size_t> (n));
    for (int i = 0; i < n; ++i)
    {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((i >> b) & 1) << (bits - 1 - b);
        bitReverse[static_cast<std::size_t> (i)] = r;
    }

    twiddles.resize (static_cast<std::size_t> (n / 2));
    for (int j = 0; j < n / 2; ++j)
    {
        double c = 0.0, s = 0.0;
        if (4 * j <= n)
        {
            quarterPoint (j, n, c, s);
        }
        else
        {
            // cos(pi/2 + phi) = -sin(phi), sin(pi/2 + phi) = cos(phi).
            double c1 = 0.0, s1 = 0.0;
            quarterPoint (j - n / 4, n, c1, s1);
            c = -s1;
            s = c1;
        }
        twiddles[static_cast<std::size_t> (j)] = { c, -s };
    }

    for (int len = 8; len <= n; len *= 2)
    {
        const int half = len / 2, stride = n / len;
        for (int j = 0; j < half; ++j)
            stageTwiddles.push_back (twiddles[static_cast<std::size_t> (j * stride)]);
    }
}

void Fft::forward (std::complex<double>* x) const { transform<false> (x); }
void Fft::inverse (std::complex<double>* x) const { transform<true> (x); }

template <bool Inverse>
void Fft::transform (std::complex<double>* x) const
{
    const int n = size;
    if (n < 2)
        return;

    for (int i = 0; i < n; ++i)
    {
        const int r = bitReverse[static_cast<std::size_t> (i)];
        if (i < r)
            std::swap (x[i], x[r]);
    }

    // std::complex products carry NaN recovery calls that block vectorisation; the
    // butterflies below are written on the interleaved doubles instead.
    double* d = reinterpret_cast<double*> (x);

    // len 2 and 4: the twiddles are 1 and -i (+i inverse), so no products.
    for (int s = 0; s < n; s += 2)
    {
        double* a = d + 2 * s;
        const double ur = a[0], ui = a[1], vr = a[2], vi = a[3];
        a[0] = ur + vr; a[1] = ui + vi;
        a[2] = ur - vr; a[3] = ui - vi;
    }
    if (n >= 4)
    {
        for (int s = 0; s < n; s += 4)
        {
            double* a = d + 2 * s;
            {
                const double ur = a[0], ui = a[1], vr = a[4], vi = a[5];
                a[0] = ur + vr; a[1] = ui + vi;
                a[4] = ur - vr; a[5] = ui - vi;
            }
            {
                const double ur = a[2], ui = a[3];
                const double vr = Inverse ? -a[7] : a[7];
                const double vi = Inverse ? a[6] : -a[6];
                a[2] = ur + vr; a[3] = ui + vi;
                a[6] = ur - vr; a[7] = ui - vi;
            }
        }
    }

    const double* tw = reinterpret_cast<const double*> (stageTwiddles.data());
    for (int len = 8; len <= n; len *= 2)
    {
        const int half = len / 2;
        for (int s = 0; s < n; s += len)
        {
            double* __restrict a = d + 2 * s;
            double* __restrict b = a + 2 * half;
            for (int j = 0; j < half; ++j)
            {
                const double wr = tw[2 * j];
                const double wi = Inverse ? -tw[2 * j + 1] : tw[2 * j + 1];
                const double br = b[2 * j], bi = b[2 * j + 1];
                const double vr = br * wr - bi * wi;
                const double vi = br * wi + bi * wr;
                const double ur = a[2 * j], ui = a[2 * j + 1];
                a[2 * j] = ur + vr; a[2 * j + 1] = ui + vi;
                b[2 * j] = ur - vr; b[2 * j + 1] = ui - vi;
            }
        }
        tw += 2 * half;
    }
}
} // namespace colvane
