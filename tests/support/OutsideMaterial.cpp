/*
 * Builds bass test material from programs outside the project, then alters it exactly in code. A
 * note line from bassLine, optionally varied by anotherTake, is encoded by midiFile and rendered
 * by renderBass through fluidsynth. throughAmp can then pass it stage by stage through sox or
 * lv2apply, and delayedBy, addPinkNoise and spliced alter the samples afterwards. Each external
 * run is keyed by a hash of its inputs, written under scratch names in cacheFolder() and renamed
 * into place by publish, so a later call with the same inputs only reads the cached WAV. Failures
 * throw std::runtime_error, with the program's log when there is one.
 */
#include "OutsideMaterial.h"

#include "SignalKit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <unistd.h>

namespace colvane::outside
{
namespace
{
// renderBass checks that this file exists before running fluidsynth, and throws with the package
// to install when it is absent.
constexpr const char* kSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// Uniform integers and reals straight from the engine: the standard distributions may
// differ between library versions, these cannot.
struct Dice
{
    // Seeded once per Dice, so the whole sequence of draws follows from the seed and the order in
    // which they are made.
    std::mt19937 rng;
    explicit Dice (std::uint32_t seed) : rng (seed) {}
    // n must be positive, since zero would divide by zero; below (5) yields 0 to 4.
    int below (int n) { return static_cast<int> (rng() % static_cast<std::uint32_t> (n)); }
    // The divisor is 2^32, one above the largest output of the engine, so 1.0 is never reached.
    double unit() { return static_cast<double> (rng()) / 4294967296.0; }   // [0, 1)
    // A linear map of unit(): within (0.55, 0.95) with unit() = 0.5 gives 0.75.
    double within (double a, double b) { return a + (b - a) * unit(); }
};

// Cache keys: each byte is xored into the state, which is then multiplied, and every add returns
// *this so calls chain.
struct Hash
{
    // Changing this start value or the multiplier changes every key, so files cached under the old
    // keys are no longer found.
    std::uint64_t h = 1469598103934665603ull;
    Hash& add (const void* data, std::size_t n)
    {
        const auto* p = static_cast<const unsigned char*> (data);
        for (std::size_t i = 0; i < n; ++i)
            h = (h ^ p[i]) * 1099511628211ull;
        return *this;
    }
    // The "|" after each string keeps ("ab", "c") and ("a", "bc") from hashing alike.
    Hash& add (const std::string& s) { return add (s.data(), s.size()).add ("|", 1); }
    // The double's bytes are hashed as stored, so 0.0 and -0.0 give different keys.
    Hash& add (double v) { return add (&v, sizeof v); }
    std::string hex() const
    {
        char buf[17];
        // Sixteen zero-padded hex digits plus the terminator fill buf exactly.
        std::snprintf (buf, sizeof buf, "%016llx", static_cast<unsigned long long> (h));
        return buf;
    }
};

// Wraps s in single quotes and turns each embedded quote into '\'' (close, escaped quote, reopen),
// so it's becomes 'it'\''s' and the shell passes it as one word.
std::string shellWord (const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string ("'\\''") : std::string (1, c);
    return q + "'";
}

// A number as the programs read it, whatever the C locale.
std::string number (double v)
{
    char buf[64];
    // Rounds to millionths. The sign is printed separately because the integer part of -0.5 is 0
    // and would lose it: -0.5 gives whole = -500000 and prints "-0.000000"? No: it prints
    // "-0.500000", while 44100 prints "44100.000000".
    const long long whole = std::llround (v * 1e6);
    std::snprintf (buf, sizeof buf, "%s%lld.%06lld", whole < 0 ? "-" : "", std::llabs (whole) / 1000000,
                   std::llabs (whole) % 1000000);
    return buf;
}

void need (const char* program, const char* package)
{
    // The shell's command -v exits nonzero when the program is not on PATH, and that nonzero
    // status triggers the throw.
    const std::string check = std::string ("command -v ") + program + " >/dev/null 2>&1";
    if (std::system (check.c_str()) != 0)
        throw std::runtime_error (std::string ("outside material: the program '") + program
                                  + "' is missing; install the package " + package + " (tools/deps.sh does)");
}

void run (const std::string& command, const std::string& log)
{
    // Both stdout and stderr go to the log, which each run overwrites; on failure its text is
    // appended to the exception.
    const std::string line = command + " >" + shellWord (log) + " 2>&1";
    if (std::system (line.c_str()) != 0)
    {
        std::ifstream in (log);
        std::string said ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        throw std::runtime_error ("outside material: this failed: " + command + "\n" + said);
    }
}

// A name of our own beside the final one; renamed into place when done, so that tests in
// other processes see a whole file or none.
std::string scratch (const std::string& path, const char* what)
{
    // The process id keeps concurrent test processes building the same key from writing one
    // scratch file, while "what" separates the stages within one process. The name always ends in
    // .wav, so the MIDI file becomes "….line.<pid>.wav.mid".
    return path + "." + what + "." + std::to_string (static_cast<long> (::getpid())) + ".wav";
}

void publish (const std::string& from, const std::string& to)
{
    std::error_code ec;
    // An existing target is replaced, so when two processes finish the same key the later one
    // overwrites the earlier file.
    std::filesystem::rename (from, to, ec);
    if (ec)
        throw std::runtime_error ("outside material: cannot move " + from + " to " + to + ": " + ec.message());
}

std::vector<float> fitted (std::vector<float> x, double rate, double seconds)
{
    // For example, 2.5 s at 48000 Hz gives 120000 samples; a longer render is cut, a shorter one
    // padded with zeros.
    x.resize (static_cast<std::size_t> (std::lround (seconds * rate)), 0.0f);
    return x;
}

// Low byte first, the little-endian order RIFF uses.
void put16 (std::vector<std::uint8_t>& b, unsigned v)
{
    b.push_back (static_cast<std::uint8_t> (v & 0xff));
    b.push_back (static_cast<std::uint8_t> ((v >> 8) & 0xff));
}
void put32 (std::vector<std::uint8_t>& b, std::uint32_t v)
{
    put16 (b, v & 0xffff);
    put16 (b, v >> 16);
}
// p[3] is widened before the shift by 24 so that its top bit does not land in a signed int's sign
// bit.
std::uint32_t get32 (const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t> (p[3]) << 24); }
unsigned get16 (const unsigned char* p) { return p[0] | (p[1] << 8); }

// A MIDI variable-length quantity: 7 bits per byte, most significant group first, with 0x80 set on
// all but the last. For example, 200 becomes 0x81 0x48. Five bytes cover all 32 bits.
void midiVarLen (std::vector<std::uint8_t>& b, std::uint32_t v)
{
    std::uint8_t bytes[5];
    int n = 0;
    bytes[n++] = static_cast<std::uint8_t> (v & 0x7f);
    while ((v >>= 7) != 0)
        bytes[n++] = static_cast<std::uint8_t> (0x80 | (v & 0x7f));
    while (n > 0)
        b.push_back (bytes[--n]);
}
} // namespace

