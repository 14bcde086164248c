#include "MapAnalysis.h"

#include "MapSummary.h"
#include "MidDelay.h"

#include <algorithm>
#include <cmath>

namespace colvane
{
namespace
{
// Windows denser than this add no information and multiply the work and memory.
constexpr double kDensestHopPerWindow = 1.0 / 16.0;

bool usable (const MapWindow& w) { return w.ok && w.effectiveBins >= 30.0; }

// Within this of the bound a peak is on it: far finer than the hundredths the map reports,
// far coarser than where the refinement of a peak beyond the bound stops.
constexpr double kOnBoundMs = 0.001;

// The polarity-free search of the same range finds its peak with the other sign.
bool contradicts (const PhatPeak& free, int sign) { return free.found && sign * free.peakValue < 0.0; }

// How far a map that found no delay within its reach looks for one the windows share:
// the widest range a map may be asked for (a window's bins, 1.5 Hz apart, tell delays
// apart up to 680 ms).
constexpr double kWideLookMs = 100.0;

struct FarDelay
{
    bool found = false;
    double delayMs = 0.0;
};

// The delay beyond the reach that the windows agree on, as the map's line needs them to
// (at least four, and a third of those where both tracks play, within kAgreementMs of
// one another with one polarity); none when they do not.
FarDelay farDelay (const std::vector<MapWindow>& windows, double reach, const AnalysisStop* stop)
{
    FarDelay far;
    if (! (reach > 0.0 && reach < kWideLookMs))
        return far;
    std::vector<double> delays;
    std::vector<int> signs;
    int playing = 0;
    for (const auto& w : windows)
    {
        if (stopRequested (stop))
            return far;
        if (! usable (w))
            continue;
        ++playing;
        const PhatPeak p = phatPeak (w.mids, -kWideLookMs, kWideLookMs, 0);
        if (p.found && p.strength >= midPeakThreshold (w.effectiveBins) && std::abs (p.delayMs) > reach
            && ! onRangeBound (p.delayMs, kWideLookMs))
        {
            delays.push_back (p.delayMs);
            signs.push_back (p.peakValue < 0.0 ? -1 : 1);
        }
    }
    std::size_t bestCount = 0;
    std::vector<double> best;
    for (std::size_t i = 0; i < delays.size(); ++i)
    {
        std::vector<double> near;
        for (std::size_t j = 0; j < delays.size(); ++j)
            if (signs[j] == signs[i] && std::abs (delays[j] - delays[i]) <= kAgreementMs)
                near.push_back (delays[j]);
        if (near.size() > bestCount)
        {
            bestCount = near.size();
            best = std::move (near);
        }
    }
    if (static_cast<int> (bestCount) < kFewestMapWindows || static_cast<double> (bestCount) < kLeastAgreeingShare * playing)
        return far;
    std::sort (best.begin(), best.end());
    far.found = true;
    far.delayMs = best[best.size() / 2];
    return far;
}

struct Geometry
{
    bool ok = false;
    std::size_t window = 0, hop = 0, count = 0;
};

Geometry geometry (std::size_t n, double rate, const MapSettings& s)
{
    Geometry g;
    if (! (std::isfinite (rate) && rate > 0.0))
        return g;
    // std::round rounds halves away from zero, as lround does, without its overflow.
    const double w = std::round (rate * s.windowSec), h = std::round (s.hopSec * rate);
    if (! (w >= 1.0 && h >= 1.0) || ! (w + (kFewestMapWindows - 1) * h <= static_cast<double> (n))
        || h < w * kDensestHopPerWindow)
        return g;
    g.window = static_cast<std::size_t> (w);
    // A hop past the end gives one window either way; capped so that it converts.
    g.hop = static_cast<std::size_t> (std::min (h, static_cast<double> (n)));
    g.count = (n - g.window) / g.hop + 1;
    g.ok = true;
    return g;
}
} // namespace

double mapShortestSec (const MapSettings& settings)
{
    // Settings no windows can be laid out by are read as the defaults.
    const double w = settings.windowSec, h = settings.hopSec;
    const bool sane = std::isfinite (w) && std::isfinite (h) && w > 0.0 && h >= w * kDensestHopPerWindow
                      && w + (kFewestMapWindows - 1) * h < 1.0e9;
    const MapSettings& used = sane ? settings : MapSettings {};
    return used.windowSec + (kFewestMapWindows - 1) * used.hopSec;
}

bool onRangeBound (double delayMs, double maxDelayMs) { return std::abs (delayMs) >= maxDelayMs - kOnBoundMs; }

MapWindow makeMapWindow (MidSpec&& spec, double maxDelayMs)
{
    MapWindow w;
    w.ok = spec.ok;
    w.effectiveBins = spec.effectiveBins;
    w.mids = std::move (spec.mids);
    if (usable (w))
    {
        w.freePeak = phatPeak (w.mids, -maxDelayMs, maxDelayMs, 0);
        w.beyond = w.freePeak.found && w.freePeak.strength >= midPeakThreshold (w.effectiveBins)
                   && onRangeBound (w.freePeak.delayMs, maxDelayMs);
    }
    return w;
}

TrackStep trackWindow (const MapWindow& window, int sign, double maxDelayMs, TrackState& state)
{
    TrackStep step;
    if (! usable (window))
    {
        state.misses += 1;
        return step;
    }
    const double e = std::min (0.6 * state.misses + 1.5, 6.0);
    const double lo = std::max (state.prev - e, -maxDelayMs), hi = std::min (state.prev + e, maxDelayMs);
    const PhatPeak local = phatPeak (window.mids, lo, hi, sign);
    const PhatPeak global = phatPeak (window.mids, -maxDelayMs, maxDelayMs, sign);
    if (! local.found || ! global.found)
    {
        state.misses += 1;
        return step;
    }
    const double thr = midPeakThreshold (window.effectiveBins);
    // Under an imposed polarity, a window of the other polarity still offers a side lobe
    // of its real peak (0.35 of it over 250..2500 Hz, 0.29 ms away), above the 0.3 floor:
    // a wrong delay. The polarity-free search of the same range tells them apart.
    auto globalFree = [&]
    {
        return window.freePeak.found ? window.freePeak : phatPeak (window.mids, -maxDelayMs, maxDelayMs, 0);
    };
    // The whole range's polarity-free peak, when it lies in the local range, is that
    // range's peak too, which spares the local polarity-free search in the usual case.
    auto localContradicts = [&]
    {
        const PhatPeak& whole = window.freePeak;
        if (whole.found && whole.delayMs >= lo && whole.delayMs <= hi)
            return contradicts (whole, sign);
        return contradicts (phatPeak (window.mids, lo, hi, 0), sign);
    };
    if (local.strength >= thr && local.strength >= 0.6 * global.strength && ! onRangeBound (local.delayMs, maxDelayMs)
        && ! localContradicts())
    {
        step = { true, local.delayMs };
        state.prev = local.delayMs;
        state.misses = 0;
    }
    else if (global.strength >= thr && global.strength > 1.5 * std::max (local.strength, 0.0)
             && ! onRangeBound (global.delayMs, maxDelayMs) && ! contradicts (globalFree(), sign))
    {
        // A jump is recorded, but the track stays where it was.
        step = { true, global.delayMs };
        state.misses += 1;
    }
    else
    {
        state.misses += 1;
    }
    return step;
}

MapPolarity chooseMapPolarity (const std::vector<MapWindow>& windows)
{
    MapPolarity p;
    const std::size_t count = windows.size();
    p.anchor = count;
    p.evidence.assign (count, 0);
    double weight[2] = { 0.0, 0.0 };   // not inverted, inverted
    for (std::size_t k = 0; k < count; ++k)
    {
        const auto& w = windows[k];
        if (! usable (w) || w.beyond || ! w.freePeak.found || ! (w.freePeak.strength >= midPeakThreshold (w.effectiveBins)))
            continue;
        const double score = w.freePeak.strength * w.effectiveBins;
        if (! std::isfinite (score))
            continue;
        const bool inverted = w.freePeak.peakValue < 0.0;
        p.evidence[k] = inverted ? -1 : 1;
        weight[inverted ? 1 : 0] += score;
    }
    p.sign = weight[1] > weight[0] ? -1 : 1;

    // The anchor: the strongest window of the song's polarity (the earliest of equals).
    double bestScore = 0.0;
    for (std::size_t k = 0; k < count; ++k)
    {
        if (p.evidence[k] != p.sign)
            continue;
        const double score = windows[k].freePeak.strength * windows[k].effectiveBins;
        if (score > bestScore)
        {
            bestScore = score;
            p.anchor = k;
        }
    }
    return p;
}

MapEvidence mapEvidence (const std::vector<MapWindow>& windows, const MapPolarity& polarity)
{
    MapEvidence e;
    const std::size_t count = windows.size();
    e.usable.assign (count, 0);
    e.polarity.assign (count, 0);
    e.delayMs.assign (count, 0.0f);
    e.beyond.assign (count, 0);
    e.strength.assign (count, 0.0f);
    for (std::size_t k = 0; k < count; ++k)
    {
        e.usable[k] = usable (windows[k]) ? 1 : 0;
        e.beyond[k] = windows[k].beyond ? 1 : 0;
        if (k < polarity.evidence.size() && polarity.evidence[k] != 0)
        {
            e.polarity[k] = polarity.evidence[k];
            e.delayMs[k] = static_cast<float> (windows[k].freePeak.delayMs);
            e.strength[k] = static_cast<float> (windows[k].freePeak.strength);
        }
    }
    return e;
}

AlignmentMap analyseMap (const float* amp, const float* di, std::size_t n, double rate, const MapSettings& settings,
                         const AnalysisStop* stop)
{
    const Geometry g = geometry (n, rate, settings);
    if (! g.ok || amp == nullptr || di == nullptr)
    {
        AlignmentMap map;
        map.duration = std::isfinite (rate) && rate > 0.0 ? static_cast<double> (n) / rate : 0.0;
        map.message = mapTooShortMessage (settings);
        return map;
    }
    const double duration = static_cast<double> (n) / rate;
    const double range = mapReachMs (settings);

    std::vector<MapWindow> windows;
    windows.reserve (g.count);
    std::vector<float> time (g.count), delay (g.count, 0.0f);
    std::vector<std::uint8_t> ok (g.count, 0);
    for (std::size_t k = 0; k < g.count && ! stopRequested (stop); ++k)
    {
        const std::size_t s = k * g.hop;
        windows.push_back (makeMapWindow (buildMidSpec (amp + s, di + s, g.window, rate, settings.coherenceMin, stop), range));
        time[k] = static_cast<float> ((static_cast<double> (s) + static_cast<double> (g.window) / 2.0) / rate);
    }
    if (stopRequested (stop))
        return {};

    // A map that finds no delay within its reach says when the tracks line up beyond it.
    auto sayTheDistance = [&] (AlignmentMap& map)
    {
        const FarDelay far = farDelay (windows, range, stop);
        if (far.found)
            map.message = mapBeyondReachMessage (far.delayMs, settings);
    };

    const MapPolarity polarity = chooseMapPolarity (windows);
    if (polarity.anchor >= g.count)
    {
        AlignmentMap map;
        map.duration = duration;
        map.message = mapTooFewWindowsMessage (mapEvidence (windows, polarity), settings);
        sayTheDistance (map);
        if (stopRequested (stop))
            return {};
        map.time = std::move (time);
        map.delay = std::move (delay);
        map.ok = std::move (ok);
        return map;
    }

    const std::size_t anchor = polarity.anchor;
    const int sign = polarity.sign;
    const double anchorDelay = windows[anchor].freePeak.delayMs;
    delay[anchor] = static_cast<float> (anchorDelay);
    ok[anchor] = 1;

    auto track = [&] (std::size_t k, TrackState& state)
    {
        const TrackStep step = trackWindow (windows[k], sign, range, state);
        if (step.kept)
        {
            delay[k] = static_cast<float> (step.delayMs);
            ok[k] = 1;
        }
    };
    TrackState forward { anchorDelay, 0 };
    for (std::size_t k = anchor + 1; k < g.count && ! stopRequested (stop); ++k)
        track (k, forward);
    TrackState backward { anchorDelay, 0 };
    for (std::size_t k = anchor; k-- > 0 && ! stopRequested (stop);)
        track (k, backward);
    if (stopRequested (stop))
        return {};

    const MapEvidence evidence = mapEvidence (windows, polarity);
    auto map = summariseMap (std::move (time), std::move (delay), std::move (ok), duration, sign, settings, evidence);
    if (! map.valid)
    {
        sayTheDistance (map);
        if (stopRequested (stop))
            return {};
    }
    return map;
}
} // namespace colvane
