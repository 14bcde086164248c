// colvane_host render with the files a user may hand it: it reads them by the same rule as
// colvane-analyse, refuses at once a path it could block on, and reports success only for
// an output it wrote in full.
#include "ToolTestKit.h"
#include "WavReader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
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

// A render that blocks (on a named pipe with nobody at its other end) is killed: the
// refusals below come before anything loads, in well under a second.
const std::string kHangGuard = "timeout -s KILL 180";

// A refusal: exit code 2 and one line on standard error that names the path.
void expectRefusedNaming (const Run& r, const std::string& path)
{
    EXPECT_EQ (r.code, 2) << r.out << r.err;
    EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE (r.err.find ("'" + path + "'"), std::string::npos) << r.err;
    EXPECT_EQ (r.out.find ("wrote"), std::string::npos) << r.out;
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
    std::string claims0Bytes = mono16;   // what a recorder leaves that never wrote its sizes
    for (int i = 40; i < 44; ++i)
        claims0Bytes[static_cast<std::size_t> (i)] = '\0';
    const Case cases[] = {
        { "65535 channels", channels65535, 2, "the header declares 65535 channels; 1 to 256 are read", 0 },
        { "data that claims 0 bytes", claims0Bytes, 2, "the data chunk is empty while 9600 bytes follow it", 0 },
        { "data that claims 4 GB", claims4GB, 0, "is cut short: the header claims 4294967295 bytes of audio but the file holds 9600", 4800 },
        { "cut mid-frame", mono16.substr (0, mono16.size() - 1001), 0, "is cut short", 4299 },
        { "not a WAV", "ID3\x03 an mp3 file"s, 2, "not a WAV file", 0 },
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

// 64-bit samples no float can hold are silence too, said on a line of their own.
TEST (HostRender, SamplesBeyondTheFloatRangeAreSilenceAndSaidApart)
{
    TempDir dir;
    auto amp = wav (Format::float64, 48000, { tone (48000) });
    const std::size_t audioStart = 44;
    amp.replace (audioStart + 8 * 1000, 8, float64Sample (1e300));
    amp.replace (audioStart + 8 * 2000, 8, float64Sample (-1e300));
    amp.replace (audioStart + 8 * 3000, 8, float64Sample (std::numeric_limits<double>::infinity()));
    const auto out = dir.file ("out.wav");
    const auto r = render (dir, "--amp " + quote (dir.write ("amp.wav", amp)) + " --out " + quote (out));
    ASSERT_EQ (r.code, 0) << r.err;
    EXPECT_EQ (r.err, "colvane_host: the amp file has 1 NaN or infinite sample, read as silence as the plug-in does\n"
                      "colvane_host: the amp file has 2 samples beyond the 32-bit float range, read as silence like infinite ones\n");
    int channels = 0;
    for (float v : readBack (out, channels))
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

    const auto fine = render (dir, "--amp " + quote (amp) + " --out " + quote (out));
    EXPECT_EQ (fine.code, 0) << fine.err;
    int channels = 0;
    EXPECT_EQ (readBack (out, channels).size(), x.size());
    EXPECT_EQ (channels, 2);
}

// The output is written beside the file it replaces and takes its place only when whole: a
// write that fails leaves the user's file byte for byte, and nothing else, behind.
TEST (HostRender, AWriteThatFailsLeavesTheExistingFileAsItWas)
{
    TempDir dir;
    const auto x = tone (48000);
    const auto amp = dir.write ("amp.wav", wav (Format::float32, 48000, { x, x }));
    const std::string kept = "RIFF of a take the user keeps";
    const auto out = dir.write ("keep.wav", kept);
    fs::permissions (out, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // What the folder holds besides the runs' own output.
    const auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator (dir.path))
            if (const auto name = entry.path().filename().string(); name != "stdout.txt" && name != "stderr.txt")
                names.push_back (name);
        std::sort (names.begin(), names.end());
        return names;
    };
    const auto names = listing();

    // 1 s of stereo float: 384 kB, cut by a limit of 100 kB.
    const auto limited = render (dir, "--amp " + quote (amp) + " --out " + quote (out), "ulimit -f 200;");
    EXPECT_EQ (limited.code, 1) << limited.err;
    EXPECT_EQ (limited.out.find ("wrote"), std::string::npos) << limited.out;
    EXPECT_EQ (limited.err, "colvane_host: cannot write '" + out + "': File too large\n");
    std::stringstream left;
    left << std::ifstream (out, std::ios::binary).rdbuf();
    EXPECT_EQ (left.str(), kept);
    EXPECT_EQ (listing(), names);

    // Written whole, it replaces the file and keeps its permissions.
    const auto fine = render (dir, "--amp " + quote (amp) + " --out " + quote (out));
    ASSERT_EQ (fine.code, 0) << fine.err;
    int channels = 0;
    EXPECT_EQ (readBack (out, channels).size(), x.size());
    EXPECT_EQ (fs::status (out).permissions() & fs::perms::all,
               fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ (listing(), names);
}

TEST (HostRender, AnInputThatIsANamedPipeIsRefusedAtOnce)
{
    TempDir dir;
    const auto pipe = dir.file ("amp.wav");
    ASSERT_EQ (::mkfifo (pipe.c_str(), 0600), 0);
    const auto di = dir.write ("di.wav", wav (Format::float32, 48000, { tone (4800) }));
    const auto out = dir.file ("out.wav");
    const auto r = render (dir, "--amp " + quote (pipe) + " --di " + quote (di) + " --out " + quote (out), kHangGuard);
    expectRefusedNaming (r, pipe);
    EXPECT_FALSE (fs::exists (out));
}

// Writing opens the path: a named pipe blocks until a reader comes, a device takes the file
// as it would any bytes. None of them is touched, and the render does not run.
TEST (HostRender, AnOutputThatIsNotARegularFileIsRefusedBeforeTheRender)
{
    TempDir dir;
    const auto amp = dir.write ("amp.wav", wav (Format::float32, 48000, { tone (4800) }));
    const auto pipe = dir.file ("pipe.wav");
    ASSERT_EQ (::mkfifo (pipe.c_str(), 0600), 0);
    const auto device = dir.file ("null.wav");   // through a link, as a user's path might be
    fs::create_symlink ("/dev/null", device);
    const auto folder = dir.file ("folder.wav");
    fs::create_directory (folder);

    struct Case
    {
        const char* what;
        std::string path;
        const char* says;
        fs::file_type stays;
    };
    const Case cases[] = {
        { "a named pipe", pipe, "it is a named pipe, not a regular file", fs::file_type::fifo },
        { "a device", device, "it is a device, not a regular file", fs::file_type::character },
        { "a folder", folder, "it is a folder, not a regular file", fs::file_type::directory },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto r = render (dir, "--amp " + quote (amp) + " --out " + quote (c.path), kHangGuard);
        expectRefusedNaming (r, c.path);
        EXPECT_NE (r.err.find (c.says), std::string::npos) << r.err;
        EXPECT_EQ (fs::status (c.path).type(), c.stays);
    }
    EXPECT_TRUE (fs::is_symlink (device));
    EXPECT_TRUE (fs::is_empty (folder));
}
