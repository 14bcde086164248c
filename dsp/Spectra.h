#pragma once

#include "AnalysisRecords.h"
#include "AnalysisStop.h"

#include <complex>
#include <cstddef>
#include <vector>

namespace colvane
{
// Averaged spectra of one capture. Plain sums over the active frames (only their ratios
// matter); every vector has topBin + 1 entries and bin 0 stays 0.
struct Spectra
{
    int fftSize = 0;
    int topBin = 0;
    double sampleRate = 0.0;
    std::vector<double> autoDi;
    std::vector<double> autoAmp;
    std::vector<std::complex<double>> cross;     // amp x conj(DI)
    std::vector<double> rawCoherence;
    std::vector<double> smoothCoherence;         // 3-bin average
};

// A list of selected bins, as parallel vectors.
struct BinSet
{
    std::vector<int> bin;
    std::vector<double> hz;
    std::vector<std::complex<double>> cross;
    std::vector<double> weight;

    void add (const Spectra& spectra, int k, double w);
    void add (int k, double freqHz, std::complex<double> crossValue, double w);
    void clear();
    std::size_t size() const { return bin.size(); }
    bool empty() const { return bin.empty(); }
};

// Coherence |cross| / sqrt(autoDi autoAmp) per bin 1..topBin into raw, and its 3-bin
// average into smooth (the top bin counts itself twice, bin 1 likewise). raw and smooth
// must hold at least topBin + 1 entries; bin 0 is left alone.
void computeCoherence (const std::vector<double>& autoDi, const std::vector<double>& autoAmp,
                       const std::vector<std::complex<double>>& cross, int topBin,
                       std::vector<double>& raw, std::vector<double>& smooth);

// The mid-band bins from fLo up to topBin: coherent (smoothed coherence >= coherenceMin)
// and carrying at least 1e-4 of the strongest bin's power in both tracks; weighted by
// their smoothed coherence. A NaN fails every test.
void selectMidBins (const std::vector<double>& autoDi, const std::vector<double>& autoAmp,
                    const std::vector<double>& smoothCoherence,
                    const std::vector<std::complex<double>>& cross, int topBin, int fftSize,
                    double sampleRate, double fLo, double coherenceMin, BinSet& out);

// The mids delay of a LEARN capture: the delay, within +-maxAdvanceMs (refined up to
// 0.02 ms beyond), that lines up the coherence-weighted unit phasors of the bins best,
// either polarity. Needs at least 12 bins. A stopped search is not known.
struct AnalysisMids
{
    bool known = false;
    double delayMs = 0.0;
    double strength = 0.0;
    bool inverted = false;   // the peak is negative: the amp's polarity is inverted
};
AnalysisMids searchAnalysisMids (const BinSet& mids, double maxAdvanceMs, const AnalysisStop* stop = nullptr);

// Everything the LEARN analysis derives from the capture before its correction search,
// kept for the search, the verdict and the display curves.
struct LearnFrontEnd
{
    enum class Outcome
    {
        tooShort,          // verdict 0, nothing else set
        notEnoughSignal,   // verdict 0, band and active frames set
        noRelation,        // verdict 1, band statistics set; the identity's curves still to draw
        ready              // the search may run
    };

    Outcome outcome = Outcome::tooShort;
    int fftSize = 0;
    std::size_t hop = 0;
    std::size_t frames = 0;
    int topBin = 0;
    int loBin = 0;
    int hiBin = 0;
    double requestedLo = 0.0;   // Hz, the band asked for before the conversion to bins
    double requestedHi = 0.0;
    std::vector<std::size_t> activeFrameIndex;   // ascending
    Spectra spectra;
    BinSet useful;   // weight 1
    BinSet mids;     // weight = smoothed coherence
    // Of the DI's band energy where both tracks carry signal, the shares in useful bins and
    // in bins of at least kStrongCoherence.
    double coherentShare = 0.0;
    double stronglyCoherentShare = 0.0;
    double midStrength = 0.0;
    // How well the amp keeps one delay through the capture (DelayHold.h), on the useful
    // bins; negative when it could not be told.
    double delayHold = -1.0;
    bool midKnown = false;
    bool midInverted = false;   // meaningful only when midKnown
};

inline constexpr const char* kNoRelationMessage =
    "No relation found between the two tracks (too little coherence): nothing applied.";

// Unrelated tracks leave a few bins coherent by chance, which a correction lines up well
// (confidence up to 0.85 seen) while most of their band stays unrelated (at most 0.6 of
// it coherent, 0.007 strongly). One performance has most of its band coherent (0.9 and
// more, heavy distortion included), or at least a part of it strongly so (an amp that
// carries the DI only in the low end of the band: 0.13).
inline constexpr double kLeastCoherentShare = 0.75;
inline constexpr double kStrongCoherence = 0.9;
inline constexpr double kLeastStronglyCoherentShare = 0.05;

// One performance keeps its delay through a capture (DelayHold.h): 0.895 and more over 428
// eight-second captures of sound from outside this project (FluidSynth bass through sox
// and guitarix amps, cabinets, 12-15 dB of noise; the lowest a synth bass overdriven into
// a cabinet at 96 kHz), 0.98 with an edit that moves the amp by 2 ms halfway. Another take
// of the same line, its notes moved up to 6-20 ms, mostly stays well below (0.58-0.87),
// though a take whose notes mostly land in time can reach 0.95.
inline constexpr double kLeastDelayHold = 0.88;

// A band that is mostly blurred still relates the tracks when the delay holds firmly and
// the mids agree across most of the mid band: one performance under heavy drive and
// noise as loud as the amp reaches 0.969 and 228 effective bins; the most that other
// songs' tracks reached was 0.924 and 81.
inline constexpr double kRelatingDelayHold = 0.95;
inline constexpr double kRelatingMidBins = 150.0;

// Runs the front end and writes into result what it finds: the band, the active frames,
// the band statistics and the mids delay, and for the three early exits the verdict and
// the message (the identity's display curves of the no-relation exit excepted).
// Never throws for weak or invalid input. Once stopped, what it returns means nothing.
LearnFrontEnd runLearnFrontEnd (const float* amp, const float* di, std::size_t n,
                                const AnalysisSettings& settings, AnalysisResult& result,
                                const AnalysisStop* stop = nullptr);

// Whether the capture's band relates the tracks enough for a correction to mean anything.
bool bandRelated (const LearnFrontEnd& front);

// Whether the capture's mids peak is one the mid-delay estimator accepts.
bool midsAgree (const LearnFrontEnd& front);

// Whether the delay was measured to hold through the capture, and whether it was measured
// not to (neither when it could not be told).
bool delayHolds (const LearnFrontEnd& front);
bool delayWanders (const LearnFrontEnd& front);

// Whether the delay alone relates tracks whose band is mostly blurred (kRelatingDelayHold).
bool relatedByTheirDelay (const LearnFrontEnd& front);
} // namespace colvane
