// colvane-analyse learn, end to end on small generated WAV files.
#include "SignalKit.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace ct = colvane::test;

namespace
{
void put16 (std::string& s, unsigned v)
{
    s += static_cast<char> (v & 255);
    s += static_cast<char> ((v >> 8) & 255);
}

void put32 (std::string& s, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s += static_cast<char> ((v >> (8 * i)) & 255);
}

// A 32-bit float WAV file of the given channels.
std::string floatWav (std::uint32_t rate, const std::vector<std::vector<float>>& channels)
{
    const auto nch = static_cast<std::uint32_t> (channels.size());
    std::string data;
    for (std::size_t i = 0; i < channels.front().size(); ++i)
        for (const auto& ch : channels)
        {
            std::uint32_t bits = 0;
            static_assert (sizeof (float) == 4);
            std::memcpy (&bits, &ch[i], 4);
            put32 (data, bits);
        }
    std::string fmt = "fmt ";
    put32 (fmt, 16);
    put16 (fmt, 3);
    put16 (fmt, nch);
    put32 (fmt, rate);
    put32 (fmt, rate * 4 * nch);
    put16 (fmt, 4 * nch);
    put16 (fmt, 32);
    std::string body = "WAVE" + fmt + "data";
    put32 (body, static_cast<std::uint32_t> (data.size()));
    body += data;
    std::string out = "RIFF";
    put32 (out, static_cast<std::uint32_t> (body.size()));
    return out + body;
}

struct TempDir
{
    fs::path path;
    TempDir()
    {
        path = fs::temp_directory_path() / ("colvane-learn-" + std::to_string (::getpid()) + "-"
                                            + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories (path);
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all (path, ec);
    }
    TempDir (const TempDir&) = delete;
    TempDir& operator= (const TempDir&) = delete;
    std::string file (const std::string& name) const { return (path / name).string(); }
    std::string write (const std::string& name, const std::string& bytes) const
    {
        std::ofstream (file (name), std::ios::binary) << bytes;
        return file (name);
    }
};

struct Run
{
    int code = -1;
    std::string out, err;
};

std::string quote (const std::string& s) { return "'" + s + "'"; }

Run runTool (const TempDir& dir, const std::string& args, const std::string& env = "")
{
    const std::string out = dir.file ("stdout.txt"), err = dir.file ("stderr.txt");
    const std::string cmd = env + (env.empty() ? "" : " ") + quote (COLVANE_ANALYSE_PROGRAM) + " " + args + " >"
                            + quote (out) + " 2>" + quote (err);
    const int status = std::system (cmd.c_str());
    Run r;
    r.code = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    std::stringstream o, e;
    o << std::ifstream (out).rdbuf();
    e << std::ifstream (err).rdbuf();
    r.out = o.str();
    r.err = e.str();
    return r;
}

// The number after the first "key": in the JSON; NaN when absent.
double jsonNumber (const std::string& json, const std::string& key, std::size_t from = 0)
{
    const auto at = json.find ("\"" + key + "\": ", from);
    if (at == std::string::npos)
        return std::nan ("");
    const char* p = json.data() + at + key.size() + 4;
    double v = 0.0;
    const auto r = std::from_chars (p, json.data() + json.size(), v);
    return r.ec == std::errc() ? v : std::nan ("");
}

bool jsonHas (const std::string& json, const std::string& text) { return json.find (text) != std::string::npos; }

// 10 s at 48 kHz: a bass DI and the amp 1.2 ms later, the amp as stereo.
struct Pair
{
    std::string amp, di;
};

Pair writePair (const TempDir& dir, double seconds = 10.0)
{
    const auto n = static_cast<std::size_t> (seconds * 48000.0);
    const auto di = ct::bandNoise (n, 48000.0, 20.0, 4000.0, 21, 0.1f);
    const auto amp = ct::fractionalDelay (di, 1.2 * 48.0);
    return { dir.write ("amp.wav", floatWav (48000, { amp, amp })), dir.write ("di.wav", floatWav (48000, { di })) };
}
} // namespace

TEST (AnalyseToolLearn, DelayedPairInEachMode)
{
    TempDir dir;
    const Pair p = writePair (dir);

    const auto d = runTool (dir, "learn --amp " + quote (p.amp) + " --di " + quote (p.di) + " --mode delay");
    ASSERT_EQ (d.code, 0) << d.err;
    EXPECT_EQ (jsonNumber (d.out, "verdict"), 3.0) << d.out;
    EXPECT_TRUE (jsonHas (d.out, "\"message\": \"Aligned: +")) << d.out;
    const auto best = d.out.find ("\"best\": {");
    ASSERT_NE (best, std::string::npos);
    EXPECT_NEAR (jsonNumber (d.out, "advance", best), 1.2, 0.01);
    EXPECT_EQ (jsonNumber (d.out, "tapCount", best), 0.0);
    EXPECT_TRUE (jsonHas (d.out, "\"applied\": {\"advance\": "));
    // The default listen time: 8 s, too short for the drift test.
    EXPECT_TRUE (jsonHas (d.out, "\"driftKnown\": false"));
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
    EXPECT_EQ (jsonNumber (f.out, "tapCount", fineBest), 1665.0);
    EXPECT_EQ (jsonNumber (f.out, "centre", fineBest), 832.0);
    EXPECT_TRUE (jsonHas (f.out, "\"shiftMs\": [-19.625,"));
    EXPECT_TRUE (jsonHas (f.out, "\"waveDi\": ["));
    // 10 s runs the drift test.
    EXPECT_NEAR (jsonNumber (f.out, "driftSpanSec"), (480000 - 160000) / 48000.0, 1e-9);

    // A 40 ms latency reaches 20 ms of advance; the band follows --band and --target.
    const auto w = runTool (dir, "learn --mode polarity --latency 40 --band 40 500 --target wide --from 1 --seconds 6 --amp "
                                     + quote (p.amp) + " --di " + quote (p.di));
    ASSERT_EQ (w.code, 0) << w.err;
    EXPECT_EQ (jsonNumber (w.out, "verdict"), 3.0) << w.out;
    EXPECT_NEAR (jsonNumber (w.out, "bandLo"), 40.0, 3.0);
    EXPECT_NEAR (jsonNumber (w.out, "bandHi"), 2000.0, 3.0);
    EXPECT_TRUE (jsonHas (w.out, "\"shiftMs\"") == false);
}

TEST (AnalyseToolLearn, SameOutputUnderACommaLocale)
{
    if (std::setlocale (LC_ALL, "de_DE.UTF-8") == nullptr && std::setlocale (LC_ALL, "de_DE.utf8") == nullptr)
        GTEST_SKIP() << "no comma-decimal locale installed";
    std::setlocale (LC_ALL, "C");
    TempDir dir;
    const Pair p = writePair (dir, 8.0);
    const std::string args = "learn --mode delay --curves --amp " + quote (p.amp) + " --di " + quote (p.di);
    const auto c = runTool (dir, args);
    const auto de = runTool (dir, args, "LC_ALL=de_DE.UTF-8");
    ASSERT_EQ (c.code, 0) << c.err;
    EXPECT_EQ (de.code, 0);
    EXPECT_EQ (de.out, c.out);
}

TEST (AnalyseToolLearn, ExitCodes)
{
    TempDir dir;
    const Pair p = writePair (dir, 3.0);
    const auto shortTone = ct::sine (4800, 44100.0, 100.0);
    const std::string other = dir.write ("rate44.wav", floatWav (44100, { shortTone }));
    const std::string tiny = dir.write ("tiny.wav", floatWav (48000, { std::vector<float> (4800, 0.1f) }));
    const std::string none = dir.file ("none.wav");
    const std::string both = " --amp " + quote (p.amp) + " --di " + quote (p.di);

    struct Case
    {
        const char* what;
        std::string args;
        int code;
    };
    const Case cases[] = {
        { "missing DI", "learn --amp " + quote (p.amp), 2 },
        { "unknown mode", "learn --mode fast" + both, 2 },
        { "unknown target", "learn --target deep" + both, 2 },
        { "latency 30", "learn --latency 30" + both, 2 },
        { "band with one value", "learn" + both + " --band 30", 2 },
        { "band out of range", "learn --band 10 300" + both, 2 },
        { "seconds beyond 30", "learn --seconds 31" + both, 2 },
        { "coherence with a comma", "learn --coherence 0,5" + both, 2 },
        { "missing file", "learn --amp " + quote (none) + " --di " + quote (p.di), 1 },
        { "rates differ", "learn --amp " + quote (p.amp) + " --di " + quote (other), 1 },
    };
    for (const auto& c : cases)
    {
        const auto r = runTool (dir, c.args);
        EXPECT_EQ (r.code, c.code) << c.what << "\n" << r.err;
        EXPECT_TRUE (r.out.empty()) << c.what;
        EXPECT_FALSE (r.err.empty()) << c.what;
    }

    // Every analysis outcome is a successful run: a stretch too short is verdict 0.
    const auto t = runTool (dir, "learn --amp " + quote (tiny) + " --di " + quote (tiny));
    EXPECT_EQ (t.code, 0) << t.err;
    EXPECT_EQ (jsonNumber (t.out, "verdict"), 0.0);
    EXPECT_TRUE (jsonHas (t.out, "\"message\": \"Capture too short: play a longer passage.\""));
    EXPECT_TRUE (jsonHas (t.out, "\"matchAmp\": 1"));
}
