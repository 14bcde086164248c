#pragma once

// Bass material made by programs outside this project, so that the analyses are checked
// on sound their authors' own generator did not shape: a MIDI line rendered by FluidSynth
// with the FluidR3 GM bass programs, then amps made by sox effects and guitarix LV2
// plug-ins (through lv2apply). What the truth must be exact about (delays, fractional
// ones too, polarity, an edited passage, noise) is applied here in code afterwards.
//
// Every program run is cached in a folder of the build tree, keyed by a hash of what it
// was given, so a test renders once per build tree and reruns read files. A missing
// program throws std::runtime_error with a line that says what to install: a test that
// needs this material fails rather than skips.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace colvane::outside
{
// ---- The line ----

struct Note
{
    double startSec = 0.0;
    double lengthSec = 0.0;
    int key = 40;        // MIDI key: 28 is E1 (41.2 Hz), 23 the low B (30.9 Hz)
    int velocity = 100;  // 1..127
};

// General MIDI bass programs as MIDI program-change values (0-based: GM's 1-based
// numbers are one higher), all in FluidR3 GM's bank 0.
enum class Bass : int
{
    finger = 33,
    pick = 34,
    fretless = 35,
    slap = 36,
    pop = 37,
    synth = 38,
    synth2 = 39,
};

enum class Style
{
    groove,      // a two-bar riff of eighths at 120 bpm, repeated, rests and ties varied
    sparse,      // a note every one to two seconds, held long
    wholeNotes,  // one note every two seconds, held to the next
    lowPedal,    // eighths on the low B, now and then the octave
    fastRuns,    // sixteenths running up and down
};

// A line of the given style filling seconds, reproducible from the seed.
std::vector<Note> bassLine (Style style, double seconds, std::uint32_t seed);

// The same line played again: each note's start moved by a uniform amount within
// +-jitterMs (its end with it) and its velocity by up to +-12, from the seed.
std::vector<Note> anotherTake (const std::vector<Note>& line, double jitterMs, std::uint32_t seed);

// A type-0 standard MIDI file of the line on one channel with the program set first.
std::vector<std::uint8_t> midiFile (const std::vector<Note>& line, Bass program);

// The line rendered by FluidSynth at rate (reverb and chorus off), mixed to mono, exactly
// lround(seconds x rate) samples long (cut, or padded with silence).
std::vector<float> renderBass (const std::vector<Note>& line, Bass program, double rate, double seconds,
                               double gain = 0.5);

// ---- Amps ----

// One stage of an amp chain: sox effects (as on sox's command line after the output
// file, e.g. "gain 24 overdrive 40 10"), or an LV2 plug-in by URI with control values.
// sox clips at full scale, as a recorder would.
struct AmpStage
{
    std::string soxEffects;
    std::string lv2Uri;
    std::vector<std::pair<std::string, double>> controls;
};

AmpStage sox (std::string effects);
AmpStage lv2 (std::string uri, std::vector<std::pair<std::string, double>> controls = {});

// A speaker cabinet's band shaping by sox filters (the guitarix cabinet cannot be run by
// lv2apply): lows cut below about 70 Hz, highs rolled off from 3.5 kHz, a scooped low-mid
// and a presence peak. 1x15 is darker and reaches lower.
AmpStage cab4x10();
AmpStage cab1x15();

// Some amps, each a short chain (the guitarix ones are deterministic under lv2apply):
std::vector<AmpStage> overdriveInto4x10();   // sox gain 24 overdrive 40 10, the cab
std::vector<AmpStage> hardClipInto4x10();    // 30 dB of gain clipped at full scale, the cab
std::vector<AmpStage> preampInto4x10();      // guitarix studio preamp driven, the cab
std::vector<AmpStage> fuzzInto1x15();        // guitarix fuzz, the darker cab
std::vector<AmpStage> tubeScreamerInto4x10(); // guitarix ts9 overdrive, the cab

// x (mono, at rate) through the chain, the same length as x.
std::vector<float> throughAmp (const std::vector<float>& x, double rate, const std::vector<AmpStage>& chain);

// ---- Exact alterations, in code ----

// x late by ms (fractional, negative for early) as a band-limited delay, inverted when
// asked; the same length, silence where nothing was.
std::vector<float> delayedBy (const std::vector<float>& x, double rate, double ms, bool inverted = false);

// Pink noise (-3 dB per octave, Voss-McCartney) added dbBelow under x's RMS, from the seed.
void addPinkNoise (std::vector<float>& x, double dbBelow, std::uint32_t seed);

// x with [fromSec, toSec) taken from y (same rate, same length), as an edit would splice it.
std::vector<float> spliced (const std::vector<float>& x, const std::vector<float>& y, double rate, double fromSec,
                            double toSec);

// ---- Files ----

// Float WAV I/O, mono (a reader mixes channels down). Readers throw std::runtime_error.
void writeWav (const std::string& path, const std::vector<float>& x, double rate);
std::vector<float> readWav (const std::string& path, double* rate = nullptr);

// Where the rendered material is kept: COLVANE_OUTSIDE_CACHE if set, else the folder the
// build gave, else a folder under the system's temporary one.
std::string cacheFolder();
} // namespace colvane::outside
