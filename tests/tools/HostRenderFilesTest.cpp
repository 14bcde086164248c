// colvane_host render with the files a user may hand it: it reads them by the same rule as
// colvane-analyse, refuses at once a path it could block on, and reports success only for
// an output it wrote in full.
#include "ToolTestKit.h"
#include "WavReader.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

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

// A run of colvane_host without a shell, so that its own peak memory can be read.
struct MeasuredRun : Run
{
    int signal = 0;       // the signal that ended it, or 0
    long peakKb = 0;      // the largest resident set it reached
};

// addressSpace limits the run as `ulimit -v` does (bytes; 0: no limit).
MeasuredRun runMeasured (const TempDir& dir, const std::vector<std::string>& args, rlim_t addressSpace = 0)
{
    const std::string out = dir.file ("stdout.txt"), err = dir.file ("stderr.txt");
    std::vector<std::string> words { COLVANE_HOST_PROGRAM };
    words.insert (words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back (w.data());
    argv.push_back (nullptr);
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        // Only calls that are safe between fork and exec.
        const int o = ::open (out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open (err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || ::dup2 (o, 1) < 0 || ::dup2 (e, 2) < 0)
            ::_exit (126);
        const rlimit limit { addressSpace, addressSpace };
        if (addressSpace > 0 && ::setrlimit (RLIMIT_AS, &limit) != 0)
            ::_exit (126);
        ::execv (argv[0], argv.data());
        ::_exit (127);
    }
    MeasuredRun r;
    int status = 0;
    rusage usage {};
    if (pid < 0 || ::wait4 (pid, &status, 0, &usage) != pid)
        return r;
    r.code = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    r.signal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
    r.peakKb = usage.ru_maxrss;
    readStreams (r, out, err);
    return r;
}

std::vector<std::string> renderArgs (const std::string& amp, const std::string& di, const std::string& out,
                                     std::vector<std::string> more = {})
{
    std::vector<std::string> args { "render", COLVANE_VST3_BUNDLE, "--amp", amp, "--di", di, "--out", out };
    args.insert (args.end(), more.begin(), more.end());
    return args;
}

// Stereo 8-bit noise: the smallest file of many frames. Long renders cost their frames, not
// their minutes, so a low rate keeps them short.
std::string noise8 (std::uint32_t rate, std::size_t frames)
{
    std::string data (2 * frames, '\0');
    std::uint32_t x = 1;
    for (auto& byte : data)
    {
        x = x * 1664525u + 1013904223u;
        byte = static_cast<char> (64 + (x >> 25));
    }
    std::string chunk = "data";
    put32 (chunk, static_cast<std::uint32_t> (data.size()));
    return riff (fmtChunk (Format::pcm8, 2, rate) + chunk + data);
}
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

// Amp, DI and output pass block by block: a render four times as long takes no more memory.
// Held whole as floats, the 6 M stereo frames of amp, DI and output would add 144 MB to the
// 15 MB or so that the host and the plug-in take.
TEST (HostRender, ItsMemoryDoesNotGrowWithTheLength)
{
    TempDir dir;
    const auto quarter = dir.write ("quarter.wav", noise8 (8000, 1'500'000));
    const auto whole = dir.write ("whole.wav", noise8 (8000, 6'000'000));
    const auto out = dir.file ("out.wav");
    const auto shorter = runMeasured (dir, renderArgs (quarter, quarter, out));
    ASSERT_EQ (shorter.code, 0) << shorter.err;
    const auto longer = runMeasured (dir, renderArgs (whole, whole, out));
    ASSERT_EQ (longer.code, 0) << longer.err;
    EXPECT_NE (longer.out.find ("wrote 6000000 samples"), std::string::npos) << longer.out;
    EXPECT_LT (static_cast<double> (longer.peakKb), 1.25 * static_cast<double> (shorter.peakKb))
        << "peak " << shorter.peakKb << " kB for 1.5 M frames, " << longer.peakKb << " kB for 6 M";
}

// A render under a memory limit either finishes or ends with one line and exit code 1,
// never with the runtime's abort: the 6 M frames fit in a limit that holding them whole
// would break, and under limits so tight that loading the plug-in or its first buffers
// fails, that failure is said in one line.
TEST (HostRender, UnderAMemoryLimitItEndsWithOneLineNeverAnAbort)
{
    TempDir dir;
    const auto whole = dir.write ("whole.wav", noise8 (8000, 6'000'000));
    const auto out = dir.file ("out.wav");
    const auto limited = runMeasured (dir, renderArgs (whole, whole, out), 150'000'000);
    EXPECT_EQ (limited.code, 0) << "signal " << limited.signal << ": " << limited.err;
    EXPECT_NE (limited.out.find ("wrote 6000000 samples"), std::string::npos) << limited.out;

    const auto second = dir.write ("second.wav", wav (Format::float32, 48000, { tone (48000) }));
    // From where the threads of the hosting library and the plug-in can still be made.
    for (rlim_t megabytes = 32; megabytes <= 64; megabytes += 4)
    {
        SCOPED_TRACE (std::to_string (megabytes) + " MB");
        fs::remove (out);
        const auto r = runMeasured (dir, renderArgs (second, second, out), megabytes * 1'000'000);
        if (r.code == 0)
        {
            int channels = 0;
            EXPECT_EQ (readBack (out, channels).size(), 48000u);
            continue;
        }
        EXPECT_EQ (r.code, 1) << "signal " << r.signal << ": " << r.err;
        EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ (r.err.rfind ("colvane_host: ", 0), 0u) << r.err;
        EXPECT_FALSE (fs::exists (out));
    }
}

// The output is as long as the amp file, so its size is known before anything loads: an amp
// that holds more frames than a WAV file can (not merely claims them: a header's claim
// beyond the file is read as far as the file goes) is refused at once, with the most a
// WAV file holds at that rate. The file is sparse: it holds 537 MB of silence on no disk.
TEST (HostRender, AnOutputTooLongForAWavFileIsRefusedBeforeAnythingRuns)
{
    TempDir dir;
    constexpr std::uint32_t rate = 768000;
    constexpr std::uint32_t most = 536'870'905;   // (2^32 - 1 - 50 header bytes) / 8 bytes a frame
    std::string header = riff (fmtChunk (Format::pcm8, 1, rate));
    header += "data";
    put32 (header, most + 1);
    const auto amp = dir.write ("amp.wav", header);
    fs::resize_file (amp, header.size() + most + 1);
    const auto out = dir.file ("out.wav");
    for (const std::string more : { "", " --trim-latency" })
    {
        SCOPED_TRACE (more);
        const auto r = render (dir, "--amp " + quote (amp) + " --di " + quote (amp) + " --out " + quote (out) + more,
                               kMemoryLimit + " " + kHangGuard);
        EXPECT_EQ (r.code, 2) << r.out << r.err;
        EXPECT_EQ (r.err, "colvane_host: cannot write '" + out + "': the output would be 699.051 s long, and a stereo "
                          "WAV file of 32-bit float at 768000 Hz holds at most 699.050 s (536870905 samples)\n");
        EXPECT_EQ (r.out, "");
        EXPECT_FALSE (fs::exists (out));
    }
}

// Where the DI is shorter, the amp plays on alone against silence; where it is longer, the
// output still ends with the amp. Either is said in one line. Whatever the block size and
// the trim, each file arrives whole and in place: "Listen DI" plays the DI exactly, the Delay
// mode without advance the amp, both late by the latency unless trimmed.
TEST (HostRender, FilesOfDifferentLengthsAreSaidAndEachPlaysInPlace)
{
    TempDir dir;
    constexpr std::size_t latency = 960;
    // Each channel its own tone, so that a channel out of place shows.
    const auto channels = [] (std::size_t n, int count, double step) {
        std::vector<std::vector<float>> x;
        for (int c = 0; c < count; ++c)
        {
            x.emplace_back (n);
            for (std::size_t i = 0; i < n; ++i)
                x.back()[i] = 0.25f * static_cast<float> (std::sin (step * (c + 1) * static_cast<double> (i) + c));
        }
        return x;
    };
    struct Case
    {
        std::size_t ampFrames;
        int ampChannels;
        std::size_t diFrames;
        int diChannels;
        int block;
        bool trim;
        std::string says;   // on standard error
    };
    const std::string shorterDi = "the amp file is 0.625 s long, the DI file 0.257 s; from 0.257 s on, the amp plays "
                                  "alone, with a silent DI\n";
    const Case cases[] = {
        { 30000, 1, 12345, 2, 777, true, shorterDi },
        { 30000, 2, 12345, 1, 65536, false, shorterDi },
        { 20000, 2, 30000, 1, 1024, false,
          "the amp file is 0.417 s long, the DI file 0.625 s; the output ends with the amp, so the DI from 0.417 s on "
          "is not rendered\n" },
        { 20001, 1, 20001, 1, 64, true, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("amp " + std::to_string (c.ampFrames) + " DI " + std::to_string (c.diFrames) + " block "
                      + std::to_string (c.block) + (c.trim ? " trimmed" : ""));
        const auto amp = channels (c.ampFrames, c.ampChannels, 0.011);
        const auto di = channels (c.diFrames, c.diChannels, 0.017);
        const auto ampPath = dir.write ("amp.wav", wav (Format::float32, 48000, amp));
        const auto diPath = dir.write ("di.wav", wav (Format::float32, 48000, di));
        const std::string common = "--amp " + quote (ampPath) + " --di " + quote (diPath) + " --block "
                                   + std::to_string (c.block) + (c.trim ? " --trim-latency" : "");
        const std::size_t shift = c.trim ? 0 : latency;
        struct Played
        {
            const char* settings;
            const std::vector<std::vector<float>>& source;
            float tolerance;   // the DI is copied; the amp passes an interpolator at a whole delay
        };
        const Played played[] = { { "--param 'outmode=Listen DI'", di, 0.0f }, { "--param corrmode=Delay", amp, 1.0e-6f } };
        for (const auto& p : played)
        {
            SCOPED_TRACE (p.settings);
            const auto out = dir.file ("out.wav");
            const auto r = render (dir, common + " " + p.settings + " --out " + quote (out));
            ASSERT_EQ (r.code, 0) << r.err;
            EXPECT_EQ (r.err, c.says.empty() ? "" : "colvane_host: " + c.says);
            colvane::tool::WavReader written;
            std::string why;
            ASSERT_TRUE (written.open (out, why)) << why;
            ASSERT_EQ (written.channels(), 2);
            ASSERT_EQ (written.frames(), c.ampFrames);
            std::vector<float> left (c.ampFrames), right (c.ampFrames);
            float* to[2] = { left.data(), right.data() };
            ASSERT_EQ (written.readChannels (to, 2, c.ampFrames), c.ampFrames);
            // A mono source plays on both channels; before its start and after its end, silence.
            const auto& first = p.source.front();
            const auto& last = p.source.back();
            const auto heard = [shift] (const std::vector<float>& x, std::size_t i) {
                return i >= static_cast<std::size_t> (shift) && i - shift < x.size() ? x[i - shift] : 0.0f;
            };
            std::size_t wrong = 0;
            for (std::size_t i = 0; i < c.ampFrames; ++i)
                wrong += (std::abs (left[i] - heard (first, i)) > p.tolerance ? 1 : 0)
                         + (std::abs (right[i] - heard (last, i)) > p.tolerance ? 1 : 0);
            EXPECT_EQ (wrong, 0u);
        }
    }
}
