/*
 * Turns the learn command's options into a LEARN request and runs it on a stretch of two WAV
 * tracks. learnArguments first splits "--band LO HI" into two options for the common parser.
 * learnRequest checks each option against its parameter's range or choices and passes each value
 * through the parameter's start and step. It then builds the analysis settings and the stretch's
 * start and length in samples. runLearn calls learnRequest once at 48000 Hz before any file is
 * opened, then again at the amp file's rate. It reads the same samples from both tracks, runs
 * analyse and prints the result and the stretch as one JSON object. Warnings, failures and exit
 * codes go to err.
 */
#include "LearnCommand.h"

#include "Analyse.h"
#include "Json.h"
#include "LearnSettings.h"
#include "WavReader.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <ostream>


namespace colvane::tool
{
namespace
{
// Samples read per pass while skipping, so the scratch buffer stays at 65536 floats however late
// the stretch starts.
constexpr std::size_t kChunk = 65536;

// The listen time's default, as the plug-in declares it; the other defaults are those
// of LearnParameters.
constexpr double kDefaultListenSec = 8.0;

// Reads past the first `skip` samples; false when the file ends first.
bool skipFrames (WavReader& reader, std::uint64_t skip)
{
    std::vector<float> scratch (kChunk);
    while (skip > 0)
    {
        // The smaller of what is left and the chunk, so a read never goes past the scratch buffer.
        const auto want = static_cast<std::size_t> (std::min<std::uint64_t> (skip, kChunk));
        const std::size_t got = reader.read (scratch.data(), want);
        // Nothing read means the file ended, or could not be read, before the start was reached.
        if (got == 0)
            return false;
        skip -= got;
    }
    return true;
}

// Up to `count` mono samples from where the reader stands; fewer when the file ends first.
std::vector<float> readFrames (WavReader& reader, std::size_t count)
{
    // Sized from what the file holds, never from the request alone.
    std::vector<float> out (static_cast<std::size_t> (std::min<std::uint64_t> (count, reader.frames())));
    std::size_t filled = 0;
    while (filled < out.size())
    {
        // read may return fewer samples than asked, so the loop asks again for the rest and stops
        // only on zero.
        const std::size_t got = reader.read (out.data() + filled, out.size() - filled);
        if (got == 0)
            break;
        filled += got;
    }
    // Shrunk to what was actually read: runLearn compares this size with n to detect a short read.
    out.resize (filled);
    return out;
}

// Each correction is one line of JSON. The taps are given only as their count, not their values.
std::string correctionJson (const Correction& c)
{
    return "{\"advance\": " + JsonWriter::number (c.advance) + ", \"invert\": " + (c.invert ? "true" : "false")
           + ", \"rotation\": " + (c.rotation ? "true" : "false") + ", \"rotFreq\": " + JsonWriter::number (c.rotFreq)
           + ", \"rotQ\": " + JsonWriter::number (c.rotQ) + ", \"fine\": " + (c.fine ? "true" : "false")
           + ", \"centre\": " + std::to_string (c.centre) + ", \"tapCount\": " + std::to_string (c.taps.size()) + "}";
}

// Writes the same text as JsonWriter::floats, but as a standalone string that can be passed to
// put.
std::string floatsJson (const std::vector<float>& values)
{
    std::string s = "[";
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        if (i > 0)
            s += ",";
        s += JsonWriter::number (values[i]);
    }
    return s + "]";
}

// Every field of the result in declaration order; the curves only on request; then the
// stretch that was analysed.
std::string resultJson (const AnalysisResult& r, bool curves, const std::string& stretch)
{
    // Each member goes on its own line, indented two spaces. Nested objects and arrays stay on one
    // line.
    std::string s = "{";
    bool first = true;
    // The first member gets only a newline; every later one gets a comma before it.
    const auto put = [&] (const char* key, const std::string& json)
    {
        s += first ? "\n  " : ",\n  ";
        first = false;
        s += JsonWriter::quoted (key) + ": " + json;
    };
    const auto num = [] (double v) { return JsonWriter::number (v); };
    const auto flag = [] (bool v) { return std::string (v ? "true" : "false"); };
    // The verdict is written as its enum's integer value.
    put ("verdict", std::to_string (static_cast<int> (r.verdict)));
    put ("message", JsonWriter::quoted (r.message));
    put ("applied", correctionJson (r.applied));
    put ("best", correctionJson (r.best));
    put ("confidence", num (r.confidence));
    put ("gain", num (r.gain));
    put ("bestGain", num (r.bestGain));
    put ("rawGain", num (r.rawGain));
    put ("longGain", num (r.longGain));
    put ("loudness", num (r.loudness));
    put ("mixReal", num (r.mixReal));
    put ("matchAmp", num (r.matchAmp));
    put ("matchMix", num (r.matchMix));
    put ("bandLo", num (r.bandLo));
    put ("bandHi", num (r.bandHi));
    put ("usefulLo", num (r.usefulLo));
    put ("usefulHi", num (r.usefulHi));
    put ("coh", num (r.coh));
    put ("midKnown", flag (r.midKnown));
    put ("midDelay", num (r.midDelay));
    put ("midShift", num (r.midShift));
    put ("driftKnown", flag (r.driftKnown));
    put ("drift", num (r.drift));
    put ("driftSpanSec", num (r.driftSpanSec));
    put ("driftRate", num (r.driftRate));
    put ("refTimeSec", num (r.refTimeSec));
    put ("source", std::to_string (r.source));
    put ("activeFrames", std::to_string (r.activeFrames));
    if (curves)
    {
        put ("shiftMs", floatsJson (r.shiftMs));
        put ("shiftDb", floatsJson (r.shiftDb));
        put ("phHz", floatsJson (r.phHz));
        put ("phBefore", floatsJson (r.phBefore));
        put ("phAfter", floatsJson (r.phAfter));
        put ("phCoh", floatsJson (r.phCoh));
        put ("waveDi", floatsJson (r.waveDi));
        put ("waveA0", floatsJson (r.waveA0));
        put ("waveA1", floatsJson (r.waveA1));
    }
    put ("waveMs", num (r.waveMs));
    // The stretch is already JSON and goes in as it stands.
    put ("stretch", stretch);
    // Closes with a brace and a newline, as JsonWriter::endObject does at depth zero.
    return s + "\n}\n";
}

// The index of `text` among `names`, or nullopt.
std::optional<int> choice (const std::string& text, std::initializer_list<const char*> names)
{
    // The match is exact and case-sensitive, and the index follows the order the names are listed
    // in. For example, "bass" among sub, bass, wide gives 1. That index becomes the parameter's
    // value.
    int i = 0;
    for (const char* name : names)
    {
        if (text == name)
            return i;
        ++i;
    }
    return std::nullopt;
}
} // namespace