// ---- The line ----

std::vector<Note> bassLine (Style style, double seconds, std::uint32_t seed)
{
    // Every random choice below comes from this one Dice in a fixed order, so the same style,
    // seconds and seed give the same notes. An added or removed draw shifts every later choice.
    Dice dice (seed);
    std::vector<Note> line;
    const auto add = [&] (double start, double length, int key, int velocity)
    {
        // A note starting at or after seconds is dropped, and a length is cut so that no note ends
        // after seconds.
        if (start < seconds)
            line.push_back ({ start, std::min (length, seconds - start), key, velocity });
    };
    // E minor pentatonic over the lowest octave and a half of a four-string bass.
    const int scale[] = { 28, 31, 33, 35, 38, 40, 43, 45 };
    switch (style)
    {
        case Style::groove:
        {
            // A riff of 16 eighths: a key or a rest each, then played over and over; every
            // fourth pass changes two of its notes, as a player's fills would.
            constexpr double eighth = 0.25;
            int riff[16];
            // Each slot is a rest with a 1-in-5 chance; otherwise it is one of the six lowest
            // scale keys.
            for (int& k : riff)
                k = dice.below (5) == 0 ? -1 : scale[dice.below (6)];
            // The first slot always sounds key 28, whatever was drawn for it.
            riff[0] = 28;
            // One pass lasts 16 × 0.25 = 4 s, and passes start while their start is before
            // seconds: 10 s gives passes at 0, 4 and 8 s.
            for (int pass = 0; pass * 16 * eighth < seconds; ++pass)
            {
                int played[16];
                std::copy (std::begin (riff), std::end (riff), played);
                // Passes 3, 7, 11 and so on replace two of slots 12 to 15, possibly the same one
                // twice or a former rest, with any of the eight keys. Only the copy changes, so
                // the next pass returns to the riff.
                if (pass % 4 == 3)
                    for (int i = 0; i < 2; ++i)
                        played[12 + dice.below (4)] = scale[dice.below (8)];
                for (int i = 0; i < 16; ++i)
                    if (played[i] >= 0)
                        add ((pass * 16 + i) * eighth, eighth * dice.within (0.55, 0.95), played[i], 80 + dice.below (40));
            }
            break;
        }
        case Style::sparse:
            // The first note starts at 0.1 s, and each gap of 1 to 2 s is drawn after that note's
            // own draws.
            for (double t = 0.1; t < seconds; t += dice.within (1.0, 2.0))
                add (t, dice.within (0.6, 0.95), scale[dice.below (8)], 70 + dice.below (50));
            break;
        case Style::wholeNotes:
            for (double t = 0.0; t < seconds; t += 2.0)
                add (t, 1.98, scale[dice.below (6)], 85 + dice.below (30));
            break;
        case Style::lowPedal:
            for (int i = 0; i * 0.25 < seconds; ++i)
                add (i * 0.25, 0.22, dice.below (8) == 0 ? 35 : 23, 90 + dice.below (30));
            break;
        case Style::fastRuns:
        {
            // at indexes scale, and step moves it by one degree per note.
            int at = dice.below (8), step = 1;
            for (int i = 0; i * 0.125 < seconds; ++i)
            {
                add (i * 0.125, 0.11, scale[at], 75 + dice.below (45));
                // Reverses at either end of the scale, and otherwise at random one time in six.
                // The clamp keeps at within 0..7, so from 0 with step -1 the run turns and goes to
                // 1.
                if (at + step < 0 || at + step > 7 || dice.below (6) == 0)
                    step = -step;
                at = std::clamp (at + step, 0, 7);
            }
            break;
        }
    }
    return line;
}

