#include "MapSummary.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace colvane
{
namespace
{
// "%.*f" without the C locale: the messages read the same under every locale.
std::string fixed (double v, int decimals)
{
    if (! std::isfinite (v))
        v = 0.0;
    char buf[400];
    const auto r = std::to_chars (buf, buf + sizeof (buf), v, std::chars_format::fixed, decimals);
    return r.ec == std::errc() ? std::string (buf, r.ptr) : std::string ("0");
}

std::string integerText (long long v)
{
    char buf[32];
    const auto r = std::to_chars (buf, buf + sizeof (buf), v);
    return std::string (buf, r.ptr);
}

// Middle value of the sorted values, the mean of the middle pair for an even count.
// Reorders values.
double median (std::vector<double>& values)
{
    if (values.empty())
        return 0.0;
    const auto half = values.size() / 2;
    std::nth_element (values.begin(), values.begin() + static_cast<std::ptrdiff_t> (half), values.end());
    const double upper = values[half];
    if (values.size() % 2 == 1)
        return upper;
    const double lower = *std::max_element (values.begin(), values.begin() + static_cast<std::ptrdiff_t> (half));
    return 0.5 * (lower + upper);
}

struct Line
{
    double slope = 0.0, b = 0.0;
    double at (double t) const { return slope * t + b; }
};
} // namespace

std::string mapPositionText (double seconds)
{
    // Clamped before rounding so that no value can overflow the conversion.
    const double p = std::isfinite (seconds) ? std::clamp (seconds, 0.0, 1.0e12) : 0.0;
    const long long s = std::llround (p);
    std::string text = integerText (s / 60) + ":";
    const long long rest = s % 60;
    if (rest < 10)
        text += "0";
    return text + integerText (rest);
}

std::string mapTooShortMessage (const MapSettings& settings)
{
    const double w = settings.windowSec;
    const double shown = std::isfinite (w) && w > 0.0 && w < 1.0e9 ? w : MapSettings {}.windowSec;
    return "Too short for a song analysis: play at least " + fixed (2.0 * shown, 0) + " seconds with both tracks.";
}

std::vector<MapFlip> mapPolarityFlips (const std::vector<float>& time, const std::vector<std::int8_t>& evidence,
                                       int sign, double duration, double hopSec)
{
    std::vector<MapFlip> flips;
    const std::size_t count = std::min (time.size(), evidence.size());
    const double hop = std::isfinite (hopSec) ? hopSec : 0.0;
    const auto against = [&] (std::size_t k) { return evidence[k] != 0 && evidence[k] != sign; };
    for (std::size_t k = 0; k < count;)
    {
        if (! against (k))
        {
            ++k;
            continue;
        }
        const std::size_t a = k;
        std::size_t z = k;
        for (;;)
        {
            if (z + 1 < count && against (z + 1))
                z += 1;
            else if (z + 2 < count && evidence[z + 1] == 0 && against (z + 2))
                z += 2;
            else
                break;
        }
        MapFlip f;
        f.beginSec = std::max (0.0, static_cast<double> (time[a]) - hop / 2.0);
        f.endSec = std::min (duration, static_cast<double> (time[z]) + hop / 2.0);
        flips.push_back (f);
        k = z + 1;
    }
    return flips;
}

AlignmentMap summariseMap (std::vector<float> time, std::vector<float> delay, std::vector<std::uint8_t> ok,
                           double duration, int sign, const MapSettings& settings, const std::vector<MapFlip>& flips)
{
    AlignmentMap map;
    map.duration = duration;
    const std::size_t count = time.size();
    delay.resize (count, 0.0f);
    ok.resize (count, 0);
    for (std::size_t k = 0; k < count; ++k)
    {
        // A kept window must carry finite figures, or it would poison the fit.
        if (ok[k] != 0 && ! (std::isfinite (time[k]) && std::isfinite (delay[k])))
            ok[k] = 0;
        ok[k] = ok[k] != 0 ? 1 : 0;
    }

    std::vector<double> t, d;
    for (std::size_t k = 0; k < count; ++k)
        if (ok[k] != 0)
        {
            t.push_back (time[k]);
            d.push_back (delay[k]);
        }
    map.used = static_cast<int> (t.size());
    if (t.size() < 4)
    {
        map.message = kMapNotEnoughSignal;
        map.time = std::move (time);
        map.delay = std::move (delay);
        map.ok = std::move (ok);
        return map;
    }

    const double hop = std::isfinite (settings.hopSec) ? settings.hopSec : 0.0;
    const double minTol = std::isfinite (settings.minToleranceMs) ? std::max (settings.minToleranceMs, 0.0) : 0.0;
    const std::size_t m = t.size();

    // Theil-Sen slope over pairs at least two hops apart: neighbours share half their
    // samples, so their difference says little about the slope.
    Line line;
    {
        std::vector<double> slopes;
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = i + 1; j < m; ++j)
                if (t[j] - t[i] >= 2.0 * hop && t[j] - t[i] > 0.0)
                    slopes.push_back ((d[j] - d[i]) / (t[j] - t[i]));
        line.slope = median (slopes);
        std::vector<double> intercepts (m);
        for (std::size_t i = 0; i < m; ++i)
            intercepts[i] = d[i] - line.slope * t[i];
        line.b = median (intercepts);
    }
    {
        std::vector<double> r (m);
        for (std::size_t i = 0; i < m; ++i)
            r[i] = d[i] - line.at (t[i]);
        auto sorted = r;
        const double mr = median (sorted);
        for (auto& v : r)
            v = std::abs (v - mr);
        map.spread = 1.4826 * median (r);
    }
    const double tol = std::max (5.0 * map.spread, minTol);

    for (int pass = 0; pass < 2; ++pass)
    {
        double n = 0.0, st = 0.0, sd = 0.0, stt = 0.0, std_ = 0.0;
        for (std::size_t i = 0; i < m; ++i)
            if (std::abs (d[i] - line.at (t[i])) <= tol)
            {
                n += 1.0;
                st += t[i];
                sd += d[i];
                stt += t[i] * t[i];
                std_ += t[i] * d[i];
            }
        if (n < 4.0)
            continue;
        const double den = n * stt - st * st;
        if (den > 1e-9)
        {
            line.slope = (n * std_ - st * sd) / den;
            line.b = (sd - line.slope * st) / n;
        }
        map.centre = st / n;
    }
    map.slope = line.slope;
    map.offset = line.at (map.centre);
    map.drift = line.slope * duration;

    {
        int inliers = 0;
        double s = 0.0;
        for (std::size_t i = 0; i < m; ++i)
            if (std::abs (d[i] - line.at (t[i])) <= tol)
            {
                ++inliers;
                s += (t[i] - map.centre) * (t[i] - map.centre);
            }
        const double q = s > 1e-9 ? 4.0 * duration * map.spread / std::sqrt (s) : 4e9;
        map.driftReal = inliers > 5 && std::abs (map.drift) > std::max (0.05, q);
    }

    // Out-of-line windows; a lone one is dropped (the neighbours are judged on the flags
    // as they stood before any was dropped).
    std::vector<std::uint8_t> flag (count, 0);
    for (std::size_t k = 0; k < count; ++k)
        flag[k] = ok[k] != 0 && std::abs (static_cast<double> (delay[k]) - line.at (time[k])) > tol ? 1 : 0;
    std::vector<std::uint8_t> kept = flag;
    for (std::size_t k = 0; k < count; ++k)
    {
        const bool before = k > 0 && flag[k - 1] != 0;
        const bool after = k + 1 < count && flag[k + 1] != 0;
        if (flag[k] != 0 && ! before && ! after)
        {
            kept[k] = 0;
            ok[k] = 0;
        }
    }

    // Runs of flagged windows that bridge a single in-line window.
    for (std::size_t k = 0; k < count;)
    {
        if (kept[k] == 0)
        {
            ++k;
            continue;
        }
        const std::size_t a = k;
        std::size_t z = k;
        for (;;)
        {
            if (z + 1 < count && kept[z + 1] != 0)
                z += 1;
            else if (z + 2 < count && kept[z + 1] == 0 && kept[z + 2] != 0)
                z += 2;
            else
                break;
        }
        std::vector<double> inRun;
        for (std::size_t j = a; j <= z; ++j)
            if (kept[j] != 0)
                inRun.push_back (delay[j]);
        MapPassage p;
        p.beginSec = std::max (0.0, static_cast<double> (time[a]) - hop / 2.0);
        p.endSec = std::min (duration, static_cast<double> (time[z]) + hop / 2.0);
        p.delayMs = median (inRun);
        map.passages.push_back (p);
        k = z + 1;
    }

    std::string msg = "Mids: the Amp is " + fixed (std::abs (map.offset), 2)
                      + (map.offset >= 0.0 ? " ms late" : " ms early") + " against the DI"
                      + (sign < 0 ? " (polarity inverted)." : ".");
    // Those stretches are kept out of the fit; the user still has to hear of them.
    if (! flips.empty())
    {
        msg += " Polarity flips: ";
        for (std::size_t i = 0; i < flips.size() && i < 4; ++i)
            msg += (i > 0 ? ", " : "") + mapPositionText (flips[i].beginSec) + "-" + mapPositionText (flips[i].endSec);
        msg += ".";
    }
    if (map.driftReal)
        msg += " Drift " + fixed (map.drift, 2) + " ms over the song (about "
               + integerText (std::llround (std::min (std::abs (map.slope) * 1000.0, 1.0e15)))
               + " ppm): DRIFT COMP follows it.";
    if (! map.passages.empty())
    {
        msg += " Out of line: ";
        for (std::size_t i = 0; i < map.passages.size() && i < 4; ++i)
        {
            const auto& p = map.passages[i];
            if (i > 0)
                msg += ", ";
            msg += mapPositionText (p.beginSec) + "-" + mapPositionText (p.endSec) + " ("
                   + fixed (p.delayMs - line.at ((p.beginSec + p.endSec) / 2.0), 1) + " ms)";
        }
        msg += ". Redo the render rather than correcting passage by passage.";
    }

    map.valid = true;
    map.message = std::move (msg);
    map.time = std::move (time);
    map.delay = std::move (delay);
    map.ok = std::move (ok);
    return map;
}
} // namespace colvane
