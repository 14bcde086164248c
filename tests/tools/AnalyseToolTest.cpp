#include "Decimator.h"
#include "MapCommand.h"
#include "WavReader.h"

#include "../dsp/MapSongs.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;
using colvane::tool::WavReader;

namespace
{
// ---- Writing WAV files, test side ----

enum class Format { pcm16, pcm24, pcm32, float32 };

void put16 (std::string& s, unsigned v) { s += static_cast<char> (v & 255); s += static_cast<char> ((v >> 8) & 255); }
void put32 (std::string& s, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s += static_cast<char> ((v >> (8 * i)) & 255);
}

std::string fmtChunk (Format f, int channels, std::uint32_t rate, bool extensible = false)
{
    const int bits = f == Format::pcm16 ? 16 : f == Format::pcm24 ? 24 : 32;
    const unsigned tag = f == Format::float32 ? 3 : 1;
    std::string s = "fmt ";
    put32 (s, extensible ? 40 : 16);
    put16 (s, extensible ? 0xFFFE : tag);
    put16 (s, static_cast<unsigned> (channels));
    put32 (s, rate);
    put32 (s, rate * static_cast<std::uint32_t> (channels * bits / 8));
    put16 (s, static_cast<unsigned> (channels * bits / 8));
    put16 (s, static_cast<unsigned> (bits));
    if (extensible)
    {
        put16 (s, 22);
        put16 (s, static_cast<unsigned> (bits));
        put32 (s, 0);
        put16 (s, tag);   // sub-format GUID: the tag, then the fixed tail
        s += std::string ("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    return s;
}

std::string samples (Format f, const std::vector<std::vector<float>>& channels)
{
    std::string s;
    const std::size_t n = channels.empty() ? 0 : channels[0].size();
    for (std::size_t i = 0; i < n; ++i)
        for (const auto& ch : channels)
        {
            const double v = std::clamp (static_cast<double> (ch[i]), -1.0, 1.0);
            switch (f)
            {
                case Format::pcm16: put16 (s, static_cast<unsigned> (static_cast<std::int16_t> (std::lround (std::min (v * 32768.0, 32767.0))))); break;
                case Format::pcm24:
                {
                    const auto x = static_cast<std::uint32_t> (static_cast<std::int32_t> (std::lround (std::min (v * 8388608.0, 8388607.0))));
                    s += static_cast<char> (x & 255);
                    s += static_cast<char> ((x >> 8) & 255);
                    s += static_cast<char> ((x >> 16) & 255);
                    break;
                }
                case Format::pcm32: put32 (s, static_cast<std::uint32_t> (static_cast<std::int32_t> (std::llround (std::min (v * 2147483648.0, 2147483647.0))))); break;
                case Format::float32:
                {
                    const float x = ch[i];
                    std::uint32_t u;
                    std::memcpy (&u, &x, 4);
                    put32 (s, u);
                    break;
                }
            }
        }
    return s;
}

std::string riff (const std::string& chunks)
{
    std::string s = "RIFF";
    put32 (s, static_cast<std::uint32_t> (4 + chunks.size()));
    return s + "WAVE" + chunks;
}

std::string dataChunk (const std::string& bytes)
{
    std::string s = "data";
    put32 (s, static_cast<std::uint32_t> (bytes.size()));
    s += bytes;
    if (bytes.size() % 2 == 1)
        s += '\0';
    return s;
}

std::string wav (Format f, std::uint32_t rate, const std::vector<std::vector<float>>& channels, bool extensible = false)
{
    return riff (fmtChunk (f, static_cast<int> (channels.size()), rate, extensible) + dataChunk (samples (f, channels)));
}

class TempDir
{
public:
    TempDir()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path = fs::temp_directory_path()
               / ("colvane-analyse-" + std::to_string (::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        fs::remove_all (path);
        fs::create_directories (path);
    }
    ~TempDir() { fs::remove_all (path); }

    std::string write (const std::string& name, const std::string& bytes) const
    {
        const auto p = path / name;
        std::ofstream (p, std::ios::binary) << bytes;
        return p.string();
    }
    std::string file (const std::string& name) const { return (path / name).string(); }

    fs::path path;
};

std::vector<float> readAll (WavReader& r)
{
    std::vector<float> out (static_cast<std::size_t> (r.frames()) + 16);
    std::size_t n = 0, got = 0;
    while ((got = r.read (out.data() + n, 7)) > 0)   // odd pieces, across the reader's own blocks
        n += got;
    out.resize (n);
    return out;
}

// ---- Running the program ----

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

// The number after "key": in the tool's JSON; NaN when absent.
double jsonNumber (const std::string& json, const std::string& key)
{
    const auto at = json.find ("\"" + key + "\": ");
    if (at == std::string::npos)
        return std::nan ("");
    const char* p = json.data() + at + key.size() + 4;
    double v = 0.0;
    const auto r = std::from_chars (p, json.data() + json.size(), v);
    return r.ec == std::errc() ? v : std::nan ("");
}

bool jsonHas (const std::string& json, const std::string& text) { return json.find (text) != std::string::npos; }
} // namespace

// ---- The WAV reader ----

TEST (WavReader, EveryFormatAndTheProcessorsMonoMix)
{
    // Values on a 2^-8 grid survive every format exactly.
    std::vector<float> a, b, c;
    for (int i = 0; i < 1000; ++i)
    {
        a.push_back (static_cast<float> ((i % 255) - 127) / 256.0f);
        b.push_back (static_cast<float> ((i * 7 % 201) - 100) / 256.0f);
        c.push_back (0.75f);
    }
    TempDir dir;
    struct Case { Format f; bool extensible; };
    for (const Case k : { Case { Format::pcm16, false }, Case { Format::pcm24, false }, Case { Format::pcm32, false },
                          Case { Format::float32, false }, Case { Format::pcm24, true }, Case { Format::float32, true } })
    {
        SCOPED_TRACE (static_cast<int> (k.f) * 10 + (k.extensible ? 1 : 0));
        // mono: the channel itself; two channels: their mean; three: the first and the last only
        const std::vector<std::vector<std::vector<float>>> layouts = { { a }, { a, b }, { a, c, b } };
        for (const auto& layout : layouts)
        {
            WavReader r;
            std::string why;
            ASSERT_TRUE (r.open (dir.write ("x.wav", wav (k.f, 44100, layout, k.extensible)), why)) << why;
            EXPECT_EQ (r.sampleRate(), 44100.0);
            EXPECT_EQ (r.frames(), 1000u);
            const auto mono = readAll (r);
            ASSERT_EQ (mono.size(), 1000u);
            for (std::size_t i = 0; i < mono.size(); ++i)
            {
                const float expected = layout.size() == 1 ? a[i] : (a[i] + b[i]) * 0.5f;
                ASSERT_EQ (mono[i], expected) << i;
            }
        }
    }
}

TEST (WavReader, DamagedOrHostileHeadersFailOrReadOnlyWhatIsThere)
{
    const std::vector<float> x (100, 0.25f);
    const std::string good = samples (Format::pcm16, { x });
    const std::string fmt = fmtChunk (Format::pcm16, 1, 48000);
    auto patched = [] (std::string s, std::size_t at, std::uint32_t v, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            s[at + static_cast<std::size_t> (i)] = static_cast<char> ((v >> (8 * i)) & 255);
        return s;
    };
    // fmt chunk layout: id 0, size 4, tag 8, channels 10, rate 12, byte rate 16, block 20, bits 22
    std::string hugeData = "data";
    put32 (hugeData, 0xFFFFFFFFu);
    std::string hugeJunk = "junk";
    put32 (hugeJunk, 0xFFFFFFF0u);

    struct Case { const char* what; std::string bytes; bool opens; std::uint64_t frames; };
    const Case cases[] = {
        { "empty file", "", false, 0 },
        { "RIFF alone", "RIFF", false, 0 },
        { "not WAVE", "RIFF\x04\0\0\0AVI "s, false, 0 },
        { "no chunks", riff (""), false, 0 },
        { "no data", riff (fmt), false, 0 },
        { "no format", riff (dataChunk (good)), false, 0 },
        { "format chunk of 8 bytes", riff (patched (fmt, 4, 8, 4).substr (0, 16) + dataChunk (good)), false, 0 },
        { "format cut by the end of file", riff ("fmt \x10\0\0\0\x01\0"s), false, 0 },
        { "no channels", riff (patched (fmt, 10, 0, 2) + dataChunk (good)), false, 0 },
        { "a thousand channels", riff (patched (patched (fmt, 10, 1000, 2), 20, 2000, 2) + dataChunk (good)), false, 0 },
        { "12 bits", riff (patched (fmt, 22, 12, 2) + dataChunk (good)), false, 0 },
        { "64-bit float", riff (patched (patched (patched (fmt, 8, 3, 2), 22, 64, 2), 20, 8, 2) + dataChunk (good)), false, 0 },
        { "A-law", riff (patched (fmt, 8, 6, 2) + dataChunk (good)), false, 0 },
        { "block size that lies", riff (patched (fmt, 20, 7, 2) + dataChunk (good)), false, 0 },
        { "rate 0", riff (patched (fmt, 12, 0, 4) + dataChunk (good)), false, 0 },
        { "rate 5 MHz", riff (patched (fmt, 12, 5000000, 4) + dataChunk (good)), false, 0 },
        { "extensible without its extension", riff (patched (fmt, 8, 0xFFFE, 2) + dataChunk (good)), false, 0 },
        { "a chunk that claims 4 GB before the data", riff (fmt + hugeJunk + dataChunk (good)), false, 0 },
        // Readable: what is there is read, nothing more.
        { "data that claims 4 GB", riff (fmt + hugeData + good), true, 100 },
        { "data cut mid-frame", riff (fmt + dataChunk (good)).substr (0, 44 + 151), true, 75 },
        { "data before format, odd chunk padded", riff ("odd \x03\0\0\0abc\0"s + dataChunk (good) + fmt), true, 100 },
    };
    TempDir dir;
    for (const auto& c : cases)
    {
        WavReader r;
        std::string why;
        const bool opened = r.open (dir.write ("x.wav", c.bytes), why);
        EXPECT_EQ (opened, c.opens) << c.what << ": " << why;
        if (! opened)
        {
            EXPECT_FALSE (why.empty()) << c.what;
            continue;
        }
        EXPECT_EQ (r.frames(), c.frames) << c.what;
        const auto mono = readAll (r);
        EXPECT_EQ (mono.size(), c.frames) << c.what;
        for (float v : mono)
            ASSERT_EQ (v, 0.25f) << c.what;
    }
    WavReader missing;
    std::string why;
    EXPECT_FALSE (missing.open (dir.file ("none.wav"), why));
    EXPECT_FALSE (missing.open (dir.path.string(), why));   // a folder
}

TEST (WavReader, RandomlyDamagedHeadersNeverReadPastTheFile)
{
    // Bytes of a valid header overwritten at random: whatever the reader makes of it, it
    // returns, and never hands out more frames than the file's bytes can hold.
    const std::vector<float> x (300, 0.5f), y (300, -0.25f);
    const std::string good = wav (Format::pcm24, 48000, { x, y }, true);
    TempDir dir;
    std::mt19937 rng (12);
    for (int trial = 0; trial < 1000; ++trial)
    {
        std::string bytes = good;
        const int flips = 1 + static_cast<int> (rng() % 4);
        for (int f = 0; f < flips; ++f)
            bytes[rng() % 80] = static_cast<char> (rng() & 255);
        if (trial % 7 == 0)
            bytes.resize (rng() % bytes.size());
        WavReader r;
        std::string why;
        if (! r.open (dir.write ("x.wav", bytes), why))
            continue;
        const auto mono = readAll (r);
        ASSERT_LE (mono.size(), bytes.size() / 2) << trial;   // at least 2 bytes a frame
        ASSERT_LE (mono.size(), r.frames()) << trial;
    }
}

// ---- Decimation as the MAP recording does it ----

TEST (MapDecimation, SameSamplesAsTheProcessorsDecimatorAndCapsAt600Seconds)
{
    TempDir dir;
    // 48 kHz, amp 3 s and DI 2.5 s: the shorter track sets the length.
    const auto a = colvane::maptest::noiseDi (144000, 48000, 1), d = colvane::maptest::noiseDi (120000, 48000, 2);
    WavReader amp, di;
    std::string why;
    ASSERT_TRUE (amp.open (dir.write ("a.wav", wav (Format::float32, 48000, { a })), why));
    ASSERT_TRUE (di.open (dir.write ("d.wav", wav (Format::float32, 48000, { d })), why));
    const auto pair = colvane::tool::decimateLikeTheMapRecording (amp, di);
    EXPECT_EQ (pair.rate, 12000.0);
    colvane::Decimator ref;
    ref.prepare (48000);
    std::vector<float> expected (120000 / 4 + 8);
    expected.resize (static_cast<std::size_t> (ref.process (a.data(), 120000, expected.data())));
    EXPECT_EQ (pair.amp, expected);   // bit for bit: sub-blocks do not change the decimated stream
    EXPECT_EQ (pair.di.size(), expected.size());

    // At 1 kHz the factor is 1, so 601 s of input give exactly 600 s of recording.
    WavReader longAmp, longDi;
    const std::vector<float> tone (601000, 0.125f);
    ASSERT_TRUE (longAmp.open (dir.write ("la.wav", wav (Format::pcm16, 1000, { tone })), why));
    ASSERT_TRUE (longDi.open (dir.write ("ld.wav", wav (Format::pcm16, 1000, { tone })), why));
    const auto capped = colvane::tool::decimateLikeTheMapRecording (longAmp, longDi);
    EXPECT_EQ (capped.amp.size(), 600000u);
    EXPECT_EQ (capped.di.size(), 600000u);
}

// ---- The program ----

TEST (AnalyseTool, MapOfAGeneratedPair)
{
    TempDir dir;
    // 20 s at 48 kHz, the amp 1.5 ms late: stereo 24-bit amp, mono float DI.
    const auto song = colvane::maptest::makeSong (20.0, [] (double) { return 1.5; }, {}, 0.0, 9, 48000.0);
    const std::string amp = dir.write ("amp.wav", wav (Format::pcm24, 48000, { song.amp, song.amp }));
    const std::string di = dir.write ("di.wav", wav (Format::float32, 48000, { song.di }));

    const auto r = runTool (dir, "map --amp " + quote (amp) + " --di " + quote (di));
    ASSERT_EQ (r.code, 0) << r.err;
    EXPECT_TRUE (jsonHas (r.out, "\"valid\": true")) << r.out;
    EXPECT_NEAR (jsonNumber (r.out, "offset"), 1.5, 0.03) << r.out;
    EXPECT_NEAR (jsonNumber (r.out, "duration"), 20.0, 1e-3);
    EXPECT_EQ (jsonNumber (r.out, "used"), 9.0);
    EXPECT_EQ (jsonNumber (r.out, "decimatedRate"), 12000.0);
    EXPECT_TRUE (jsonHas (r.out, "\"message\": \"Mids: the Amp is 1.5")) << r.out;
    EXPECT_TRUE (jsonHas (r.out, "\"passages\": []"));
    EXPECT_FALSE (jsonHas (r.out, "\"time\""));   // the series only on request
    for (const char* key : { "centre", "slope", "drift", "spread" })
        EXPECT_FALSE (std::isnan (jsonNumber (r.out, key))) << key;
    EXPECT_TRUE (jsonHas (r.out, "\"driftReal\": false"));

    const auto s = runTool (dir, "map --series --coherence 0.6 --amp " + quote (amp) + " --di " + quote (di));
    ASSERT_EQ (s.code, 0) << s.err;
    EXPECT_TRUE (jsonHas (s.out, "\"time\": [2,4,6,8,10,12,14,16,18]")) << s.out;
    EXPECT_TRUE (jsonHas (s.out, "\"ok\": [1,1,1,1,1,1,1,1,1]")) << s.out;
    const auto delays = s.out.find ("\"delay\": [");
    ASSERT_NE (delays, std::string::npos);
    EXPECT_NEAR (std::stod (s.out.substr (delays + 10, 12)), 1.5, 0.03);

    // The same output under a comma-decimal locale.
    if (std::setlocale (LC_ALL, "de_DE.UTF-8") != nullptr || std::setlocale (LC_ALL, "de_DE.utf8") != nullptr)
    {
        std::setlocale (LC_ALL, "C");
        const auto de = runTool (dir, "map --series --coherence 0.6 --amp " + quote (amp) + " --di " + quote (di),
                                 "LC_ALL=de_DE.UTF-8");
        EXPECT_EQ (de.code, 0);
        EXPECT_EQ (de.out, s.out);
    }
}

TEST (AnalyseTool, InvalidMapIsStillASuccessfulRun)
{
    TempDir dir;
    const auto a = colvane::maptest::noiseDi (5 * 44100, 44100, 4);
    const std::string amp = dir.write ("amp.wav", wav (Format::pcm16, 44100, { a }));
    const auto r = runTool (dir, "map --amp " + quote (amp) + " --di " + quote (amp));
    EXPECT_EQ (r.code, 0) << r.err;
    EXPECT_TRUE (jsonHas (r.out, "\"valid\": false"));
    EXPECT_TRUE (jsonHas (r.out, "\"message\": \"Too short for a song analysis: play at least 8 seconds with both tracks.\""));
    EXPECT_NEAR (jsonNumber (r.out, "duration"), 5.0, 1e-3);
    EXPECT_EQ (jsonNumber (r.out, "decimatedRate"), 11025.0);
}

TEST (AnalyseTool, ExitCodes)
{
    TempDir dir;
    const auto a = colvane::maptest::noiseDi (48000, 48000, 4);
    const std::string ok48 = dir.write ("a48.wav", wav (Format::pcm16, 48000, { a }));
    const std::string ok44 = dir.write ("a44.wav", wav (Format::pcm16, 44100, { a }));
    const std::string broken = dir.write ("broken.wav", "RIFF\x10\0\0\0WAVEfmt \xff\xff\xff\xff"s);
    const std::string none = dir.file ("none.wav");

    struct Case { const char* what; std::string args; int code; };
    const Case cases[] = {
        { "no command", "", 2 },
        { "unknown command", "learnx", 2 },
        { "missing DI", "map --amp " + quote (ok48), 2 },
        { "unknown option", "map --amp " + quote (ok48) + " --di " + quote (ok48) + " --fast", 2 },
        { "option twice", "map --amp " + quote (ok48) + " --amp " + quote (ok48) + " --di " + quote (ok48), 2 },
        { "value missing", "map --di " + quote (ok48) + " --amp", 2 },
        { "coherence not a number", "map --amp " + quote (ok48) + " --di " + quote (ok48) + " --coherence 0,5", 2 },
        { "coherence out of range", "map --amp " + quote (ok48) + " --di " + quote (ok48) + " --coherence 1.5", 2 },
        { "missing file", "map --amp " + quote (none) + " --di " + quote (ok48), 1 },
        { "malformed file", "map --amp " + quote (ok48) + " --di " + quote (broken), 1 },
        { "rates differ", "map --amp " + quote (ok48) + " --di " + quote (ok44), 1 },
        { "help", "--help", 0 },
    };
    for (const auto& c : cases)
    {
        const auto r = runTool (dir, c.args);
        EXPECT_EQ (r.code, c.code) << c.what << "\n" << r.err;
        if (c.code != 0)
        {
            EXPECT_TRUE (r.out.empty()) << c.what;
            EXPECT_FALSE (r.err.empty()) << c.what;
        }
        if (c.code == 2)
        {
            EXPECT_TRUE (jsonHas (r.err, "exit codes:")) << c.what;   // the usage follows
        }
    }
}
