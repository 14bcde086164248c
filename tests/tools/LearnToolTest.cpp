// colvane-analyse learn, end to end on small generated WAV files.
#include "LocaleScope.h"
#include "LearnCommand.h"
#include "SignalKit.h"
#include "ToolTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace ct = colvane::test;
using namespace colvane::test;

namespace
{
// 10 s at 48 kHz: a bass DI and the amp 1.2 ms later, the amp as stereo.
struct Pair
{
    std::string amp, di;
};

// Writes the pair into dir and returns both paths; the seconds default gives 480000 frames, and
// the tests pass 8 s or 3 s where they need shorter files.
Pair writePair (const TempDir& dir, double seconds = 10.0)
{
    // Frame count at 48 kHz: 10 s gives 480000 frames.
    const auto n = static_cast<std::size_t> (seconds * 48000.0);
    const auto di = ct::bandNoise (n, 48000.0, 20.0, 4000.0, 21, 0.1f);
    // A delay of 1.2 × 48 = 57.6 samples, which is 1.2 ms at 48 samples per millisecond, so the
    // tests expect an advance of 1.2 back.
    const auto amp = ct::fractionalDelay (di, 1.2 * 48.0);
    // The amp goes in twice as two identical channels, and the DI as one channel, both float32 at
    // the same rate.
    return { dir.write ("amp.wav", wav (Format::float32, 48000, { amp, amp })), dir.write ("di.wav", wav (Format::float32, 48000, { di })) };
}
} // namespace

TEST (AnalyseToolLearn, DelayedPairInEachMode)
{
    TempDir dir;
    const Pair p = writePair (dir);

    // Delay mode is run first, so its best result carries no filter (tapCount 0).
    const auto d = runTool (dir, "learn --amp " + quote (p.amp) + " --di " + quote (p.di) + " --mode delay");
    ASSERT_EQ (d.code, 0) << d.err;
    EXPECT_EQ (jsonNumber (d.out, "verdict"), 3.0) << d.out;
    EXPECT_TRUE (jsonHas (d.out, "\"message\": \"Aligned: +")) << d.out;
    // jsonNumber reads the first match at or after an offset, so the search starts at the "best"
    // object; otherwise a same-named key earlier in the JSON would be read.
    const auto best = d.out.find ("\"best\": {");
    ASSERT_NE (best, std::string::npos);
    EXPECT_NEAR (jsonNumber (d.out, "advance", best), 1.2, 0.01);
    EXPECT_EQ (jsonNumber (d.out, "tapCount", best), 0.0);
    EXPECT_TRUE (jsonHas (d.out, "\"applied\": {\"advance\": "));
    // The default listen time: 8 s, too short for the drift test.
    EXPECT_TRUE (jsonHas (d.out, "\"driftKnown\": false"));
    // jsonNumber gives NaN when a key is absent or its value doesn't parse, so each key here must
    // be present and numeric.
    for (const char* key : { "confidence", "gain", "bestGain", "rawGain", "longGain", "loudness", "mixReal", "matchAmp",
                             "matchMix", "bandLo", "bandHi", "usefulLo", "usefulHi", "coh", "midDelay", "midShift", "drift",
                             "driftSpanSec", "driftRate", "refTimeSec", "source", "activeFrames", "waveMs" })
        EXPECT_FALSE (std::isnan (jsonNumber (d.out, key))) << key;
    EXPECT_FALSE (jsonHas (d.out, "\"shiftMs\""));   // the curves only on request

    // Fine is the default mode: a FIR of 2 x 832 + 1 taps at 48 kHz and 20 ms.
    const auto f = runTool (dir, "learn --curves --seconds 10 --amp " + quote (p.amp) + " --di " + quote (p.di));
    ASSERT_EQ (f.code, 0) << f.err;
    EXPECT_EQ (jsonNumber (f.out, "verdict"), 3.0) << f.out;
    const auto fineBest = f.out.find ("\"best\": {");
    EXPECT_TRUE (jsonHas (f.out.substr (fineBest), "\"fine\": true"));
    // 2 × 832 + 1 = 1665 taps, and the centre tap index is (1665 − 1) / 2 = 832.
    EXPECT_EQ (jsonNumber (f.out, "tapCount", fineBest), 1665.0);
    EXPECT_EQ (jsonNumber (f.out, "centre", fineBest), 832.0);
    EXPECT_TRUE (jsonHas (f.out, "\"shiftMs\": [-19.625,"));
    EXPECT_TRUE (jsonHas (f.out, "\"waveDi\": ["));
    // 10 s runs the drift test.
    EXPECT_NEAR (jsonNumber (f.out, "driftSpanSec"), (480000 - 160000) / 48000.0, 1e-9);

    // A 40 ms latency reaches 20 ms of advance; the band follows --band and --target.
    const auto w = runTool (dir, "learn --mode polarity --latency 40 --band 40 500 --target wide --from 1 --seconds 6 --curves --amp "
                                     + quote (p.amp) + " --di " + quote (p.di));
    ASSERT_EQ (w.code, 0) << w.err;
    EXPECT_EQ (jsonNumber (w.out, "verdict"), 3.0) << w.out;
    // The reported low edge follows --band LO (40), but the high edge is 2000 rather than the 500
    // given, so here it comes from --target wide. Both are checked within 3 Hz.
    EXPECT_NEAR (jsonNumber (w.out, "bandLo"), 40.0, 3.0);
    EXPECT_NEAR (jsonNumber (w.out, "bandHi"), 2000.0, 3.0);
    // With --latency 40 the shift curve starts at −20 ms, which is half the latency, just as
    // maxAdvanceMs is 20 in the last test.
    EXPECT_TRUE (jsonHas (w.out, "\"shiftMs\": [-20,")) << w.out.substr (0, 400);
}

