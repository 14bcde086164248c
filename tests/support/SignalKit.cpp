/*
 * Builds test signals and measures them with plain double-precision loops and a radix-2 FFT of its
 * own. bandNoise and fractionalDelay both work in the frequency domain through referenceFft, on a
 * power-of-two size with shorter inputs zero-padded. bassPair first synthesises a DI by summing
 * decaying harmonic notes from one note list. It then derives the amp by evaluating that same list
 * at shifted times and adds separate noise to each track. Every random source is a std::mt19937
 * seeded from the caller's seed, so with the same standard library a seed always gives the same
 * signal.
 */
#include "SignalKit.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>
#include <random>

namespace colvane::test
{
namespace
{
// Smallest power of two not below n: 0 and 1 give 1, 5 gives 8, 48000 gives 65536.
std::size_t nextPowerOfTwo (std::size_t n)
{
    std::size_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}
} // namespace

// Iterative radix-2 Cooley-Tukey: a bit-reversal reordering, then log2(n) passes of butterflies
// over blocks that double in length. With sign -1, bin k holds the sum of x[i] e^(-2 pi i ik/n).
// An inverse pass with +1 returns the signal n times larger, and callers divide that out.
void referenceFft (std::vector<double>& re, std::vector<double>& im, int sign)
{
    const auto n = re.size();
    assert (im.size() == n && (n & (n - 1)) == 0);

    // j follows i in bit-reversed order: the inner loop clears j's leading set bits and sets the
    // first clear one, a reversed increment. For n = 8, i = 1 gives j = 4 and i = 3 gives j = 6;
    // swapping only when i < j exchanges each pair once.
    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        auto bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
        {
            std::swap (re[i], re[j]);
            std::swap (im[i], im[j]);
        }
    }

    // Each pass merges pairs of half-length transforms: b is a's partner len/2 further on, and t
    // is the old b rotated by e^(i angle k).
    for (std::size_t len = 2; len <= n; len <<= 1)
    {
        const double angle = sign * 2.0 * std::numbers::pi / static_cast<double> (len);
        for (std::size_t start = 0; start < n; start += len)
            for (std::size_t k = 0; k < len / 2; ++k)
            {
                // Twiddles computed directly rather than by recurrence, for accuracy.
                const double wr = std::cos (angle * static_cast<double> (k));
                const double wi = std::sin (angle * static_cast<double> (k));
                const auto a = start + k, b = a + len / 2;
                const double tr = re[b] * wr - im[b] * wi;
                const double ti = re[b] * wi + im[b] * wr;
                // b is written from the old a before a itself is updated; the other order would
                // use the new a.
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }
    }
}

std::vector<float> whiteNoise (std::size_t n, std::uint32_t seed, float amplitude)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> x (n);
    for (auto& v : x)
        v = dist (rng);
    return x;
}