std::vector<Note> anotherTake (const std::vector<Note>& line, double jitterMs, std::uint32_t seed)
{
    Dice dice (seed);
    auto take = line;
    for (auto& n : take)
    {
        // The jitter is converted from ms to seconds. The start is held at 0 or later, and
        // lengthSec is left alone, so the note's end moves with its start.
        n.startSec = std::max (0.0, n.startSec + dice.within (-jitterMs, jitterMs) / 1000.0);
        // below (25) - 12 spans -12..12, and the clamp keeps the velocity a valid MIDI value.
        n.velocity = std::clamp (n.velocity + dice.below (25) - 12, 1, 127);
    }
    return take;
}

std::vector<std::uint8_t> midiFile (const std::vector<Note>& line, Bass program)
{
    // 9600 ticks per quarter at 120 bpm: a tick is 1/19200 s, finer than any timing here.
    constexpr double ticksPerSec = 19200.0;
    struct Event
    {
        std::uint32_t tick;
        int order;   // offs before ons at the same tick
        std::uint8_t status, a, b;
    };
    std::vector<Event> events;
    for (const auto& n : line)
    {
        // A start of 0.5 s becomes tick 9600; negative starts map to tick 0.
        const auto on = static_cast<std::uint32_t> (std::lround (std::max (0.0, n.startSec) * ticksPerSec));
        // The off comes at least one tick after the on, so a zero-length note still ends after it
        // starts. A note at 0.5 s lasting 0.22 s ends at lround (0.72 × 19200) = 13824.
        const auto off = std::max (on + 1, static_cast<std::uint32_t> (std::lround ((n.startSec + n.lengthSec) * ticksPerSec)));
        const auto key = static_cast<std::uint8_t> (std::clamp (n.key, 0, 127));
        events.push_back ({ on, 1, 0x90, key, static_cast<std::uint8_t> (std::clamp (n.velocity, 1, 127)) });
        events.push_back ({ off, 0, 0x80, key, 0 });
    }
    // Offs sort before ons at the same tick, so a note ending where the same key starts again does
    // not cut off the new note. The stable sort keeps the input order among full ties.
    std::stable_sort (events.begin(), events.end(),
                      [] (const Event& x, const Event& y) { return x.tick != y.tick ? x.tick < y.tick : x.order < y.order; });

    std::vector<std::uint8_t> track;
    // Tempo 500000 us per quarter, then the program.
    for (std::uint8_t v : { 0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20, 0x00, 0xc0 })
        track.push_back (v);
    track.push_back (static_cast<std::uint8_t> (program));
    std::uint32_t now = 0;
    for (const auto& e : events)
    {
        // Deltas are relative to the previous event; the events are sorted, so they never go
        // negative.
        midiVarLen (track, e.tick - now);
        now = e.tick;
        // Every event is written with its full status byte on channel 1, without running status.
        track.push_back (e.status);
        track.push_back (e.a);
        track.push_back (e.b);
    }
    // The end-of-track meta event at delta 0.
    for (std::uint8_t v : { 0x00, 0xff, 0x2f, 0x00 })
        track.push_back (v);

    // Header chunk: length 6, format 0, one track, followed by the division.
    std::vector<std::uint8_t> file { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1 };
    file.push_back (9600 >> 8);
    file.push_back (9600 & 0xff);
    for (char c : { 'M', 'T', 'r', 'k' })
        file.push_back (static_cast<std::uint8_t> (c));
    const auto size = static_cast<std::uint32_t> (track.size());
    // The track length is big-endian, as MIDI requires, unlike the little-endian WAV fields.
    for (int shift : { 24, 16, 8, 0 })
        file.push_back (static_cast<std::uint8_t> ((size >> shift) & 0xff));
    file.insert (file.end(), track.begin(), track.end());
    return file;
}