TEST (AnalyseToolLearn, AnalysesTheStretchThatStartsAtFrom)
{
    TempDir dir;
    // 16 s: for the first 8 s the amp plays something unrelated, then the DI 1.2 ms late
    const std::size_t half = 8 * 48000;
    // half is 8 × 48000 = 384000 frames, so the DI spans the whole 16 s.
    const auto di = ct::bandNoise (2 * half, 48000.0, 20.0, 4000.0, 21, 0.1f);
    auto amp = ct::fractionalDelay (di, 1.2 * 48.0);
    const auto other = ct::bandNoise (half, 48000.0, 20.0, 4000.0, 99, 0.1f);
    // Overwrites only the first half of the delayed copy, so the amp matches the DI from 8 s on.
    std::copy (other.begin(), other.end(), amp.begin());
    const std::string a = dir.write ("amp.wav", wav (Format::float32, 48000, { amp }));
    const std::string d = dir.write ("di.wav", wav (Format::float32, 48000, { di }));

    const auto start = runTool (dir, "learn --mode delay --amp " + quote (a) + " --di " + quote (d));
    ASSERT_EQ (start.code, 0) << start.err;
    // Listening from the start falls on the unrelated half, so the verdict must not be 3.
    EXPECT_NE (jsonNumber (start.out, "verdict"), 3.0) << start.out;

    // --from 8 starts exactly where the delayed copy begins.
    const auto later = runTool (dir, "learn --mode delay --from 8 --amp " + quote (a) + " --di " + quote (d));
    ASSERT_EQ (later.code, 0) << later.err;
    EXPECT_EQ (jsonNumber (later.out, "verdict"), 3.0) << later.out;
    EXPECT_NEAR (jsonNumber (later.out, "advance", later.out.find ("\"best\": {")), 1.2, 0.01);
}

TEST (AnalyseToolLearn, SameOutputUnderACommaLocale)
{
    // Returns nullptr when no comma-decimal locale exists, and the test is then skipped.
    const char* comma = colvane::test::CommaLocale::installed();
    if (comma == nullptr)
        GTEST_SKIP() << "no comma-decimal locale installed";
    TempDir dir;
    const Pair p = writePair (dir, 8.0);
    const std::string args = "learn --mode delay --curves --amp " + quote (p.amp) + " --di " + quote (p.di);
    const auto c = runTool (dir, args);
    // The same run with LC_ALL set ahead of the command, through runProgram's env prefix.
    const auto de = runTool (dir, args, std::string ("LC_ALL=") + comma);
    ASSERT_EQ (c.code, 0) << c.err;
    EXPECT_EQ (de.code, 0);
    // The outputs must be byte-identical, so no number in the JSON may be written with a decimal
    // comma.
    EXPECT_EQ (de.out, c.out);
}