// band-high is never typed by the user: learnArguments makes it from the second value of --band.
const std::vector<OptionSpec> kLearnOptions = {
    { "amp", true, true },
    { "di", true, true },
    { "from", true, false },
    { "seconds", true, false },
    { "band", true, false },
    { "band-high", true, false },
    { "target", true, false },
    { "mode", true, false },
    { "coherence", true, false },
    { "confidence", true, false },
    { "rotmax", true, false },
    { "latency", true, false },
    { "curves", false, false },
};

// For example, --band 40 300 becomes --band 40 --band-high 300. A --band followed by fewer than
// two arguments passes unchanged, and learnRequest then reports that the pair is incomplete.
std::vector<std::string> learnArguments (const std::vector<std::string>& args)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        out.push_back (args[i]);
        if (args[i] == "--band" && i + 2 < args.size())
        {
            out.push_back (args[++i]);
            out.push_back ("--band-high");
            out.push_back (args[++i]);
        }
    }
    return out;
}

std::optional<LearnRequest> learnRequest (const Options& options, double rate, std::string& why)
{
    // Only one of the two present means --band was given a single value.
    if (options.has ("band") != options.has ("band-high"))
    {
        why = "option '--band' needs two values, LO and HI";
        return std::nullopt;
    }

    // Ranges and defaults of the plug-in's parameters.
    const auto from = options.number ("from", 0.0, 1.0e6, why);
    // Each later option is read only while why is still empty, so the first bad option's message
    // is kept and the rest are not checked.
    const auto seconds = why.empty() ? options.number ("seconds", 2.0, 30.0, why) : std::nullopt;
    // The band's two values are one option to the user: the message names it and the value.
    const auto bandValue = [&] (const char* name, const char* which, double lo, double hi) -> std::optional<double> {
        // Skipped after an earlier error. An absent option gives nullopt, and the parameter's
        // default is used for it.
        if (! why.empty() || ! options.has (name))
            return std::nullopt;
        const auto v = numberFrom (options.text (name), lo, hi);
        if (! v)
            why = std::string ("option '--band' needs its ") + which + " to be " + numberRange (lo, hi) + ", not '"
                  + options.text (name) + "'";
        return v;
    };
    // LO must lie from 20 to 200 and HI from 100 to 1000. Each value is checked on its own range.
    const auto bandLo = bandValue ("band", "first value (LO)", 20.0, 200.0);
    const auto bandHi = bandValue ("band-high", "second value (HI)", 100.0, 1000.0);
    const auto coherence = why.empty() ? options.number ("coherence", 0.3, 0.9, why) : std::nullopt;
    const auto confidence = why.empty() ? options.number ("confidence", 0.1, 0.8, why) : std::nullopt;
    const auto rotmax = why.empty() ? options.number ("rotmax", 40.0, 400.0, why) : std::nullopt;
    // A range error stops here, before the choices below are parsed.
    if (! why.empty())
        return std::nullopt;
    const LearnParameters defaults;
    // An absent target takes the default's index. A text not among the names gives nullopt and the
    // message quotes it.
    const auto target = options.has ("target") ? choice (options.text ("target"), { "sub", "bass", "wide" })
                                               : std::optional<int> (static_cast<int> (defaults.target));
    if (! target)
    {
        why = "option '--target' needs sub, bass or wide, not '" + options.text ("target") + "'";
        return std::nullopt;
    }
    const auto mode = options.has ("mode") ? choice (options.text ("mode"), { "delay", "polarity", "rotation", "fine" })
                                           : std::optional<int> (static_cast<int> (defaults.corrMode));
    if (! mode)
    {
        why = "option '--mode' needs delay, polarity, rotation or fine, not '" + options.text ("mode") + "'";
        return std::nullopt;
    }
    // The index is cast to LatencyChoice below, so the order of "20" and "40" must follow that
    // enum's order.
    const auto latency = options.has ("latency") ? choice (options.text ("latency"), { "20", "40" })
                                                 : std::optional<int> (static_cast<int> (LatencyChoice::ms20));
    if (! latency)
    {
        why = "option '--latency' needs 20 or 40, not '" + options.text ("latency") + "'";
        return std::nullopt;
    }

    // The parameters as the knobs would hold these values, and a corrector prepared for
    // the latency asked for.
    const auto held = [] (const std::optional<double>& value, float fallback, float start, float step) {
        // The given value, or the default when absent, goes through asParameter with the knob's
        // start and step, then is cast to float.
        return static_cast<float> (asParameter (value.value_or (fallback), start, step));
    };
    LearnParameters parameters;
    // The start values 20 and 100 are the lower ends of the two band ranges checked above.
    parameters.bandLo = held (bandLo, defaults.bandLo, 20.0f, 0.0f);
    parameters.bandHi = held (bandHi, defaults.bandHi, 100.0f, 0.0f);
    parameters.target = static_cast<float> (*target);
    parameters.corrMode = static_cast<float> (*mode);
    parameters.coherence = held (coherence, defaults.coherence, 0.3f, 0.01f);
    parameters.confMin = held (confidence, defaults.confMin, 0.1f, 0.01f);
    parameters.rotMax = held (rotmax, defaults.rotMax, 40.0f, 0.0f);

    LearnRequest request;
    // The rate enters the settings through the corrector, so they depend on the file's rate. That
    // is why runLearn builds the request a second time after opening the files.
    request.settings = learnSettings (parameters, correctorAt (rate, static_cast<LatencyChoice> (*latency)));

    // Start in samples, rounded to nearest. For example, --from 1.5 at 44100 Hz gives 66150.
    request.skip = static_cast<std::uint64_t> (std::llround (from.value_or (0.0) * rate));
    // Length in samples, truncated. For example, 8 s held as 8 at 48000 Hz gives 384000.
    request.count = static_cast<std::size_t> (asParameter (seconds.value_or (kDefaultListenSec), 2.0f, 0.5f) * rate);
    return request;
}

