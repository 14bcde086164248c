// colvane_ardour_check: the signal side of the Ardour session test (run_ardour_test.sh).
//
//   fill TEMPLATE.wav OUT.wav di|amp
//       Writes the named test signal with the template's rate, length and channel count.
//       The template is a placeholder that headless Ardour recorded (it cannot import
//       audio), so the swapped-in file must match it or the session's regions no longer
//       fit their sources.
//   compare EXPORT.wav --lag N --sign 1|-1 --gain-db G [--gain-tol-db T] [--residual-db R]
//       Reads a two-channel export, finds how the left channel relates to the right one
//       (L[n] = g x R[n - lag]) and checks that relation against the expectation.
//       Exit status 0: as expected; 1: not as expected; 2: no usable export (missing,
//       unreadable, cut short) or bad arguments.
//
// The signals: the DI is a bass line (plucked notes with harmonics) over a little noise,
// so that cross-correlation has a single clear peak; the amp is the DI 1.5 ms late and
// inverted. Numbers are printed with std::to_chars, never in the C locale's format.
#include "ProgramGuard.h"
#include "WavReader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

namespace
{
using colvane::tool::WavReader;
using colvane::tool::WavWriter;

constexpr double kAmpDelayMs = 1.5;

std::string fixed (double v, int decimals)
{
    char buf[64];
    const auto r = std::to_chars (buf, buf + sizeof (buf), v, std::chars_format::fixed, decimals);
    return r.ec == std::errc() ? std::string (buf, r.ptr) : std::string ("?");
}

bool parseNumber (std::string_view text, double& out)
{
    const auto r = std::from_chars (text.data(), text.data() + text.size(), out);
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite (out);
}

// The DI at the given rate: one plucked note every half second (low E to G, the bass's
// usual range), twelve harmonics falling as 1/k, plus low-passed noise 26 dB down.
std::vector<float> diSignal (std::size_t frames, double rate)
{
    static constexpr double notes[] = { 41.20, 55.00, 61.74, 73.42, 82.41, 98.00, 65.41, 49.00 };
    std::vector<float> out (frames);
    std::uint32_t seed = 0x2545F491u;
    double lowpassed = 0.0;
    const double noiseCoeff = 1.0 - std::exp (-2.0 * std::numbers::pi * 1000.0 / rate);
    const auto noteLength = static_cast<std::size_t> (0.5 * rate);
    for (std::size_t n = 0; n < frames; ++n)
    {
        const std::size_t index = n / noteLength;
        const double f = notes[index % std::size (notes)];
        const double t = static_cast<double> (n % noteLength) / rate;
        const double envelope = std::min (1.0, t / 0.005) * std::exp (-t / 0.6);
        double tone = 0.0;
        for (int k = 1; k <= 12 && k * f < 0.45 * rate; ++k)
            tone += std::sin (2.0 * std::numbers::pi * k * f * t) / k;
        seed = seed * 1664525u + 1013904223u;
        const double white = static_cast<double> (seed >> 8) / static_cast<double> (1u << 24) * 2.0 - 1.0;
        lowpassed += noiseCoeff * (white - lowpassed);
        out[n] = static_cast<float> (0.12 * tone * envelope + 0.05 * lowpassed);
    }
    return out;
}

int fill (const std::string& templatePath, const std::string& outPath, const std::string& which)
{
    if (which != "di" && which != "amp")
    {
        std::cerr << "colvane_ardour_check fill: the signal is 'di' or 'amp', not '" << which << "'\n";
        return 2;
    }
    WavReader reader;
    std::string error;
    if (! reader.open (templatePath, error))
    {
        std::cerr << "colvane_ardour_check fill: " << error << "\n";
        return 2;
    }
    const double rate = reader.sampleRate();
    const auto frames = static_cast<std::size_t> (reader.frames());
    const int channels = reader.channels();

    const auto di = diSignal (frames, rate);
    std::vector<float> mono (frames, 0.0f);
    if (which == "di")
    {
        mono = di;
    }
    else
    {
        const auto delay = static_cast<std::size_t> (std::lround (kAmpDelayMs * 0.001 * rate));
        for (std::size_t n = delay; n < frames; ++n)
            mono[n] = -di[n - delay];
    }

    std::vector<float> interleaved (frames * static_cast<std::size_t> (channels));
    for (std::size_t n = 0; n < frames; ++n)
        for (int c = 0; c < channels; ++c)
            interleaved[n * static_cast<std::size_t> (channels) + static_cast<std::size_t> (c)] = mono[n];

    WavWriter writer;
    if (! writer.open (outPath, rate, channels, error) || ! writer.write (interleaved.data(), frames, error)
        || ! writer.close (error))
    {
        std::cerr << "colvane_ardour_check fill: " << error << "\n";
        return 2;
    }
    return 0;
}

struct Relation
{
    long lag = 0;           // L[n] = gain x R[n - lag]
    double correlation = 0; // normalised, signed, at that lag
    double levelDb = 0;     // energy of L over energy of R, same stretch
    double residualDb = 0;  // what L - gain x R[n - lag] leaves, relative to L
    double leftRms = 0, rightRms = 0;
};

// Left against right over [from, to), lags up to maxLag either way. The peak is searched
// on a window of at most one second in the middle; the figures use the whole stretch.
Relation relate (const std::vector<float>& left, const std::vector<float>& right, long from, long to, long maxLag)
{
    Relation r;
    const long length = to - from;
    const long window = std::min<long> (48000, length);
    const long w0 = from + (length - window) / 2;
    double best = -1.0;
    for (long lag = -maxLag; lag <= maxLag; ++lag)
    {
        double c = 0.0, eR = 0.0;
        for (long n = w0; n < w0 + window; ++n)
        {
            const long m = n - lag;
            const double x = (m >= 0 && m < static_cast<long> (right.size())) ? right[static_cast<std::size_t> (m)] : 0.0;
            c += left[static_cast<std::size_t> (n)] * x;
            eR += x * x;
        }
        const double score = eR > 0.0 ? std::abs (c) / std::sqrt (eR) : 0.0;
        if (score > best)
        {
            best = score;
            r.lag = lag;
        }
    }

    double eL = 0.0, eR = 0.0, cross = 0.0;
    for (long n = from; n < to; ++n)
    {
        const long m = n - r.lag;
        const double x = (m >= 0 && m < static_cast<long> (right.size())) ? right[static_cast<std::size_t> (m)] : 0.0;
        const double y = left[static_cast<std::size_t> (n)];
        eL += y * y;
        eR += x * x;
        cross += x * y;
    }
    const double tiny = 1e-30;
    r.correlation = cross / std::sqrt (std::max (eL * eR, tiny));
    r.levelDb = 10.0 * std::log10 (std::max (eL, tiny) / std::max (eR, tiny));
    const double gain = eR > 0.0 ? cross / eR : 0.0;
    double eRes = 0.0;
    for (long n = from; n < to; ++n)
    {
        const long m = n - r.lag;
        const double x = (m >= 0 && m < static_cast<long> (right.size())) ? right[static_cast<std::size_t> (m)] : 0.0;
        const double d = left[static_cast<std::size_t> (n)] - gain * x;
        eRes += d * d;
    }
    r.residualDb = 10.0 * std::log10 (std::max (eRes, tiny) / std::max (eL, tiny));
    r.leftRms = std::sqrt (eL / static_cast<double> (length));
    r.rightRms = std::sqrt (eR / static_cast<double> (length));
    return r;
}

int compare (int argc, char** argv)
{
    const std::string path = argv[2];
    double expectLag = 0, expectSign = 1, expectGain = 0, gainTol = 0.1, residualMax = -40;
    bool haveLag = false, haveSign = false, haveGain = false;
    for (int i = 3; i < argc; ++i)
    {
        const std::string_view key = argv[i];
        double value = 0;
        if (i + 1 >= argc || ! parseNumber (argv[i + 1], value))
        {
            std::cerr << "colvane_ardour_check compare: " << key << " needs a number\n";
            return 2;
        }
        ++i;
        if (key == "--lag") { expectLag = value; haveLag = true; }
        else if (key == "--sign") { expectSign = value; haveSign = true; }
        else if (key == "--gain-db") { expectGain = value; haveGain = true; }
        else if (key == "--gain-tol-db") gainTol = value;
        else if (key == "--residual-db") residualMax = value;
        else
        {
            std::cerr << "colvane_ardour_check compare: unknown option " << key << "\n";
            return 2;
        }
    }
    if (! haveLag || ! haveSign || ! haveGain)
    {
        std::cerr << "colvane_ardour_check compare: --lag, --sign and --gain-db are required\n";
        return 2;
    }

    WavReader reader;
    std::string error;
    if (! reader.open (path, error))
    {
        std::cerr << "colvane_ardour_check compare: " << error << "\n";
        return 2;
    }
    if (reader.channels() != 2)
    {
        std::cerr << "colvane_ardour_check compare: " << path << " has " << reader.channels()
                  << " channels; the export of the master bus has two\n";
        return 2;
    }
    const auto frames = static_cast<std::size_t> (reader.frames());
    std::vector<float> left (frames), right (frames);
    float* channels[] = { left.data(), right.data() };
    std::size_t got = 0;
    while (got < frames)
    {
        float* at[] = { channels[0] + got, channels[1] + got };
        const auto n = reader.readChannels (at, 2, frames - got);
        if (n == 0)
            break;
        got += n;
    }
    // An export cut short (its writer died before the header was finished) is no export.
    if (! reader.truncation().empty() || got < frames)
    {
        std::cerr << "colvane_ardour_check compare: " << path
                  << (reader.truncation().empty() ? std::string (": a read failed") : " " + reader.truncation()) << "\n";
        return 2;
    }

    // The signals peak near 0.5; a sample far beyond full scale or not a number is a damaged
    // file, not a measurement.
    const auto wild = [] (float x) { return ! std::isfinite (x) || std::abs (x) > 16.0f; };
    if (reader.nonFinite() > 0 || std::any_of (left.begin(), left.end(), wild)
        || std::any_of (right.begin(), right.end(), wild))
    {
        std::cerr << "colvane_ardour_check compare: " << path << " holds samples no export of this session can hold\n";
        return 2;
    }

    // The first 0.3 s hold the plug-in's cross-fade from its neutral start to the set
    // correction; the last 50 ms the ends of the regions.
    const double rate = reader.sampleRate();
    const auto from = static_cast<long> (0.3 * rate);
    const auto to = static_cast<long> (got) - static_cast<long> (0.05 * rate);
    const long maxLag = static_cast<long> (0.05 * rate);
    if (to - from < static_cast<long> (0.5 * rate))
    {
        std::cerr << "colvane_ardour_check compare: " << path << " holds only " << got << " frames\n";
        return 2;
    }

    const Relation r = relate (left, right, from, to, maxLag);
    const int sign = r.correlation < 0 ? -1 : 1;
    std::cout << "    figures: lag " << r.lag << " samples (" << fixed (1000.0 * static_cast<double> (r.lag) / rate, 3)
              << " ms), correlation " << fixed (r.correlation, 4) << ", level " << fixed (r.levelDb, 2)
              << " dB (L rms " << fixed (20.0 * std::log10 (std::max (r.leftRms, 1e-15)), 1) << " dBFS, R rms "
              << fixed (20.0 * std::log10 (std::max (r.rightRms, 1e-15)), 1) << " dBFS), residual "
              << fixed (r.residualDb, 1) << " dB\n";

    bool ok = true;
    if (r.leftRms < 1e-6)
    {
        std::cout << "    the plug-in's channel is silent\n";
        return 1;
    }
    if (r.lag != static_cast<long> (expectLag))
    {
        std::cout << "    lag " << r.lag << " samples, expected " << static_cast<long> (expectLag) << " (off by "
                  << r.lag - static_cast<long> (expectLag) << ")\n";
        ok = false;
    }
    if (sign != static_cast<int> (expectSign))
    {
        std::cout << "    polarity " << (sign < 0 ? "inverted" : "upright") << ", expected "
                  << (expectSign < 0 ? "inverted" : "upright") << "\n";
        ok = false;
    }
    if (std::abs (r.levelDb - expectGain) > gainTol)
    {
        std::cout << "    level " << fixed (r.levelDb, 2) << " dB, expected " << fixed (expectGain, 2) << " +- "
                  << fixed (gainTol, 2) << " dB\n";
        ok = false;
    }
    if (r.residualDb > residualMax)
    {
        std::cout << "    residual " << fixed (r.residualDb, 1) << " dB, expected below " << fixed (residualMax, 1)
                  << " dB\n";
        ok = false;
    }
    return ok ? 0 : 1;
}

int run (int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "fill" && argc == 5)
        return fill (argv[2], argv[3], argv[4]);
    if (command == "compare" && argc >= 3)
        return compare (argc, argv);
    std::cerr << "usage: colvane_ardour_check fill TEMPLATE.wav OUT.wav di|amp\n"
                 "       colvane_ardour_check compare EXPORT.wav --lag N --sign 1|-1 --gain-db G"
                 " [--gain-tol-db T] [--residual-db R]\n";
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    return colvane::tool::guardedMain ("colvane_ardour_check", [&] { return run (argc, argv); });
}