TEST (AnalyseToolLearn, ExitCodes)
{
    TempDir dir;
    const Pair p = writePair (dir, 3.0);
    // 4800 samples at 44.1 kHz, used only to give the DI a different rate from the amp.
    const auto shortTone = ct::sine (4800, 44100.0, 100.0);
    const std::string other = dir.write ("rate44.wav", wav (Format::float32, 44100, { shortTone }));
    // 4800 frames at 48 kHz is 0.1 s, the length the message at the end of this test quotes.
    const std::string tiny = dir.write ("tiny.wav", wav (Format::float32, 48000, { std::vector<float> (4800, 0.1f) }));
    // Only builds the path; nothing is written, so this file is missing.
    const std::string none = dir.file ("none.wav");
    const std::string both = " --amp " + quote (p.amp) + " --di " + quote (p.di);

    struct Case
    {
        const char* what;
        std::string args;
        int code;
    };
    // Every case is expected to exit with 2: bad option values, a missing DI, a missing file, and
    // mismatched rates. "0,5" fails because a comma is not taken as a decimal point.
    const Case cases[] = {
        { "missing DI", "learn --amp " + quote (p.amp), 2 },
        { "unknown mode", "learn --mode fast" + both, 2 },
        { "unknown target", "learn --target deep" + both, 2 },
        { "latency 30", "learn --latency 30" + both, 2 },
        { "band with one value", "learn" + both + " --band 30", 2 },
        { "band out of range", "learn --band 10 300" + both, 2 },
        { "seconds beyond 30", "learn --seconds 31" + both, 2 },
        { "coherence with a comma", "learn --coherence 0,5" + both, 2 },
        { "missing file", "learn --amp " + quote (none) + " --di " + quote (p.di), 2 },
        { "rates differ", "learn --amp " + quote (p.amp) + " --di " + quote (other), 2 },
    };
    for (const auto& c : cases)
    {
        const auto r = runTool (dir, c.args);
        EXPECT_EQ (r.code, c.code) << c.what << "\n" << r.err;
        // A failure writes nothing to standard output.
        EXPECT_TRUE (r.out.empty()) << c.what;
        // one line that says what is wrong
        EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << c.what << "\n" << r.err;
    }

    // Less than the shortest listen time is no analysis, not a verdict.
    const auto t = runTool (dir, "learn --amp " + quote (tiny) + " --di " + quote (tiny));
    // Both files are too short for analysis, so the run exits with 2 rather than giving a verdict.
    EXPECT_EQ (t.code, 2) << t.err;
    EXPECT_TRUE (t.out.empty());
    EXPECT_NE (t.err.find ("the amp file is 0.100 s long"), std::string::npos) << t.err;
}

// The band is one option with two values: a value out of its range is named as the first
// or the second of --band, before any file is opened.
TEST (AnalyseToolLearn, ABandValueOutOfRangeIsNamedAsTheBandsFirstOrSecond)
{
    TempDir dir;
    struct Case
    {
        const char* band;
        const char* says;
    };
    const Case cases[] = {
        { "25 80", "option '--band' needs its second value (HI) to be a number from 100 to 1000, not '80'" },
        { "10 300", "option '--band' needs its first value (LO) to be a number from 20 to 200, not '10'" },
        { "25 1e9", "option '--band' needs its second value (HI) to be a number from 100 to 1000, not '1e9'" },
        { "25,5 300", "option '--band' needs its first value (LO) to be a number from 20 to 200, not '25,5'" },
    };
    for (const auto& c : cases)
    {
        // Neither none.wav exists, yet the band message is expected, which shows the band is
        // checked first.
        const auto r = runTool (dir, std::string ("learn --amp none.wav --di none.wav --band ") + c.band);
        EXPECT_EQ (r.code, 2) << c.band;
        EXPECT_EQ (r.out, "");
        // Standard error must be exactly the tool prefix, the message, and one newline. "1e9"
        // parses as a number but is out of range and is quoted as typed, while "25,5" is not a
        // number at all.
        EXPECT_EQ (r.err, std::string ("colvane-analyse learn: ") + c.says + "\n");
    }
}

// Values between a knob's steps are taken as the parameter would hold them (listen time in
// 0.5 s steps from 2 s, coherence and confidence in 0.01 steps), the logarithmic band edge
// as its float, and choices by name.
TEST (AnalyseToolLearn, OptionsAreHeldAsTheParametersHoldThem)
{
    colvane::tool::Options parsed;
    std::string why;
    const std::vector<std::string> args { "--amp", "a.wav", "--di", "d.wav", "--seconds", "7.3", "--coherence", "0.537",
                                          "--confidence", "0.333", "--band", "33.3", "300", "--target", "wide",
                                          "--mode", "polarity", "--latency", "40" };
    // learnArguments reshapes the list before it is parsed against kLearnOptions, and why holds
    // the reason on failure.
    ASSERT_TRUE (parsed.parse (colvane::tool::learnArguments (args), colvane::tool::kLearnOptions, why)) << why;
    // The sample rate is passed so the listen time can become a frame count.
    const auto request = colvane::tool::learnRequest (parsed, 48000.0, why);
    ASSERT_TRUE (request.has_value()) << why;
    // 7.3 s rounds to the 0.5 s step 7.5 s, and 7.5 × 48000 = 360000.
    EXPECT_EQ (request->count, 360000u); // 7.5 s
    const auto& s = request->settings;
    // 0.537 is held as 0.54 and 0.333 as 0.33, in 0.01 steps.
    EXPECT_FLOAT_EQ (static_cast<float> (s.coherenceMin), 0.54f);
    EXPECT_FLOAT_EQ (static_cast<float> (s.confidenceMin), 0.33f);
    // The band edge is held as a float, so the exact match is with 33.3f widened to double, not
    // with 33.3.
    EXPECT_EQ (s.bandLo, static_cast<double> (33.3f));
    EXPECT_EQ (s.bandHi, 300.0);
    EXPECT_EQ (s.target, colvane::Target::wide);
    EXPECT_EQ (s.corrMode, colvane::CorrectionMode::polarity);
    EXPECT_EQ (s.latencyMs, 40.0);
    // The advance limit is half the 40 ms latency.
    EXPECT_EQ (s.maxAdvanceMs, 20.0);
}
