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

// Beyond this the range stops describing two recordings of one performance, and the
// search time grows with it; the system itself always asks for 20 ms.
constexpr double kLargestRangeMs = 100.0;

// Within this of the range's bound a peak of the other polarity may be a side lobe of the
// real one just beyond it (the lobes of the mids lie about 0.3 ms apart): no evidence of a flip.
constexpr double kEdgeMs = 1.0;

bool reachKnown (double reach) { return std::isfinite (reach) && reach > 0.0; }

// The windows that agree with the line against those where both tracks play. Without
// evidence, the kept windows stand for it.
bool windowsAgree (const std::vector<float>& time, const std::vector<float>& delay,
                   const std::vector<std::uint8_t>& ok, const MapEvidence& evidence, const Line& line)
{
    const std::size_t count = time.size();
    const bool given = evidence.usable.size() == count && evidence.polarity.size() == count
                       && evidence.delayMs.size() == count;
    int playing = 0, agreeing = 0;
    for (std::size_t k = 0; k < count; ++k)
    {
        const bool measured = given ? evidence.polarity[k] != 0 : ok[k] != 0;
        const double d = given ? evidence.delayMs[k] : delay[k];
        playing += (given ? evidence.usable[k] != 0 : ok[k] != 0) ? 1 : 0;
        if (measured && std::abs (d - line.at (time[k])) <= kAgreementMs)
            ++agreeing;
    }
    return agreeing >= kFewestMapWindows && agreeing >= kLeastAgreeingShare * playing;
}

// The stretches where the recording itself is inverted: runs of windows of the other
// polarity away from the range's bound, most of whose windows (and enough of them) have
// their own peaks on the song's line (a flip moves nothing in time), as strong as the
// song's own.
std::vector<MapFlip> flipsOnRecord (const std::vector<float>& time, const MapEvidence& evidence, int sign,
                                    double duration, double hopSec, double reach, const Line& line)
{
    const std::size_t count = time.size();
    if (evidence.polarity.size() != count || evidence.delayMs.size() != count)
        return {};
    const bool strengthGiven = evidence.strength.size() == count;
    std::vector<std::int8_t> polarity = evidence.polarity;
    std::vector<std::uint8_t> onLine (count, 0);
    std::vector<double> songStrength;
    for (std::size_t k = 0; k < count; ++k)
    {
        const double d = evidence.delayMs[k], at = line.at (time[k]);
        // Near the bound, a peak of the other polarity may be a side lobe of the real one just beyond it.
        const bool nearBound = ! reachKnown (reach) || std::abs (d) >= reach - kEdgeMs || ! (std::abs (at) < reach - kEdgeMs);
        if (nearBound)
            polarity[k] = 0;
        onLine[k] = std::abs (d - at) <= kAgreementMs ? 1 : 0;
        if (strengthGiven && polarity[k] == sign && onLine[k] != 0)
            songStrength.push_back (evidence.strength[k]);
    }
    const double songTypical = median (songStrength);
    std::vector<MapFlip> flips;
    for (const auto& f : mapPolarityFlips (time, polarity, sign, duration, hopSec))
    {
        int against = 0;
        std::vector<double> strengths;
        for (std::size_t k = f.first; k <= f.last; ++k)
        {
            if (polarity[k] == 0)
                continue;
            ++against;
            if (onLine[k] != 0)
                strengths.push_back (strengthGiven ? evidence.strength[k] : 0.0);
        }
        const int consistent = static_cast<int> (strengths.size());
        if (consistent < kFewestFlipWindows || 2 * consistent < against)
            continue;
        if (strengthGiven && ! (median (strengths) >= kLeastFlipStrength * songTypical))
            continue;
        flips.push_back (f);
    }
    return flips;
}

// From when, or until when, the line lies beyond the range within the song; empty when it
// stays inside.
std::string beyondReachSentence (const Line& line, double duration, double reach)
{
    if (! reachKnown (reach) || line.slope == 0.0 || ! std::isfinite (line.slope) || ! (duration > 0.0))
        return {};
    // Where the line crosses the bound it moves towards: it leaves the range there, or enters it.
    const double bound = line.slope > 0.0 ? reach : -reach;
    const double enters = (-bound - line.b) / line.slope, leaves = (bound - line.b) / line.slope;
    const bool until = enters > 0.0 && enters < duration, from = leaves > 0.0 && leaves < duration;
    const std::string range = " beyond the map's reach (" + fixed (reach, 0) + " ms)";
    if (until && from)
        return " The delay lies" + range + " until " + mapPositionText (enters) + " and from " + mapPositionText (leaves)
               + ": the map covers the song only between them.";
    if (until)
        return " Until " + mapPositionText (enters) + " the delay lies" + range + ": the map covers the song only from "
               + mapPositionText (enters) + ".";
    if (from)
        return " From " + mapPositionText (leaves) + " the delay lies" + range
               + ": the map covers the song only up to " + mapPositionText (leaves) + ".";
    return {};
}
} // namespace

