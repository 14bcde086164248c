#pragma once

#include <string>
#include <vector>

// The records with which the LEARN analysis meets the processor, the corrector and the
// editor. Plain values: copyable, movable, no behaviour. The implicit destructors release
// members in reverse declaration order, which is the order the rest of the system expects,
// so none is declared here (a declared one would also suppress the moves).
//
// Sign convention everywhere: the amp comes first, the DI second, and a positive advance
// means the amp is late and is played earlier.
namespace colvane
{
// The choices of a LEARN request and its outcome. The numbers are those the parameters
// and the saved state hold: never renumber them.
enum class Target : int
{
    sub = 0,  // the band's top at most 100 Hz
    bass = 1, // at most 250 Hz
    wide = 2, // at least 2 kHz
};

enum class CorrectionMode : int
{
    delay = 0,
    polarity = 1, // delay + polarity
    rotation = 2, // delay + polarity + all-pass rotation
    fine = 3,     // a FIR
};

enum class Verdict : int
{
    messageOnly = 0, // no analysis, or it stopped before its search
    noRelation = 1,  // no relation or confidence too low: nothing applied
    inPhase = 2,     // already in phase: the best correction gains too little
    aligned = 3,     // the best correction is applied
};

// One correction of the amp track.
struct Correction
{
    double advance = 0.0;      // ms; positive plays the amp earlier. For a fine correction: the FIR's mean advance 300..1000 Hz, display only
    bool invert = false;       // polarity inverted; for a fine correction, the polarity the FIR was designed with (already in the taps)
    bool rotation = false;     // second-order all-pass on
    double rotFreq = 80.0;     // Hz
    double rotQ = 0.7;
    bool fine = false;         // the correction is the FIR in taps; the fields above then do not shape the sound
    int centre = 0;            // samples: the FIR's centre tap
    std::vector<float> taps;   // 2 x centre + 1 taps when fine, empty otherwise
};

// Snapshot of one LEARN request. The defaults are those of a fresh plug-in at 48 kHz and
// a 20 ms latency; learnSettings (LearnSettings.h) makes every request.
struct AnalysisSettings
{
    double sampleRate = 48000.0;    // Hz, rate of both captured tracks
    double bandLo = 25.0;           // Hz
    double bandHi = 300.0;          // Hz
    Target target = Target::bass;
    CorrectionMode corrMode = CorrectionMode::fine;
    double coherenceMin = 0.5;
    double confidenceMin = 0.3;
    double maxAdvanceMs = 19.625;   // ms: min(20, (latency samples - 18) x 1000 / sampleRate)
    double rotationLimit = 150.0;   // Hz: top of the rotation grid
    double midWindowMs = 1.0;       // ms
    double latencyMs = 20.0;        // ms: the latency a fine FIR is designed for
    int firMargin = 128;            // samples between the FIR's centre tap and the latency
    double minGainDb = 0.05;        // dB
};

// Outcome of one LEARN analysis.
struct AnalysisResult
{
    Verdict verdict = Verdict::messageOnly;
    std::string message;
    Correction applied;           // copy of best on verdict 3, the identity otherwise
    Correction best;
    double confidence = 0.0;      // 0..1
    double gain = 0.0;            // dB
    double bestGain = 0.0;        // dB
    double rawGain = 0.0;         // dB
    double longGain = 0.0;        // dB
    double loudness = 0.0;        // dB
    double mixReal = 0.0;         // dB
    double matchAmp = 1.0;        // 1..4
    double matchMix = 1.0;        // 1..2
    double bandLo = 0.0;          // Hz
    double bandHi = 0.0;          // Hz
    double usefulLo = 0.0;        // Hz
    double usefulHi = 0.0;        // Hz
    double coh = 0.0;
    bool midKnown = false;
    double midDelay = 0.0;        // ms, positive: the amp is late
    double midShift = 0.0;        // ms
    bool driftKnown = false;
    double drift = 0.0;           // ms
    double driftSpanSec = 0.0;    // s
    double driftRate = 0.0;       // ms per s
    double refTimeSec = 0.0;      // s
    int source = 0;               // 1 simulation or render, 2 recorded amp
    int activeFrames = 0;
    std::vector<float> shiftMs;
    std::vector<float> shiftDb;
    std::vector<float> phHz;
    std::vector<float> phBefore;  // degrees
    std::vector<float> phAfter;   // degrees
    std::vector<float> phCoh;
    std::vector<float> waveDi;
    std::vector<float> waveA0;
    std::vector<float> waveA1;
    double waveMs = 0.0;          // ms
};
} // namespace colvane