std::vector<float> bandNoise (std::size_t n, double rate, double lowHz, double highHz,
                              std::uint32_t seed, float targetRms)
{
    // The transform size is at least 2 and a power of two: n = 48000 at 48 kHz gives 65536 bins
    // spaced 0.73 Hz apart.
    const auto size = nextPowerOfTwo (std::max<std::size_t> (n, 2));
    std::mt19937 rng (seed);
    std::normal_distribution<double> gauss;
    std::vector<double> re (size, 0.0), im (size, 0.0);
    // Only the positive bins 1 to size/2 - 1 whose frequency lies in [lowHz, highHz] get random
    // complex values; DC and Nyquist stay zero.
    for (std::size_t k = 1; k < size / 2; ++k)
    {
        const double f = static_cast<double> (k) * rate / static_cast<double> (size);
        if (f < lowHz || f > highHz)
            continue;
        re[k] = gauss (rng);
        im[k] = gauss (rng);
        // The mirrored bin is the conjugate, so the inverse transform is real and only re is read
        // back.
        re[size - k] = re[k];
        im[size - k] = -im[k];
    }
    referenceFft (re, im, +1);
    // Only the first n of size samples are kept. The RMS is measured after that cut, so the scaled
    // result meets targetRms up to float rounding. If no bin falls in the band, r is 0 and x stays
    // silent.
    std::vector<float> x (n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<float> (re[i]);
    const double r = rms (x);
    if (r > 0.0)
        for (auto& v : x)
            v = static_cast<float> (v * targetRms / r);
    return x;
}

std::vector<float> sine (std::size_t n, double rate, double freqHz, float amplitude, double phaseRad)
{
    std::vector<float> x (n);
    // Phase step in radians per sample.
    const double w = 2.0 * std::numbers::pi * freqHz / rate;
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<float> (amplitude * std::sin (w * static_cast<double> (i) + phaseRad));
    return x;
}

std::vector<float> impulse (std::size_t n, std::size_t position, float amplitude)
{
    std::vector<float> x (n, 0.0f);
    // A position at or beyond n gives all zeros.
    if (position < n)
        x[position] = amplitude;
    return x;
}

std::vector<float> bassNoise (std::size_t n, double rate, std::uint32_t seed)
{
    // The top edge falls below 4 kHz only at rates under about 8.9 kHz, e.g. 3600 Hz at 8 kHz,
    // which keeps it under Nyquist.
    return bandNoise (n, rate, 20.0, std::min (4000.0, 0.45 * rate), seed, 0.1f);
}

std::vector<float> lateBy (const std::vector<float>& x, std::size_t samples)
{
    std::vector<float> y (x.size(), 0.0f);
    // A shift of x.size() or more leaves all zeros.
    for (auto i = samples; i < x.size(); ++i)
        y[i] = x[i - samples];
    return y;
}

std::vector<float> unitAtCentre (int centre, float gain)
{
    // centre must be non-negative: centre 3 gives 7 taps with the gain at index 3.
    std::vector<float> taps (static_cast<std::size_t> (2 * centre + 1), 0.0f);
    taps[static_cast<std::size_t> (centre)] = gain;
    return taps;
}

std::vector<float> delayed (const std::vector<float>& x, double rate, double ms, bool invert)
{
    // Milliseconds to samples: 1.2 ms at 24 kHz is 28.8 samples.
    auto y = fractionalDelay (x, ms * rate / 1000.0);
    if (invert)
        for (auto& v : y)
            v = -v;
    return y;
}

std::vector<float> sum (const std::vector<float>& a, const std::vector<float>& b)
{
    // The result takes a's length, so b must be at least as long as a.
    std::vector<float> y (a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        y[i] = a[i] + b[i];
    return y;
}

std::vector<float> fractionalDelay (const std::vector<float>& x, double delaySamples)
{
    const auto n = x.size();
    if (n == 0)
        return {};
    // The delay wraps around size, not n, so the zero padding between n and size first takes what
    // moves past the end.
    const auto size = nextPowerOfTwo (n);
    // A non-power-of-two input is treated as one period of a longer silence-padded signal.
    std::vector<double> re (size, 0.0), im (size, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        re[i] = x[i];
    referenceFft (re, im, -1);
    for (std::size_t k = 0; k < size; ++k)
    {
        // Signed bin index so that the phase ramp is odd-symmetric and the result real.
        const double kk = k <= size / 2 ? static_cast<double> (k) : static_cast<double> (k) - static_cast<double> (size);
        // Rotating bin kk by e^(-2 pi i kk d / size) delays by d: d = 1 shifts every component one
        // sample later, and a negative d moves it earlier.
        double phase = -2.0 * std::numbers::pi * kk * delaySamples / static_cast<double> (size);
        if (k == size / 2)
        {
            // Nyquist bin: keep only the real part of the rotation.
            re[k] *= std::cos (phase);
            im[k] = 0.0;
            continue;
        }
        const double c = std::cos (phase), s = std::sin (phase);
        const double r = re[k] * c - im[k] * s;
        const double i = re[k] * s + im[k] * c;
        re[k] = r;
        im[k] = i;
    }
    referenceFft (re, im, +1);
    std::vector<float> y (n);
    for (std::size_t i = 0; i < n; ++i)
        y[i] = static_cast<float> (re[i] / static_cast<double> (size));
    return y;
}

namespace
{
struct Note
{
    // length is at most 0.6 s and at most the gap to the next kept onset; decay is the rate of the
    // exponential envelope per second.
    double onset = 0.0, length = 0.0;   // s; the note rings until onset + length, then 5 ms of release
    double f0 = 55.0, level = 1.0, decay = 2.0;
};

// Attack and release are raised-cosine ramps; kTopHz bounds the highest harmonic of each note.
constexpr double kAttackSec = 0.004, kReleaseSec = 0.005, kTopHz = 3000.0;

// Each iteration draws pitch, level and decay before asking rest, and the gap is drawn in the loop
// step. A rest therefore drops notes without changing the time or sound of any other note for the
// same seed.
std::vector<Note> bassNotes (double seconds, std::uint32_t seed, const std::function<bool (double)>& rest)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> gap (0.125, 0.5), level (0.5, 1.0), decay (1.5, 3.0);
    std::uniform_int_distribution<int> semitone (0, 17);   // E1 (41.2 Hz) to A2 (110 Hz)
    std::vector<Note> notes;
    for (double t = 0.05; t < seconds; t += gap (rng))
    {
        Note n;
        n.onset = t;
        n.f0 = 41.2034 * std::pow (2.0, semitone (rng) / 12.0);
        n.level = level (rng);
        n.decay = decay (rng);
        if (! rest || ! rest (t))
            notes.push_back (n);
    }
    // A note stops where the next one starts, and rings 0.6 s at most.
    for (std::size_t k = 0; k < notes.size(); ++k)
        notes[k].length = std::min (0.6, k + 1 < notes.size() ? notes[k + 1].onset - notes[k].onset : 0.6);
    // The lengths are set after the rests are removed, so a note before a rest may ring the full
    // 0.6 s; the last note always rings 0.6 s.
    return notes;
}

// The line at time tau: every note sounding then, harmonics by the Chebyshev recursion
// sin((h + 1) x) = 2 cos x sin(h x) - sin((h - 1) x).
double bassAt (const std::vector<Note>& notes, double tau)
{
    // upper_bound gives the first note starting after tau. Stepping back at most twice reaches the
    // note now sounding and the one before it, whose release may still overlap. Earlier notes have
    // ended, since gaps are at least 0.125 s and each length is at most its gap. Before the first
    // onset the sum stays 0.
    auto it = std::upper_bound (notes.begin(), notes.end(), tau, [] (double t, const Note& n) { return t < n.onset; });
    double sum = 0.0;
    for (int back = 0; back < 2 && it != notes.begin(); ++back)
    {
        const Note& n = *--it;
        const double d = tau - n.onset;
        // After length plus the 5 ms release the note is silent.
        if (d >= n.length + kReleaseSec)
            continue;
        double env = n.level * std::exp (-n.decay * d);
        // Raised cosine from 0 to 1 across the 4 ms attack.
        if (d < kAttackSec)
            env *= 0.5 - 0.5 * std::cos (std::numbers::pi * d / kAttackSec);
        // Raised cosine from 1 to 0 across the 5 ms release.
        if (d > n.length)
            env *= 0.5 + 0.5 * std::cos (std::numbers::pi * (d - n.length) / kReleaseSec);
        const double x = 2.0 * std::numbers::pi * n.f0 * d;
        const double c2 = 2.0 * std::cos (x);
        const double fade = std::exp (-0.1 * d);   // per harmonic number: the top dies first
        // s holds sin(h x), starting at h = 1; harmonic h is weighted fade^(h-1)/h.
        double sPrev = 0.0, s = std::sin (x), g = 1.0, tone = 0.0;
        // The harmonic count is the floor of 3000/f0: 55 Hz gives 54 harmonics and the lowest
        // note, 41.2 Hz, gives 72.
        const int top = static_cast<int> (kTopHz / n.f0);
        for (int h = 1; h <= top; ++h)
        {
            tone += g * s / h;
            const double next = c2 * s - sPrev;
            sPrev = s;
            s = next;
            g *= fade;
        }
        sum += env * tone;
    }
    return 0.2 * sum;
}

void addNoise (std::vector<float>& x, double rmsLevel, std::uint32_t seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<double> gauss;
    for (auto& v : x)
        v = static_cast<float> (v + rmsLevel * gauss (rng));
}

double rmsOf (const std::vector<double>& x)
{
    double s = 0.0;
    for (const double v : x)
        s += v * v;
    // An empty vector gives 0.
    return x.empty() ? 0.0 : std::sqrt (s / static_cast<double> (x.size()));
}

// RBJ low-pass, Q 0.7071, direct form I in double.
void lowPass (std::vector<double>& x, double hz, double rate)
{
    // w is the cutoff in radians per sample; all five coefficients are divided by a0, so the
    // recursion needs no a0 term.
    const double w = 2.0 * std::numbers::pi * hz / rate, alpha = std::sin (w) / (2.0 * 0.70710678118654752);
    const double a0 = 1.0 + alpha, cw = std::cos (w);
    const double b0 = (1.0 - cw) / 2.0 / a0, b1 = (1.0 - cw) / a0, b2 = b0;
    const double a1 = -2.0 * cw / a0, a2 = (1.0 - alpha) / a0;
    // The filter state starts at zero.
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    for (auto& v : x)
    {
        const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = v;
        y2 = y1;
        y1 = y;
        v = y;
    }
}
} // namespace

BassPair bassPair (double seconds, double rate, std::uint32_t seed, const BassLaw& law, double noiseDb)
{
    BassPair p;
    p.rate = rate;
    // Sample count is seconds times rate, rounded: 2.5 s at 48 kHz is 120000.
    const auto n = static_cast<std::size_t> (std::llround (seconds * rate));
    const auto notes = bassNotes (seconds, seed, law.rest);
    std::vector<double> di (n);
    for (std::size_t i = 0; i < n; ++i)
        di[i] = bassAt (notes, static_cast<double> (i) / rate);
    // With an empty law the amp is an exact copy of the DI before the noise, and the loop below
    // does not run.
    const bool plain = ! law.delayMs && ! law.inverted && ! law.ampMuted && ! (law.ampLowPassHz > 0.0);
    std::vector<double> amp = plain ? di : std::vector<double> (n);
    for (std::size_t i = 0; i < n && ! plain; ++i)
    {
        const double t = static_cast<double> (i) / rate;
        // A muted sample stays 0, so the amp holds only its noise there.
        if (law.ampMuted && law.ampMuted (t))
            continue;
        // The amp reads the line delayMs earlier: at 1.5 ms it takes the DI's value from 1.5 ms
        // before t. bassAt is evaluated directly, so no interpolation is involved.
        const double tau = t - (law.delayMs ? law.delayMs (t) : 0.0) / 1000.0;
        amp[i] = (law.inverted && law.inverted (t) ? -1.0 : 1.0) * bassAt (notes, tau);
    }
    if (law.ampLowPassHz > 0.0)
        lowPass (amp, law.ampLowPassHz, rate);
    // The noise level is set from the clean DI's RMS: -50 dB gives 0.00316 times that RMS on both
    // tracks.
    const double noise = rmsOf (di) * std::pow (10.0, noiseDb / 20.0);
    p.di.assign (di.begin(), di.end());
    p.amp.assign (amp.begin(), amp.end());
    // Seeds distinct from the note seed and from each other give each track its own independent
    // noise.
    addNoise (p.di, noise, seed * 2 + 1);
    addNoise (p.amp, noise, seed * 2 + 2);
    return p;
}

BassPair unrelatedBassPair (double seconds, double rate, std::uint32_t ampSeed, std::uint32_t diSeed)
{
    // Both calls use the same seconds and rate, so the tracks match in length. The amp is replaced
    // by the other song's noisy DI.
    BassPair p = bassPair (seconds, rate, diSeed);
    p.amp = bassPair (seconds, rate, ampSeed).di;
    return p;
}

double crossCorrelationLag (const std::vector<float>& a, const std::vector<float>& b, int maxLag)
{
    // Only the common length of a and b is compared.
    const auto n = static_cast<long> (std::min (a.size(), b.size()));
    auto corr = [&] (int lag) {
        double s = 0.0;
        // corr(lag) sums b[i] times a[i - lag] over every i where both indices lie in [0, n). The
        // search costs about n times (2 maxLag + 1) products.
        for (long i = std::max<long> (0, lag); i < n && i - lag < n; ++i)
            if (i - lag >= 0)
                s += static_cast<double> (b[static_cast<std::size_t> (i)]) * a[static_cast<std::size_t> (i - lag)];
        return s;
    };

    // maxLag must be non-negative. The strict > below keeps the smallest lag among equal maxima.
    int best = -maxLag;
    double bestValue = -1.0e300;
    std::vector<double> values (static_cast<std::size_t> (2 * maxLag + 1));
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        const double v = corr (lag);
        values[static_cast<std::size_t> (lag + maxLag)] = v;
        if (v > bestValue)
        {
            bestValue = v;
            best = lag;
        }
    }
    // A peak on either edge of the range has no neighbour on one side and is returned as a whole
    // number.
    if (best == -maxLag || best == maxLag)
        return best;
    const double ym = values[static_cast<std::size_t> (best - 1 + maxLag)];
    const double y0 = values[static_cast<std::size_t> (best + maxLag)];
    const double yp = values[static_cast<std::size_t> (best + 1 + maxLag)];
    // Vertex of the parabola through the three values: ym = 1, y0 = 3 and yp = 2 give denom -3 and
    // best + 0.167. A denom of 0 or more means no concave peak, and the whole lag is returned.
    const double denom = ym - 2.0 * y0 + yp;
    return denom < 0.0 ? best + 0.5 * (ym - yp) / denom : best;
}

double rms (const float* x, std::size_t n)
{
    // An empty range gives 0.
    if (n == 0)
        return 0.0;
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<double> (x[i]) * x[i];
    return std::sqrt (s / static_cast<double> (n));
}

double largestStep (const float* x, std::size_t n)
{
    // Fewer than two samples give 0.
    double m = 0.0;
    for (std::size_t i = 1; i < n; ++i)
        m = std::max (m, std::abs (static_cast<double> (x[i]) - x[i - 1]));
    return m;
}
} // namespace colvane::test