double mapReachMs (const MapSettings& settings) { return std::min (settings.maxDelayMs, kLargestRangeMs); }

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
    return "Too short for a song analysis: play at least " + fixed (std::ceil (mapShortestSec (settings)), 0)
           + " seconds with both tracks.";
}

std::string mapNoConsistentDelayMessage (const MapSettings& settings)
{
    const double reach = mapReachMs (settings);
    return "No consistent delay: the DI and the Amp do not line up the same way through the song (different "
           "performances, or further apart than the "
           + fixed (reachKnown (reach) ? reach : MapSettings {}.maxDelayMs, 0)
           + " ms the map reaches). Check the side-chain routing and that both tracks start together.";
}

std::string mapBeyondReachMessage (double delayMs, const MapSettings& settings)
{
    const double reach = mapReachMs (settings);
    return "No consistent delay within reach: the Amp seems about " + fixed (std::abs (delayMs), 1) + " ms "
           + (delayMs >= 0.0 ? "late" : "early") + " against the DI, further apart than the "
           + fixed (reachKnown (reach) ? reach : MapSettings {}.maxDelayMs, 0)
           + " ms the map reaches. Line the tracks up in the session first.";
}

std::string mapTooFewWindowsMessage (const MapEvidence& evidence, const MapSettings& settings)
{
    const auto beyond = std::count (evidence.beyond.begin(), evidence.beyond.end(), std::uint8_t { 1 });
    return beyond >= kFewestMapWindows ? mapNoConsistentDelayMessage (settings) : std::string (kMapNotEnoughSignal);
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
        f.first = a;
        f.last = z;
        flips.push_back (f);
        k = z + 1;
    }
    return flips;
}

AlignmentMap summariseMap (std::vector<float> time, std::vector<float> delay, std::vector<std::uint8_t> ok,
                           double duration, int sign, const MapSettings& settings, const MapEvidence& evidence)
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
    const auto failed = [&] (std::string message)
    {
        AlignmentMap f;
        f.duration = duration;
        f.used = map.used;
        f.message = std::move (message);
        f.time = std::move (time);
        f.delay = std::move (delay);
        f.ok = std::move (ok);
        return f;
    };
    if (t.size() < static_cast<std::size_t> (kFewestMapWindows))
        return failed (mapTooFewWindowsMessage (evidence, settings));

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
    // Kept windows alone can always be fitted; one performance also has most of its
    // windows on the line.
    if (! windowsAgree (time, delay, ok, evidence, line))
        return failed (mapNoConsistentDelayMessage (settings));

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
        const std::size_t flagged = inRun.size();
        p.delayMs = median (inRun);
        const auto agreeing = std::count_if (inRun.begin(), inRun.end(),
                                             [&] (double v) { return std::abs (v - p.delayMs) <= kAgreementMs; });
        p.agrees = static_cast<double> (agreeing) >= kLeastPassageAgreement * static_cast<double> (flagged);
        map.passages.push_back (p);
        k = z + 1;
    }

    std::string msg = "Mids: the Amp is " + fixed (std::abs (map.offset), 2)
                      + (map.offset >= 0.0 ? " ms late" : " ms early") + " against the DI"
                      + (sign < 0 ? " (polarity inverted)." : ".");
    // Those stretches are kept out of the fit; the user still has to hear of them.
    const double reach = mapReachMs (settings);
    const auto flips = flipsOnRecord (time, evidence, sign, duration, hop, reach, line);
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
    // A drift may carry the delay out of the range: the windows there are lost, the user must know.
    if (map.driftReal)
        msg += beyondReachSentence (line, duration, reach);
    if (! map.passages.empty())
    {
        msg += " Out of line: ";
        for (std::size_t i = 0; i < map.passages.size() && i < 4; ++i)
        {
            const auto& p = map.passages[i];
            if (i > 0)
                msg += ", ";
            msg += mapPositionText (p.beginSec) + "-" + mapPositionText (p.endSec);
            // A median of windows that do not agree is no delay of the passage.
            msg += p.agrees ? " (" + fixed (p.delayMs - line.at ((p.beginSec + p.endSec) / 2.0), 1) + " ms)"
                            : std::string (" (its windows do not line up: another take or an edit)");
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