int runLearn (const Options& options, std::ostream& out, std::ostream& err)
{
    WavReader amp, di;
    std::string why;
    // The options first: a bad command line is reported before any file is opened.
    if (! learnRequest (options, 48000.0, why))
    {
        err << "colvane-analyse learn: " << why << "\n";
        return exitUsage;
    }
    if (! openTrackPair (amp, options.text ("amp"), di, options.text ("di"), err))
        return exitBadInput;
    // openTrackPair has already refused files whose rates differ, so this rate holds for both
    // tracks.
    const double rate = amp.sampleRate();
    // In learnRequest, no failure path depends on the rate, so this call succeeds whenever the one
    // above did, and the result is used unchecked.
    const auto request = learnRequest (options, rate, why);

    // What both files hold from the start asked for, and whether it is enough.
    const std::uint64_t common = std::min (amp.frames(), di.frames());
    // A start at or past the shorter file's end gives 0 available samples instead of a wrapped
    // count.
    const std::uint64_t available = common > request->skip ? common - request->skip : 0;
    // The asked count, cut to what both files hold after the start. For example, count 384000,
    // common 500000 and skip 200000 give 300000.
    const auto n = static_cast<std::size_t> (std::min<std::uint64_t> (request->count, available));
    const double fromSec = static_cast<double> (request->skip) / rate;
    const double askedSec = static_cast<double> (request->count) / rate;
    const double analysedSec = static_cast<double> (n) / rate;
    const std::string lengths = lengthsText (amp, di);
    // The shortest listen time the LEARN button takes.
    if (n < static_cast<std::size_t> (2.0 * rate))
    {
        // Both the length found and the start are named, so the user can tell a start set too late
        // from files that are too short.
        err << "colvane-analyse learn: only " << secondsText (analysedSec) << " s of both tracks from "
            << secondsText (fromSec) << " s on (" << lengths << "); LEARN needs at least 2 s\n";
        return exitBadInput;
    }
    // Unequal lengths only warn: the stretch is already limited to the common part.
    if (amp.frames() != di.frames())
        err << "colvane-analyse learn: " << lengths << "; only the " << secondsText (static_cast<double> (common) / rate)
            << " s that both hold are used\n";
    // A stretch shorter than asked is still analysed when it reaches 2 s; this only says so.
    if (n < request->count)
        err << "colvane-analyse learn: the files end before the " << secondsText (askedSec) << " s asked from "
            << secondsText (fromSec) << " s; analysing the " << secondsText (analysedSec) << " s there are\n";

    // The && means the DI track is not skipped if the amp track ended first. Either failure is
    // reported only after the reads below.
    const bool skipped = skipFrames (amp, request->skip) && skipFrames (di, request->skip);
    // Only what the stretch itself held is reported, not what was skipped on the way.
    const auto ampNonFinite = amp.nonFinite(), ampOutOfRange = amp.outOfRange();
    const auto diNonFinite = di.nonFinite(), diOutOfRange = di.outOfRange();
    // Read after skipping, so both vectors start at the same sample.
    std::vector<float> ampStretch = readFrames (amp, n);
    std::vector<float> diStretch = readFrames (di, n);
    // The counts taken before the reads are subtracted, so that only samples silenced inside the
    // stretch are reported.
    reportSilenced (amp.nonFinite() - ampNonFinite, amp.outOfRange() - ampOutOfRange, "colvane-analyse", "amp",
                    "the stretch analysed", err);
    reportSilenced (di.nonFinite() - diNonFinite, di.outOfRange() - diOutOfRange, "colvane-analyse", "DI",
                    "the stretch analysed", err);
    // Any short skip or read stops the command before analyse sees fewer than n samples.
    if (! skipped || ampStretch.size() != n || diStretch.size() != n)
    {
        err << "colvane-analyse learn: a file could not be read to the end of the stretch\n";
        return exitBadInput;
    }

    // Both tracks are passed with the same n samples.
    const AnalysisResult result = analyse (ampStretch.data(), diStretch.data(), n, request->settings);
    // Gives the start, the seconds analysed and asked, and each file's full length, so that a
    // shortened stretch can be seen in the output.
    const std::string stretch = "{\"from\": " + JsonWriter::number (fromSec) + ", \"seconds\": " + JsonWriter::number (analysedSec)
                                + ", \"askedSeconds\": " + JsonWriter::number (askedSec) + ", \"ampSeconds\": "
                                + JsonWriter::number (amp.seconds()) + ", \"diSeconds\": " + JsonWriter::number (di.seconds()) + "}";
    // The curves are printed only when --curves is given.
    out << resultJson (result, options.has ("curves"), stretch);
    return exitOk;
}
} // namespace colvane::tool