std::vector<float> renderBass (const std::vector<Note>& line, Bass program, double rate, double seconds, double gain)
{
    const auto midi = midiFile (line, program);
    // The key covers the MIDI bytes, rate and gain but not seconds. One cached render therefore
    // serves any length, and fitted cuts or pads it on every call.
    const std::string base = cacheFolder() + "/bass-" + Hash().add (midi.data(), midi.size()).add (rate).add (gain).hex();
    const std::string wav = base + ".wav";
    if (! std::filesystem::exists (wav))
    {
        need ("fluidsynth", "fluidsynth");
        if (! std::filesystem::exists (kSoundFont))
            throw std::runtime_error (std::string ("outside material: ") + kSoundFont
                                      + " is missing; install the package fluid-soundfont-gm (tools/deps.sh does)");
        const std::string mid = scratch (base, "line") + ".mid";
        {
            // The block closes the stream, so the file is complete before fluidsynth reads it.
            std::ofstream out (mid, std::ios::binary);
            out.write (reinterpret_cast<const char*> (midi.data()), static_cast<std::streamsize> (midi.size()));
        }
        const std::string rendered = scratch (base, "fluid");
        // The fluidsynth flags run it without MIDI input or its shell, quietly, with reverb and
        // chorus off, rendering at the given gain and rate to a float WAV file. The numbers are
        // formatted by number() so the command reads the same in any locale.
        run ("fluidsynth -n -i -q -R 0 -C 0 -g " + number (gain) + " -r " + number (rate)
                 + " -O float -T wav -F " + shellWord (rendered) + " " + shellWord (kSoundFont) + " " + shellWord (mid),
             base + ".log");
        double got = 0.0;
        const auto x = readWav (rendered, &got);
        // A render that comes back at a different rate, off by more than 0.5 Hz, is rejected
        // rather than cached.
        if (std::abs (got - rate) > 0.5)
            throw std::runtime_error ("outside material: fluidsynth rendered at " + number (got) + " Hz, not " + number (rate));
        const std::string mono = scratch (base, "mono");
        // readWav averages the render's channels, so the cached file is mono float in this file's
        // own layout.
        writeWav (mono, x, rate);
        std::filesystem::remove (rendered);
        std::filesystem::remove (mid);
        publish (mono, wav);
    }
    return fitted (readWav (wav), rate, seconds);
}

// ---- Amps ----

AmpStage sox (std::string effects) { return { std::move (effects), {}, {} }; }
// A stage with a non-empty lv2Uri is run as a plug-in by throughAmp; soxEffects is then ignored.
AmpStage lv2 (std::string uri, std::vector<std::pair<std::string, double>> controls)
{
    return { {}, std::move (uri), std::move (controls) };
}

