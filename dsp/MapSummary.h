#pragma once

#include "MapAnalysis.h"
#include "MidDelay.h"

#include <cstdint>
#include <string>
#include <vector>

// Internal steps of the song map, exposed for the tests.
namespace colvane
{
// What the song map keeps of one window's spectra: only what tracking needs.
struct MapWindow
{
    bool ok = false;
    double effectiveBins = 0.0;
    BinSet mids;
    PhatPeak freePeak;   // polarity-free search over the whole range; searched only for a usable window
    bool beyond = false; // that peak is accepted but lies on the bound of the range: the real one is out of reach
};

// A peak refined onto the bound of the range is no peak: its maximum lies beyond, out of reach.
bool onRangeBound (double delayMs, double maxDelayMs);

// Keeps the window's mids and, when the window is usable (ok, at least 30 effective
// bins), runs the polarity-free search over +-maxDelayMs that the anchor choice needs.
// A window whose accepted peak lies on the bound carries no evidence of a delay or a
// polarity; it says that the tracks lie further apart.
MapWindow makeMapWindow (MidSpec&& spec, double maxDelayMs);

struct TrackState
{
    double prev = 0.0;   // ms, the tracked delay
    int misses = 0;
};

struct TrackStep
{
    bool kept = false;
    double delayMs = 0.0;
};

// One window of the tracking, with the polarity sign imposed: a local search around the
// tracked delay (widened by misses) and a search over the whole range. A jump is
// recorded without moving the track. A window whose own polarity contradicts sign is not
// kept: the best it offers under the imposed sign is a side lobe at a wrong delay; nor
// is one whose peak lies on the bound of the range.
TrackStep trackWindow (const MapWindow& window, int sign, double maxDelayMs, TrackState& state);

// The song's polarity and what the windows say against it.
struct MapPolarity
{
    int sign = 1;                              // +1, or -1 when the evidence says inverted
    std::size_t anchor = 0;                    // the strongest window of that polarity; == count when none
    std::vector<std::int8_t> evidence;         // per window: +1 or -1 for an accepted polarity-free peak, else 0
};

// A window votes with its accepted polarity-free peak (strength x effective bins, the
// anchor's own score); the polarity with the larger sum wins, a tie is not inverted.
// One strong window must not outvote a song, nor silence the stretches that disagree.
MapPolarity chooseMapPolarity (const std::vector<MapWindow>& windows);

// A stretch whose windows carry the other polarity.
struct MapFlip
{
    double beginSec = 0.0;
    double endSec = 0.0;
    std::size_t first = 0, last = 0;   // its first and last window
};

// A window agrees with a delay when its own peak lies this close to it (the smallest
// inlier tolerance): the windows of one performance scatter by hundredths of a
// millisecond about their delay, those of unrelated tracks anywhere in the range.
inline constexpr double kAgreementMs = 0.5;

// The share of the windows where both tracks play that must agree: nearly all of them on
// one performance (two thirds of a song whose drift leaves the range at 6:40 of 10:00), a
// fifth at most by chance on unrelated tracks or on tracks further apart than the range.
inline constexpr double kLeastAgreeingShare = 1.0 / 3.0;

// A stretch is said to flip only with this many windows of the other polarity: three
// 4 s windows every 2 s lie wholly inside 8 s of inverted recording. With distortion,
// single windows (or two) of some notes correlate with the other sign; they recur with
// the material, not as a stretch.
inline constexpr int kFewestFlipWindows = 3;

// And only when their peaks are this strong against the song's own (medians): an
// inverted stretch of one recording is measured as well as the rest of it.
inline constexpr double kLeastFlipStrength = 0.5;

// A passage's delay is said only when this share of its flagged windows lie within
// kAgreementMs of their median: all of them for a moved passage, but for a window that
// straddles the edit; a third or so for another take of the line.
inline constexpr double kLeastPassageAgreement = 2.0 / 3.0;

// Runs of windows whose evidence is the polarity other than sign. A run bridges a
// single window that carries no evidence either way, and ends before a window that
// agrees with sign. Bounds as the passages': half a hop either side, within the song.
std::vector<MapFlip> mapPolarityFlips (const std::vector<float>& time, const std::vector<std::int8_t>& evidence,
                                       int sign, double duration, double hopSec);

// What each window's own polarity-free search over the whole range said, one entry per
// window: the song's line is judged against it.
struct MapEvidence
{
    std::vector<std::uint8_t> usable;     // 1 where both tracks play in the mids (ok, at least 30 effective bins)
    std::vector<std::int8_t> polarity;    // +1 or -1 for an accepted peak, else 0
    std::vector<float> delayMs;           // that peak's delay; 0 where none was accepted
    std::vector<std::uint8_t> beyond;     // 1 where that peak lay on the bound of the range
    std::vector<float> strength;          // that peak's strength; 0 where none was accepted (may be empty)
};

// The evidence of the windows, with the polarity the song map chose.
MapEvidence mapEvidence (const std::vector<MapWindow>& windows, const MapPolarity& polarity);

// The delay range the map searches either way (ms): the settings', capped where it stops
// describing two recordings of one performance.
double mapReachMs (const MapSettings& settings);

// Everything after the tracking, pure: used count, robust line and refits, the agreement
// of the windows with the line, drift and its significance, out-of-line flags, isolation,
// passages and the message. time, delay and ok are the per-window series (one entry
// each); sign is the polarity the map imposed. With the windows' evidence the map is
// valid only when enough of the windows where both tracks play agree with the line, the
// stretches of the other polarity are said after the first sentence (except near the
// bound of the range) and a drift that leaves the range says from when; without it the
// kept windows stand for the evidence.
AlignmentMap summariseMap (std::vector<float> time, std::vector<float> delay, std::vector<std::uint8_t> ok,
                           double duration, int sign, const MapSettings& settings,
                           const MapEvidence& evidence = {});

// Song position "m:ss" of p seconds, rounded, negatives as 0.
std::string mapPositionText (double seconds);

// The failure sentences.
std::string mapTooShortMessage (const MapSettings& settings);
inline constexpr const char* kMapNotEnoughSignal =
    "Not enough signal: the DI and the Amp must both play and be coherent in the mids.";
std::string mapNoConsistentDelayMessage (const MapSettings& settings);
// Tracks that line up further apart than the map reaches, about delayMs (positive: amp late).
std::string mapBeyondReachMessage (double delayMs, const MapSettings& settings);
// Why too few windows were kept: not enough signal, or, when the peaks of enough windows
// lay on the bound of the range, tracks that do not line up within it.
std::string mapTooFewWindowsMessage (const MapEvidence& evidence, const MapSettings& settings);
} // namespace colvane
