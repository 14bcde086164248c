/*
 * Turns a capture's spectra and a correction's response into the curves a result shows.
 * fillPhaseCurves reads the cross spectrum at log-spaced bins and multiplies each by the response
 * at that bin. fillWaveforms finds the loudest DI stretch, band-limits DI and amp with one
 * transform pair each, applies the response to a copy of the amp, then level-matches and
 * peak-scales all three. Both map frequencies to bins through displayBin. fillWaveforms reads the
 * result's useful band, so that band must be set before it runs.
 */
#include "DisplayCurves.h"

#include "Fft.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace colvane
{
namespace
{
using cd = std::complex<double>;
constexpr double kPi = std::numbers::pi;
// With the shortest transform of 2048 the shown stretch is 512 samples, exactly kWavePoints, so
// the decimation step is 1.
constexpr std::size_t kMaxWaveFft = 16384;
constexpr std::size_t kMinWaveFft = 2048;
constexpr std::size_t kStartStep = 512;
static_assert (kMinWaveFft / 4 % kStartStep == 0, "the shown stretch spans whole grid steps");
static_assert (kMinWaveFft / 4 == kWavePoints, "the shortest transform shows every sample of its stretch");

cd responseAt (const std::vector<cd>& response, int bin)
{
    // A negative bin, or one past the response, acts as the identity 1 and leaves that bin
    // unchanged.
    return bin >= 0 && static_cast<std::size_t> (bin) < response.size() ? response[static_cast<std::size_t> (bin)] : cd (1.0, 0.0);
}

// z x h, but z itself when h is exactly 1: a complex product by 1 may flip the sign of a
// zero part, which would move a phase of 180 degrees to -180 and break the identity's
// promise that the curves after equal the curves before.
cd times (cd z, cd h) { return h == cd (1.0, 0.0) ? z : z * h; }

// Degrees in -180..180 from atan2, which reads the sign of a zero imaginary part; that is why
// times avoids multiplying by 1.
double degrees (cd z) { return std::atan2 (z.imag(), z.real()) * 180.0 / kPi; }

// Rises from 0 at 0.8 lo to 1 at lo, stays 1 up to hi, falls to 0 at 1.25 hi.
double bandWeight (double f, double lo, double hi)
{
    // Example, lo 80 and hi 1000: f 72 lies halfway up the lower skirt (64..80), so the weight is
    // 0.5 - 0.5 cos(pi/2) = 0.5.
    if (f >= lo && f <= hi)
        return 1.0;
    if (f > 0.8 * lo && f < lo)
        return 0.5 - 0.5 * std::cos (kPi * (f - 0.8 * lo) / (0.2 * lo));
    if (f > hi && f < 1.25 * hi)
        return 0.5 - 0.5 * std::cos (kPi * (1.25 * hi - f) / (0.25 * hi));
    return 0.0;
}
} // namespace

int displayBin (const Spectra& sp, double freqHz)
{
    if (sp.topBin < 1 || ! (sp.sampleRate > 0.0))
        return 1;
    // Example: fftSize 8192 at 48000 Hz turns 100 Hz into 17.07, so bin 17. A NaN or non-positive
    // result fails the next test and falls back to bin 1.
    const double b = std::round (freqHz * sp.fftSize / sp.sampleRate);
    if (! (b > 0.0))
        return 1;
    return b > static_cast<double> (sp.topBin) ? sp.topBin : static_cast<int> (b);
}

void fillPhaseCurves (const Spectra& sp, const std::vector<cd>& response, AnalysisResult& r)
{
    r.phHz.clear();
    r.phBefore.clear();
    r.phAfter.clear();
    r.phCoh.clear();
    // The max keeps a negative topBin from wrapping the unsigned count.
    const auto bins = static_cast<std::size_t> (std::max (0, sp.topBin + 1));
    if (sp.topBin < 1 || sp.fftSize <= 0 || sp.cross.size() < bins || sp.smoothCoherence.size() < bins)
        return;

    for (int l = 0; l < kPhasePoints; ++l)
    {
        // l 0 gives 20 Hz and l 139 gives 20 x 50 = 1000 Hz, each step multiplying by 50^(1/139).
        // At low frequencies several points can land on one bin.
        const double f = 20.0 * std::pow (50.0, l / static_cast<double> (kPhasePoints - 1));
        const int b = displayBin (sp, f);
        const cd s = sp.cross[static_cast<std::size_t> (b)];
        // The bin's own frequency, not f, so points that share a bin repeat it.
        r.phHz.push_back (static_cast<float> (b * sp.sampleRate / sp.fftSize));
        r.phBefore.push_back (static_cast<float> (degrees (s)));
        r.phAfter.push_back (static_cast<float> (degrees (times (s, responseAt (response, b)))));
        r.phCoh.push_back (static_cast<float> (sp.smoothCoherence[static_cast<std::size_t> (b)]));
    }
}

void fillWaveforms (const float* amp, const float* di, std::size_t n, double fs, double requestedLoHz,
                    double requestedHiHz, const Spectra& sp, const std::vector<cd>& response, AnalysisResult& r)
{
    r.waveDi.clear();
    r.waveA0.clear();
    r.waveA1.clear();
    r.waveMs = 0.0;
    if (amp == nullptr || di == nullptr || ! (fs > 0.0) || ! std::isfinite (fs))
        return;

    // N is the largest power of two not above n or 16384: n 10000 gives 8192, n 2000 gives 1024
    // and no waveforms.
    std::size_t N = 1;
    while (N * 2 <= std::min (n, kMaxWaveFft))
        N *= 2;
    if (N < kMinWaveFft)
        return;
    const std::size_t Q = N / 4;

    // Loudest DI stretch of Q samples, among starts on a 512-sample grid. Q is a multiple
    // of the grid, so the running sum of squares is needed only at grid points.
    const std::size_t gridPoints = n / kStartStep;
    // cum[j] holds the DI energy of the first j grid steps; samples after the last whole step are
    // never counted.
    std::vector<double> cum (gridPoints + 1, 0.0);
    double running = 0.0;
    for (std::size_t j = 0; j < gridPoints; ++j)
    {
        for (std::size_t i = j * kStartStep; i < (j + 1) * kStartStep; ++i)
            running += static_cast<double> (di[i]) * di[i];
        cum[j + 1] = running;
    }
    // Example: N 8192 gives Q 2048, a span of 4 grid steps.
    const std::size_t span = Q / kStartStep;
    std::size_t P = 0;
    double loudest = -1.0;
    for (std::size_t j = 0; j + span <= gridPoints; ++j)
    {
        const double e = cum[j + span] - cum[j];
        // Only a strictly louder stretch replaces the kept one, so ties keep the earliest.
        if (e > loudest)
        {
            loudest = e;
            P = j * kStartStep;
        }
    }

    // Place the stretch inside the transform, away from its circular edges.
    const std::size_t lead = 3 * N / 8;
    // Aim to put the stretch 3N/8 into the frame unless that runs before sample 0 or past n.
    // Example: N 8192, P 20480, n 40000 give start 17408 and q 3072.
    const std::size_t start = P < lead ? 0 : std::min (n - N, P - lead);
    // The clamp keeps the Q = N/4 shown samples at least N/8 from either end of the frame, where
    // the band-limiting wraps around.
    const std::size_t q = std::clamp (P - start, N / 8, 5 * N / 8);

    double lo = requestedLoHz, hi = requestedHiHz;
    // A non-empty useful band overrides the requested edges.
    if (r.usefulHi > r.usefulLo)
    {
        lo = r.usefulLo;
        hi = r.usefulHi;
    }

    const Fft fft (static_cast<int> (N));
    std::vector<cd> d (N), a0 (N), a1 (N);
    for (std::size_t i = 0; i < N; ++i)
    {
        d[i] = cd (static_cast<double> (di[start + i]), 0.0);
        a0[i] = cd (static_cast<double> (amp[start + i]), 0.0);
    }
    fft.forward (d.data());
    fft.forward (a0.data());

    for (std::size_t k = 0; k < N; ++k)
    {
        // kk folds bins above N/2 onto their frequency. Conjugating h there keeps the spectrum
        // Hermitian, so a1 comes back real. DC keeps h 1, and bins of zero weight skip the lookup
        // since their product is zero anyway.
        const std::size_t kk = std::min (k, N - k);
        const double f = static_cast<double> (kk) * fs / static_cast<double> (N);
        const double g = bandWeight (f, lo, hi);
        cd h (1.0, 0.0);
        if (kk > 0 && g > 0.0)
        {
            h = responseAt (response, displayBin (sp, f));
            if (k > N / 2)
                h = std::conj (h);
        }
        d[k] *= g;
        a0[k] *= g;
        a1[k] = times (a0[k], h);
    }
    fft.inverse (d.data());
    fft.inverse (a0.data());
    fft.inverse (a1.data());
    const double scale = 1.0 / static_cast<double> (N);

    double ed = 0.0, ea = 0.0;
    for (std::size_t i = q; i < q + Q; ++i)
    {
        const double dv = d[i].real() * scale, av = a0[i].real() * scale;
        ed += dv * dv;
        ea += av * av;
    }
    // Energy below 1e-18, or a non-finite sum, in either filtered track leaves the waveforms
    // empty.
    if (! (ed >= 1e-18) || ! (ea >= 1e-18) || ! std::isfinite (ed) || ! std::isfinite (ea))
        return;
    // s brings the amp to the DI's energy over the shown stretch. Both amp curves take the same s,
    // so before and after stay comparable.
    const double s = std::sqrt (ed / ea);

    // The 1e-12 floor keeps the later division finite.
    double pk = 1e-12;
    for (std::size_t i = q; i < q + Q; ++i)
        pk = std::max ({ pk, std::abs (d[i].real() * scale), s * std::abs (a0[i].real() * scale),
                         s * std::abs (a1[i].real() * scale) });
    if (! std::isfinite (pk))
        return;

    // Q 4096 gives m 8 and 512 points; Q 512 gives m 1.
    const std::size_t m = std::max<std::size_t> (1, Q / kWavePoints);
    for (std::size_t i = q; i < q + Q; i += m)
    {
        r.waveDi.push_back (static_cast<float> (d[i].real() * scale / pk));
        r.waveA0.push_back (static_cast<float> (s * (a0[i].real() * scale) / pk));
        r.waveA1.push_back (static_cast<float> (s * (a1[i].real() * scale) / pk));
    }
    // Example: Q 4096 at 48000 Hz shows about 85.3 ms.
    r.waveMs = static_cast<double> (Q) * 1000.0 / fs;
}
} // namespace colvane