AmpStage cab4x10()
{
    return sox ("highpass -2 70 0.8q lowpass -2 3500 0.7q lowpass -2 4500 0.9q equalizer 450 1.2q -4 "
                "equalizer 1800 1.5q 5 equalizer 3000 2q -3");
}
AmpStage cab1x15()
{
    return sox ("highpass -2 45 0.8q lowpass -2 2200 0.7q lowpass -2 3200 0.9q equalizer 700 1q -3 "
                "equalizer 1300 1.5q 3");
}

std::vector<AmpStage> overdriveInto4x10() { return { sox ("gain 24 overdrive 40 10 gain -6"), cab4x10() }; }
std::vector<AmpStage> hardClipInto4x10() { return { sox ("gain 30 gain -6"), cab4x10() }; }
std::vector<AmpStage> preampInto4x10()
{
    return { lv2 ("http://guitarix.sourceforge.net/plugins/gx_studiopre#studiopre", { { "volume", 0.9 }, { "master", 0.7 } }),
             cab4x10() };
}
std::vector<AmpStage> fuzzInto1x15()
{
    return { lv2 ("http://guitarix.sourceforge.net/plugins/gx_fuzz_#fuzz_", { { "DRIVE", 60.0 } }), cab1x15() };
}
std::vector<AmpStage> tubeScreamerInto4x10()
{
    return { lv2 ("http://guitarix.sourceforge.net/plugins/gxts9#ts9sim", { { "fslider2_", 1.0 }, { "fslider0_", -6.0 } }), cab4x10() };
}

std::vector<float> throughAmp (const std::vector<float>& x, double rate, const std::vector<AmpStage>& chain)
{
    Hash h;
    // The key covers the raw sample bytes, the rate, and every stage's fields in chain order, so
    // reordering the stages gives another key.
    h.add (x.data(), x.size() * sizeof (float)).add (rate);
    for (const auto& s : chain)
    {
        h.add (s.soxEffects).add (s.lv2Uri);
        for (const auto& [symbol, value] : s.controls)
            h.add (symbol).add (value);
    }
    const std::string base = cacheFolder() + "/amp-" + h.hex();
    const std::string wav = base + ".wav";
    if (! std::filesystem::exists (wav))
    {
        // Each stage reads in and writes a fresh scratch file that becomes the next stage's input;
        // the previous file is removed. With an empty chain, the input is simply read back.
        std::string in = scratch (base, "in");
        writeWav (in, x, rate);
        int step = 0;
        for (const auto& s : chain)
        {
            const std::string out = scratch (base, ("stage" + std::to_string (step++)).c_str());
            if (! s.lv2Uri.empty())
            {
                need ("lv2apply", "lilv-utils");
                // Each control is passed as its symbol and a locale-independent value, and the
                // plug-in URI comes last.
                std::string command = "lv2apply -i " + shellWord (in) + " -o " + shellWord (out);
                for (const auto& [symbol, value] : s.controls)
                    command += " -c " + shellWord (symbol) + " " + number (value);
                run (command + " " + shellWord (s.lv2Uri), base + ".log");
            }
            else
            {
                need ("sox", "sox");
                // -D turns off dithering, -V1 limits messages to errors, and the output is written
                // as 32-bit float, before the effects.
                run ("sox -D -V1 " + shellWord (in) + " -e floating-point -b 32 " + shellWord (out) + " " + s.soxEffects,
                     base + ".log");
            }
            std::filesystem::remove (in);
            in = out;
        }
        // Read back and written again by us: one format whatever the last program wrote.
        const auto y = readWav (in);
        const std::string mono = scratch (base, "mono");
        writeWav (mono, y, rate);
        std::filesystem::remove (in);
        publish (mono, wav);
    }
    auto y = readWav (wav);
    // Stages that lengthen the sound, such as filter tails, are cut back to x's length; shorter
    // results are padded with zeros.
    y.resize (x.size(), 0.0f);
    return y;
}

// ---- Exact alterations ----

