// colvane_host render with the files a user may hand it: it reads them by the same rule as
// colvane-analyse, and reports success only for an output it wrote in full.
#include "ToolTestKit.h"
#include "WavReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;
using namespace colvane::test;

namespace
{
Run render (const TempDir& dir, const std::string& args, const std::string& env = "")
{
    return runProgram (dir, COLVANE_HOST_PROGRAM, "render " + quote (COLVANE_VST3_BUNDLE) + " " + args, env);
}

// Frames and the mono mix of a written file, read back.
std::vector<float> readBack (const std::string& path, int& channels)
{
    colvane::tool::WavReader r;
    std::string why;
    if (! r.open (path, why))
        return {};
    channels = r.channels();
    std::vector<float> x (static_cast<std::size_t> (r.frames()));
    x.resize (r.read (x.data(), x.size()));
    return x;
}

std::vector<float> tone (std::size_t n, float amplitude = 0.25f)
{
    std::vector<float> x (n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = amplitude * static_cast<float> (std::sin (0.01 * static_cast<double> (i)));
    return x;
}

// Under this limit of the address space the hosting library and the plug-in load, but a
// buffer sized from a header's 4 GB claim cannot be made.
const std::string kMemoryLimit = "ulimit -v 4000000;";
} // namespace

TEST (HostRender, ReadsItsInputsByTheAnalysersRule)
{
    TempDir dir;
    const auto x = tone (4800);
    const std::string mono16 = wav (Format::pcm16, 48000, { x });
    std::string claims4GB = mono16;   // the data size field of a 44-byte header
    for (int i = 40; i < 44; ++i)
        claims4GB[static_cast<std::size_t> (i)] = '\xff';
    std::string channels65535 = mono16;   // channels at 22, block size at 32
    channels65535[22] = channels65535[23] = '\xff';
    channels65535[32] = '\xfe';
    channels65535[33] = '\xff';

    struct Case
    {
        const char* what;
        std::string bytes;
        int code;
        const char* says;          // on standard error
        std::size_t frames;        // written, when the render succeeds
    };
    const Case cases[] = {
        { "65535 channels", channels65535, 1, "the header declares 65535 channels; 1 to 256 are read", 0 },
        { "data that claims 4 GB", claims4GB, 0, "is cut short: the header claims 4294967295 bytes of audio but the file holds 9600", 4800 },
        { "cut mid-frame", mono16.substr (0, mono16.size() - 1001), 0, "is cut short", 4299 },
        { "not a WAV", "ID3\x03 an mp3 file"s, 1, "not a WAV file", 0 },
        { "8-bit PCM", wav (Format::pcm8, 48000, { x, x }), 0, nullptr, 4800 },
        { "64-bit float, extensible", wav (Format::float64, 48000, { x }, true), 0, nullptr, 4800 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto amp = dir.write ("amp.wav", c.bytes);
        const auto out = dir.file ("out.wav");
        fs::remove (out);
        const auto r = render (dir, "--amp " + quote (amp) + " --out " + quote (out), kMemoryLimit);
        EXPECT_EQ (r.code, c.code) << r.err;
        if (c.says != nullptr)
            EXPECT_NE (r.err.find (c.says), std::string::npos) << r.err;
        else
            EXPECT_EQ (r.err, "");
        if (c.code != 0)
        {
            EXPECT_FALSE (fs::exists (out));
            continue;
        }
        int channels = 0;
        const auto written = readBack (out, channels);
        EXPECT_EQ (written.size(), c.frames);
        EXPECT_NE (r.out.find ("wrote " + std::to_string (c.frames) + " samples"), std::string::npos) << r.out;
    }
}

TEST (HostRender, NonFiniteInputIsSilenceAndCounted)
{
    TempDir dir;
    auto x = tone (48000);
    for (std::size_t i = 100; i < x.size(); i += 997)
        x[i] = std::numeric_limits<float>::quiet_NaN();
    x[7] = std::numeric_limits<float>::infinity();
    const auto amp = dir.write ("amp.wav", wav (Format::float32, 48000, { x }));
    const auto out = dir.file ("out.wav");
    const auto r = render (dir, "--amp " + quote (amp) + " --di " + quote (amp) + " --out " + quote (out));
    ASSERT_EQ (r.code, 0) << r.err;
    // 49 NaN and one Inf, in each of the two files
    EXPECT_EQ (r.err, "colvane_host: the amp file has 50 NaN or infinite samples, read as silence as the plug-in does\n"
                      "colvane_host: the DI file has 50 NaN or infinite samples, read as silence as the plug-in does\n");
    int channels = 0;
    const auto written = readBack (out, channels);
    ASSERT_EQ (written.size(), x.size());
    for (float v : written)
        ASSERT_TRUE (std::isfinite (v));
}

TEST (HostRender, AnOutputThatCannotBeWrittenIsAnErrorNotASuccess)
{
    TempDir dir;
    // 1 s of stereo float: 384 kB, cut by a limit of 100 kB.
    const auto x = tone (48000);
    const auto amp = dir.write ("amp.wav", wav (Format::float32, 48000, { x, x }));
    const auto out = dir.file ("out.wav");
    const auto limited = render (dir, "--amp " + quote (amp) + " --out " + quote (out), "ulimit -f 200;");
    EXPECT_EQ (limited.code, 1) << limited.err;
    EXPECT_EQ (limited.out.find ("wrote"), std::string::npos) << limited.out;
    EXPECT_NE (limited.err.find ("cannot write '" + out + "': File too large"), std::string::npos) << limited.err;
    EXPECT_FALSE (fs::exists (out));   // no cut file left that looks finished

    // A full disk, through a link so that a host which deleted its output path first
    // could only ever remove the link.
    if (fs::exists ("/dev/full"))
    {
        const auto full = dir.file ("full.wav");
        fs::create_symlink ("/dev/full", full);
        const auto r = render (dir, "--amp " + quote (amp) + " --out " + quote (full));
        EXPECT_EQ (r.code, 1) << r.err;
        EXPECT_EQ (r.out.find ("wrote"), std::string::npos) << r.out;
        EXPECT_NE (r.err.find ("cannot write '" + full + "': No space left on device"), std::string::npos) << r.err;
        EXPECT_TRUE (fs::is_symlink (full));
    }

    const auto fine = render (dir, "--amp " + quote (amp) + " --out " + quote (out));
    EXPECT_EQ (fine.code, 0) << fine.err;
    int channels = 0;
    EXPECT_EQ (readBack (out, channels).size(), x.size());
    EXPECT_EQ (channels, 2);
}