std::vector<float> delayedBy (const std::vector<float>& x, double rate, double ms, bool inverted)
{
    // 1.5 ms at 48000 Hz is 72 samples; a negative ms gives a negative count, meaning early.
    const double samples = ms * rate / 1000.0;
    // Silence on both sides, so the circular delay wraps nothing back in.
    const auto pad = static_cast<std::size_t> (std::ceil (std::abs (samples))) + 256;
    std::vector<float> padded (pad, 0.0f);
    padded.insert (padded.end(), x.begin(), x.end());
    padded.resize (padded.size() + pad, 0.0f);
    const auto y = test::fractionalDelay (padded, samples);
    // Taking the slice from pad onward restores the original alignment, and only the shift
    // remains.
    std::vector<float> out (y.begin() + static_cast<std::ptrdiff_t> (pad),
                            y.begin() + static_cast<std::ptrdiff_t> (pad + x.size()));
    if (inverted)
        for (auto& v : out)
            v = -v;
    return out;
}

void addPinkNoise (std::vector<float>& x, double dbBelow, std::uint32_t seed)
{
    // An empty x returns at once; the mean below would otherwise divide by zero.
    if (x.empty())
        return;
    Dice dice (seed);
    constexpr int rows = 16;
    double row[rows] = {};
    double total = 0.0;
    std::vector<double> pink (x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        // The row to renew is the count of trailing zeros of the index: row r every 2^r samples.
        const std::size_t k = i + 1;
        int r = 0;
        while (r < rows - 1 && ((k >> r) & 1u) == 0)
            ++r;
        // The running total is updated by the one changed row instead of summing all sixteen.
        total -= row[r];
        row[r] = dice.within (-1.0, 1.0);
        total += row[r];
        // A white term is added on every sample on top of the rows.
        pink[i] = total + dice.within (-1.0, 1.0);
    }
    double mean = 0.0;
    for (double v : pink)
        mean += v;
    // The mean is removed so that the noise adds no DC offset.
    mean /= static_cast<double> (pink.size());
    double energy = 0.0;
    for (auto& v : pink)
    {
        v -= mean;
        energy += v * v;
    }
    const double noiseRms = std::sqrt (energy / static_cast<double> (pink.size()));
    // Scales the noise RMS to dbBelow under x's: dbBelow = 20 gives 0.1 × rms (x). A silent x, or
    // all-zero noise, adds nothing.
    const double scale = noiseRms > 0.0 ? test::rms (x) * std::pow (10.0, -dbBelow / 20.0) / noiseRms : 0.0;
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] += static_cast<float> (scale * pink[i]);
}

std::vector<float> spliced (const std::vector<float>& x, const std::vector<float>& y, double rate, double fromSec,
                            double toSec)
{
    auto out = x;
    // Both ends are clamped to 0..x.size(): 1.0 to 1.5 s at 48000 Hz copies samples 48000 to
    // 71999. The copy also stops at y's end, and b ≤ a copies nothing.
    const auto a = static_cast<std::size_t> (std::clamp (std::lround (fromSec * rate), 0L, static_cast<long> (x.size())));
    const auto b = static_cast<std::size_t> (std::clamp (std::lround (toSec * rate), 0L, static_cast<long> (x.size())));
    for (std::size_t i = a; i < b && i < y.size(); ++i)
        out[i] = y[i];
    return out;
}

// ---- Files ----

void writeWav (const std::string& path, const std::vector<float>& x, double rate)
{
    std::vector<std::uint8_t> b;
    // Four bytes per sample, narrowed to the 32-bit size field.
    const auto data = static_cast<std::uint32_t> (x.size() * 4);
    const auto sr = static_cast<std::uint32_t> (std::lround (rate));
    for (char c : { 'R', 'I', 'F', 'F' })
        b.push_back (static_cast<std::uint8_t> (c));
    // The RIFF size counts everything after its own 8 bytes: "WAVE" (4), the fmt chunk (8 + 16)
    // and the data header (8), which makes 36 plus the data.
    put32 (b, 36 + data);
    for (char c : { 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ' })
        b.push_back (static_cast<std::uint8_t> (c));
    put32 (b, 16);
    put16 (b, 3);   // IEEE float
    // One channel at sr, giving 4 bytes per frame and sr × 4 bytes per second, with 32 bits per
    // sample.
    put16 (b, 1);
    put32 (b, sr);
    put32 (b, sr * 4);
    put16 (b, 4);
    put16 (b, 32);
    for (char c : { 'd', 'a', 't', 'a' })
        b.push_back (static_cast<std::uint8_t> (c));
    put32 (b, data);
    std::ofstream out (path, std::ios::binary);
    out.write (reinterpret_cast<const char*> (b.data()), static_cast<std::streamsize> (b.size()));
    // The floats are written as their bytes in memory.
    out.write (reinterpret_cast<const char*> (x.data()), static_cast<std::streamsize> (data));
    // Checked once, after both writes, so a failure in either throws.
    if (! out)
        throw std::runtime_error ("outside material: cannot write " + path);
}

std::vector<float> readWav (const std::string& path, double* rate)
{
    std::ifstream in (path, std::ios::binary);
    const std::vector<unsigned char> f ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    // Anything shorter than 12 bytes, or without the RIFF and WAVE tags, is rejected, and that
    // includes a file that could not be opened.
    if (f.size() < 12 || std::memcmp (f.data(), "RIFF", 4) != 0 || std::memcmp (f.data() + 8, "WAVE", 4) != 0)
        throw std::runtime_error ("outside material: not a WAV file: " + path);
    unsigned format = 0, channels = 0, bits = 0;
    double sr = 0.0;
    // Walks the chunks after the 12-byte header. Each chunk has a 4-byte id and a little-endian
    // 4-byte size.
    for (std::size_t at = 12; at + 8 <= f.size();)
    {
        const std::uint32_t size = get32 (&f[at + 4]);
        const std::size_t body = at + 8;
        // A chunk running past the end stops the walk, which ends in the "no audio" throw.
        if (body + size > f.size())
            break;
        if (std::memcmp (&f[at], "fmt ", 4) == 0 && size >= 16)
        {
            format = get16 (&f[body]);
            channels = get16 (&f[body + 2]);
            sr = get32 (&f[body + 4]);
            bits = get16 (&f[body + 14]);
            // WAVE_FORMAT_EXTENSIBLE carries the real format code in the first two bytes of its
            // sub-format, 24 bytes into the body.
            if (format == 0xfffe && size >= 26)
                format = get16 (&f[body + 24]);
        }
        else if (std::memcmp (&f[at], "data", 4) == 0 && channels > 0)
        {
            const std::size_t width = bits / 8;
            if (! ((format == 3 && bits == 32) || (format == 1 && (bits == 16 || bits == 24 || bits == 32))))
                throw std::runtime_error ("outside material: unread WAV format in " + path);
            // A trailing partial frame is ignored.
            const std::size_t frames = size / (width * channels);
            std::vector<float> x (frames, 0.0f);
            for (std::size_t i = 0; i < frames; ++i)
            {
                double s = 0.0;
                for (unsigned c = 0; c < channels; ++c)
                {
                    // Samples are interleaved: frame i, channel c.
                    const unsigned char* p = &f[body + (i * channels + c) * width];
                    if (format == 3)
                    {
                        float v;
                        std::memcpy (&v, p, 4);
                        s += v;
                    }
                    else if (bits == 16)
                        s += static_cast<std::int16_t> (get16 (p)) / 32768.0;
                    else if (bits == 24)
                        s += static_cast<std::int32_t> ((p[0] << 8) | (p[1] << 16) | (static_cast<std::uint32_t> (p[2]) << 24)) / 2147483648.0;
                    else
                        s += static_cast<std::int32_t> (get32 (p)) / 2147483648.0;
                }
                // Channels are averaged, not summed.
                x[i] = static_cast<float> (s / channels);
            }
            if (rate != nullptr)
                *rate = sr;
            return x;
        }
        // Chunks are padded to even sizes, so an odd size skips one extra byte.
        at = body + size + (size & 1u);
    }
    throw std::runtime_error ("outside material: no audio in " + path);
}

std::string cacheFolder()
{
    std::string folder;
    // A set but empty variable counts as unset.
    if (const char* env = std::getenv ("COLVANE_OUTSIDE_CACHE"); env != nullptr && *env != 0)
        folder = env;
#ifdef COLVANE_OUTSIDE_CACHE_DIR
    else
        folder = COLVANE_OUTSIDE_CACHE_DIR;
#else
    else
        folder = (std::filesystem::temp_directory_path() / "colvane-outside-material").string();
#endif
    std::error_code ec;
    // Run on every call; an existing folder is not an error.
    std::filesystem::create_directories (folder, ec);
    if (ec)
        throw std::runtime_error ("outside material: cannot make the folder " + folder + ": " + ec.message());
    return folder;
}
} // namespace colvane::outside
