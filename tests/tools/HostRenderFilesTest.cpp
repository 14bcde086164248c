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
#include <csignal>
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
        // The header counts the stray bytes too: nothing is missing, a frame is not whole.
        { "a partial last frame", riff (fmtChunk (Format::pcm16, 2, 48000) + dataChunk (samples (Format::pcm16, { x, x }) + "\x01\x02")),
          0, "' ends in a partial frame: its last 2 bytes of audio, less than one frame of 4 bytes, are dropped; reading "
             "the 4800 whole frames there are (0.100 s)\n", 4800 },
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

namespace
{
std::string bytesOf (const std::string& path)
{
    std::stringstream s;
    s << std::ifstream (path, std::ios::binary).rdbuf();
    return s.str();
}

// The temporary files a render leaves beside its output, by name.
std::vector<std::string> partFiles (const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator (folder))
        if (const auto name = entry.path().filename().string(); name.size() > 5 && name.compare (name.size() - 5, 5, ".part") == 0)
            names.push_back (name);
    return names;
}

// An amp that renders for minutes, at no cost in disk: 30 minutes of 8-bit silence, a sparse file.
std::string longSilence (const TempDir& dir)
{
    constexpr std::uint32_t frames = 30 * 60 * 48000;
    std::string header = riff (fmtChunk (Format::pcm8, 1, 48000)) + "data";
    put32 (header, frames);
    const auto amp = dir.write ("long.wav", header);
    fs::resize_file (amp, header.size() + frames);
    return amp;
}

// colvane_host started without a shell, its streams into files of dir.
pid_t startHost (const TempDir& dir, const std::vector<std::string>& args)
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
        const int o = ::open (out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open (err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || ::dup2 (o, 1) < 0 || ::dup2 (e, 2) < 0)
            ::_exit (126);
        // As from a terminal: none of the three signals ignored, whatever the test runner does.
        for (const int s : { SIGINT, SIGHUP, SIGTERM })
            std::signal (s, SIG_DFL);
        ::execv (argv[0], argv.data());
        ::_exit (127);
    }
    return pid;
}

std::string signalName (int s)
{
    return s == SIGINT ? "SIGINT" : s == SIGHUP ? "SIGHUP" : s == SIGTERM ? "SIGTERM" : "SIGKILL";
}
} // namespace

// An output that is one of the inputs, however it is spelled, would put the render in the place
// of the user's recording: refused before anything runs, with one line naming both files, and
// both inputs keep their bytes.
TEST (HostRender, AnOutputThatIsAnInputIsRefusedBeforeAnythingRuns)
{
    TempDir dir;
    const auto amp = dir.write ("amp.wav", wav (Format::pcm16, 48000, { tone (4800) }));
    const auto di = dir.write ("di.wav", wav (Format::pcm16, 48000, { tone (4800, 0.5f) }));
    const auto ampBytes = bytesOf (amp), diBytes = bytesOf (di);
    fs::create_directory (dir.file ("sub"));
    fs::create_directory_symlink (dir.path, dir.file ("linked"));
    fs::create_symlink ("amp.wav", dir.file ("to-amp.wav"));
    fs::create_symlink (di, dir.file ("to-di.wav"));
    struct Case
    {
        const char* out;   // in the test's folder, as given
        const char* input; // the role named
        const char* path;  // that input's path, as given
    };
    const Case cases[] = {
        { "amp.wav", "amp", "amp.wav" },
        { "di.wav", "DI", "di.wav" },
        { "sub/../amp.wav", "amp", "amp.wav" },
        { "to-amp.wav", "amp", "amp.wav" },
        { "to-di.wav", "DI", "di.wav" },
        { "linked/di.wav", "DI", "di.wav" },
        { "./linked/to-amp.wav", "amp", "amp.wav" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.out);
        const auto r = render (dir, "--amp amp.wav --di di.wav --out " + quote (c.out), "cd " + quote (dir.path.string()) + " &&");
        EXPECT_EQ (r.code, 2) << r.out << r.err;
        EXPECT_EQ (r.err, "colvane_host: cannot write '" + std::string (c.out) + "': it is the " + c.input + " file '" + c.path
                              + "', which the render reads; choose another name for the output\n");
        EXPECT_EQ (r.out, "");
        EXPECT_TRUE (bytesOf (amp) == ampBytes) << "the amp file was changed";
        EXPECT_TRUE (bytesOf (di) == diBytes) << "the DI file was changed";
        EXPECT_TRUE (partFiles (dir.path).empty());
    }
    // Given by its whole path, and with no DI.
    const auto whole = render (dir, "--amp amp.wav --out " + quote (amp), "cd " + quote (dir.path.string()) + " &&");
    EXPECT_EQ (whole.code, 2) << whole.err;
    EXPECT_NE (whole.err.find ("it is the amp file 'amp.wav'"), std::string::npos) << whole.err;
    EXPECT_TRUE (bytesOf (amp) == ampBytes);
}

// SIGINT (Ctrl-C), SIGHUP and SIGTERM mid-render remove the unfinished file, say so in one line,
// and end the program as the signal does; an existing output keeps its bytes. After SIGKILL,
// which no program can answer, its one unfinished file is left, and the next render to that
// output clears it.
TEST (HostRender, AnInterruptedRenderLeavesNothingUnfinishedBehind)
{
    TempDir dir;
    const auto amp = longSilence (dir);
    const std::string kept = "RIFF of a take the user keeps";
    const auto out = dir.write ("out.wav", kept);
    for (const int signal : { SIGINT, SIGHUP, SIGTERM, SIGKILL })
    {
        SCOPED_TRACE (signalName (signal));
        const pid_t pid = startHost (dir, renderArgs (amp, amp, out));
        ASSERT_GT (pid, 0);
        // Sent once the render writes: its unfinished file is there. The bound only stops a hang.
        for (int tenths = 0; tenths < 3000 && partFiles (dir.path).empty(); ++tenths)
            ::usleep (100'000);
        ASSERT_EQ (partFiles (dir.path).size(), 1u);
        ::kill (pid, signal);
        int status = 0;
        ASSERT_EQ (::waitpid (pid, &status, 0), pid);
        ASSERT_TRUE (WIFSIGNALED (status)) << "exit " << WEXITSTATUS (status);
        EXPECT_EQ (WTERMSIG (status), signal);
        colvane::test::Run r;
        readStreams (r, dir.file ("stdout.txt"), dir.file ("stderr.txt"));
        EXPECT_TRUE (bytesOf (out) == kept) << "the existing output was changed";
        if (signal == SIGKILL)
        {
            EXPECT_EQ (r.err, "");
            EXPECT_EQ (partFiles (dir.path).size(), 1u);
            const auto next = dir.write ("short.wav", wav (Format::float32, 48000, { tone (4800) }));
            const auto again = render (dir, "--amp " + quote (next) + " --out " + quote (out));
            EXPECT_EQ (again.code, 0) << again.err;
            EXPECT_TRUE (partFiles (dir.path).empty()) << partFiles (dir.path).front();
            continue;
        }
        EXPECT_EQ (r.err, "colvane_host: stopped by " + signalName (signal) + "; nothing was written to '" + out + "'\n");
        EXPECT_TRUE (partFiles (dir.path).empty()) << partFiles (dir.path).front();
    }
}

// Left by writers that were killed, these files are cleared by the next render to the same
// output: only those of a process that has ended, never a running one's, nor another output's.
TEST (HostRender, OnlyTheUnfinishedFilesOfEndedRendersToThatOutputAreCleared)
{
    TempDir dir;
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit (0);
    ASSERT_GT (ended, 0);
    ASSERT_EQ (::waitpid (ended, nullptr, 0), ended);
    const auto gone = std::to_string (ended), running = std::to_string (::getpid());
    const std::vector<std::string> cleared { ".out.wav." + gone + "-0.part", ".out.wav." + gone + "-3.part" };
    const std::vector<std::string> kept { ".out.wav." + running + "-0.part", ".other.wav." + gone + "-0.part",
                                          ".out.wav.x" + gone + "-0.part", "out.wav." + gone + "-0.part" };
    for (const auto& name : cleared)
        dir.write (name, "unfinished");
    for (const auto& name : kept)
        dir.write (name, "not ours to clear");
    const auto amp = dir.write ("amp.wav", wav (Format::float32, 48000, { tone (4800) }));
    const auto r = render (dir, "--amp " + quote (amp) + " --out " + quote (dir.file ("out.wav")));
    ASSERT_EQ (r.code, 0) << r.err;
    for (const auto& name : cleared)
        EXPECT_FALSE (fs::exists (dir.file (name))) << name;
    for (const auto& name : kept)
        EXPECT_EQ (bytesOf (dir.file (name)), "not ours to clear") << name;
}

// Through a link whose target does not exist yet, the target is made and the link stays, as cp
// does; where the target's folder does not exist, nothing is made and the link stays as it was.
TEST (HostRender, ThroughALinkToAFileNotYetMadeTheLinkStaysAndTheFileIsMade)
{
    TempDir dir;
    const auto x = tone (4800);
    const auto amp = dir.write ("amp.wav", wav (Format::float32, 48000, { x }));
    fs::create_directory (dir.file ("takes"));
    struct Case
    {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;   // name, what it holds
        std::string made;                                        // the file the render makes
        int code;
    };
    const Case cases[] = {
        { "a relative link", { { "new.wav", "takes/new.wav" } }, "takes/new.wav", 0 },
        { "a whole path", { { "whole.wav", dir.file ("takes/whole.wav") } }, "takes/whole.wav", 0 },
        { "a link to a link", { { "first.wav", "second.wav" }, { "second.wav", "takes/last.wav" } }, "takes/last.wav", 0 },
        { "a link into a folder that does not exist", { { "lost.wav", "nowhere/lost.wav" } }, "", 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        for (const auto& [name, target] : c.links)
            fs::create_symlink (target, dir.file (name));
        const auto out = dir.file (c.links.front().first);
        const auto r = render (dir, "--amp " + quote (amp) + " --out " + quote (out));
        EXPECT_EQ (r.code, c.code) << r.err;
        for (const auto& [name, target] : c.links)
        {
            EXPECT_TRUE (fs::is_symlink (dir.file (name))) << name;
            std::error_code notALink;
            EXPECT_EQ (fs::read_symlink (dir.file (name), notALink).string(), target);
        }
        if (c.code != 0)
        {
            EXPECT_EQ (r.err, "colvane_host: cannot write '" + out + "': No such file or directory\n");
            EXPECT_TRUE (partFiles (dir.path).empty());
            continue;
        }
        int channels = 0;
        EXPECT_EQ (readBack (dir.file (c.made), channels).size(), x.size());
        EXPECT_EQ (channels, 2);
    }
}

// A path means what the file system makes of it, as for every other program: "a/.." through a
// linked folder is that folder's parent, and "~" is a name like any other. The amp there and
// the one the text would name are opposite in sign, so the render shows which was read.
TEST (HostRender, APathIsTheFileTheFileSystemNames)
{
    TempDir dir;
    const auto x = tone (4800);
    std::vector<float> minus (x.size());
    std::transform (x.begin(), x.end(), minus.begin(), [] (float v) { return -v; });
    fs::create_directories (dir.file ("real/sub"));
    fs::create_directories (dir.file ("~"));
    fs::create_directories (dir.file ("home"));
    fs::create_directory_symlink ("real/sub", dir.file ("ls"));
    dir.write ("real/amp.wav", wav (Format::float32, 48000, { x }));
    dir.write ("~/amp.wav", wav (Format::float32, 48000, { x }));
    dir.write ("amp.wav", wav (Format::float32, 48000, { minus }));
    dir.write ("home/amp.wav", wav (Format::float32, 48000, { minus }));
    const std::string here = "cd " + quote (dir.path.string()) + " && HOME=" + quote (dir.file ("home"));
    struct Case
    {
        const char* amp;
        const char* out;
        const char* lands;   // where the output is found
    };
    const Case cases[] = {
        { "ls/../amp.wav", "ls/../o.wav", "real/o.wav" },
        { "~/amp.wav", "~/o.wav", "~/o.wav" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.amp);
        const auto r = render (dir, std::string ("--amp ") + quote (c.amp) + " --out " + quote (c.out)
                                        + " --param corrmode=Delay --trim-latency", here);
        ASSERT_EQ (r.code, 0) << r.err;
        EXPECT_FALSE (fs::exists (dir.file ("o.wav")));
        EXPECT_FALSE (fs::exists (dir.file ("home/o.wav")));
        colvane::tool::WavReader written;
        std::string why;
        ASSERT_TRUE (written.open (dir.file (c.lands), why)) << why;
        std::vector<float> left (x.size()), right (x.size());
        float* to[2] = { left.data(), right.data() };
        ASSERT_EQ (written.readChannels (to, 2, x.size()), x.size());
        double error = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i)
            error = std::max (error, static_cast<double> (std::abs (left[i] - x[i])));
        EXPECT_LT (error, 1.0e-6) << "not the amp the file system names";
    }
}

// What a program prints must arrive, or the run is no success: exit code 3 and one line, in
// colvane_host as in colvane-analyse, whether standard output is a full disk or not open at
// all. The render's file is written whole all the same.
TEST (HostRender, StandardOutputThatCannotBeWrittenIsExitCodeThree)
{
    if (! fs::exists ("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    const auto x = tone (4800);
    const auto amp = dir.write ("amp.wav", wav (Format::float32, 48000, { x }));
    const auto out = dir.file ("out.wav");
    const std::string err = dir.file ("err.txt");
    struct Case
    {
        const char* what;
        std::string program, args;
        const char* redirect;
        std::string says;
    };
    const std::string host = "colvane_host: cannot write to standard output: ";
    const std::string analyse = "colvane-analyse: cannot write the output: ";
    const auto renderArgs = "render " + quote (COLVANE_VST3_BUNDLE) + " --amp " + quote (amp) + " --out " + quote (out);
    const Case cases[] = {
        { "render, a full disk", COLVANE_HOST_PROGRAM, renderArgs, ">/dev/full", host + "No space left on device" },
        { "render, closed", COLVANE_HOST_PROGRAM, renderArgs, ">&-", host + "Bad file descriptor" },
        { "check, a full disk", COLVANE_HOST_PROGRAM, "check " + quote (COLVANE_VST3_BUNDLE), ">/dev/full",
          host + "No space left on device" },
        { "help, closed", COLVANE_HOST_PROGRAM, "--help", ">&-", host + "Bad file descriptor" },
        { "colvane-analyse's help, a full disk", COLVANE_ANALYSE_PROGRAM, "--help", ">/dev/full", analyse + "No space left on device" },
        { "colvane-analyse's help, closed", COLVANE_ANALYSE_PROGRAM, "--help", ">&-", analyse + "Bad file descriptor" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        fs::remove (out);
        const int status = std::system ((quote (c.program) + " " + c.args + " " + c.redirect + " 2>" + quote (err)).c_str());
        ASSERT_TRUE (WIFEXITED (status));
        EXPECT_EQ (WEXITSTATUS (status), 3);
        EXPECT_EQ (bytesOf (err), c.says + "\n");
        if (c.args.rfind ("render", 0) == 0)
        {
            int channels = 0;
            EXPECT_EQ (readBack (out, channels).size(), x.size());
        }
    }
}

// Past two channels both tools take the first two, as a stereo file's, and say so: render plays
// them as its stereo input, and colvane-analyse mixes them as it mixes a stereo file. So a file
// of many channels gives what the file of its first two gives, in either tool, while a rule
// that took the last channel would hear the inverted copy there and cancel the amp.
TEST (HostRender, BothToolsTakeTheFirstTwoOfManyChannelsAndSaySo)
{
    TempDir dir;
    // A plucked bass, 2.5 s: enough for LEARN; the DI is the amp 1 ms early.
    constexpr std::size_t n = 120000;
    std::vector<float> amp (n), di (n), other (n);
    std::uint32_t seed = 7;
    for (std::size_t i = 0; i < n; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        other[i] = static_cast<float> (seed >> 8) * 0x1p-25f - 0.25f;
        const double t = static_cast<double> (i) / 48000.0;
        amp[i] = static_cast<float> (0.3 * std::sin (2.0 * M_PI * 55.0 * t) + 0.1 * std::sin (2.0 * M_PI * 165.0 * t + 1.0));
        const double early = t + 0.001;
        di[i] = static_cast<float> (0.3 * std::sin (2.0 * M_PI * 55.0 * early) + 0.1 * std::sin (2.0 * M_PI * 165.0 * early + 1.0));
    }
    std::vector<float> inverted (n);
    std::transform (amp.begin(), amp.end(), inverted.begin(), [] (float v) { return -v; });
    const auto diPath = dir.write ("di.wav", wav (Format::float32, 48000, { di }));
    const auto stereo = dir.write ("stereo.wav", wav (Format::float32, 48000, { amp, amp }));
    const std::string learn = "learn --seconds 2 --mode delay --di " + quote (diPath) + " --amp ";
    const auto reference = runTool (dir, learn + quote (stereo));
    ASSERT_EQ (reference.code, 0) << reference.err;
    ASSERT_EQ (reference.err, "");
    const auto stereoOut = dir.file ("stereo-out.wav");
    ASSERT_EQ (render (dir, "--amp " + quote (stereo) + " --di " + quote (diPath) + " --out " + quote (stereoOut)).code, 0);
    const auto stereoRender = bytesOf (stereoOut);

    for (const int channels : { 3, 4, 8 })
    {
        SCOPED_TRACE (std::to_string (channels) + " channels");
        std::vector<std::vector<float>> layout { amp, amp };
        while (static_cast<int> (layout.size()) < channels - 1)
            layout.push_back (other);
        layout.push_back (inverted);
        const auto many = dir.write ("many.wav", wav (Format::float32, 48000, layout));
        const std::string says = "the amp file '" + many + "' has " + std::to_string (channels)
                                 + " channels: only the first two are used, as a stereo file's are, and the other "
                                 + std::to_string (channels - 2) + " left out\n";
        const auto learned = runTool (dir, learn + quote (many));
        EXPECT_EQ (learned.code, 0) << learned.err;
        EXPECT_EQ (learned.err, "colvane-analyse: " + says);
        EXPECT_EQ (learned.out, reference.out);
        const auto out = dir.file ("many-out.wav");
        const auto rendered = render (dir, "--amp " + quote (many) + " --di " + quote (diPath) + " --out " + quote (out));
        EXPECT_EQ (rendered.code, 0) << rendered.err;
        EXPECT_EQ (rendered.err, "colvane_host: " + says);
        EXPECT_TRUE (bytesOf (out) == stereoRender) << "the render differs from that of the first two channels";
    }
}

// Another user's file in a sticky folder (such as /tmp) may be written but not replaced by
// renaming: found before the render, not after it ran whole. Run as user nobody in a folder
// of the superuser's, so only where the tests run as the superuser.
TEST (HostRender, AnOutputThatCannotBeReplacedIsRefusedBeforeTheRender)
{
    if (::geteuid() != 0 || ! fs::exists ("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs the superuser, to run as another user";
    TempDir dir;
    fs::permissions (dir.path, fs::perms::all);
    const auto sticky = dir.file ("sticky");
    fs::create_directory (sticky);
    fs::permissions (sticky, fs::perms::all | fs::perms::sticky_bit);
    const auto amp = dir.write ("amp.wav", wav (Format::float32, 48000, { tone (4800) }));
    const std::string kept = "the superuser's take, which anyone may write";
    const auto out = dir.write ("sticky/take.wav", kept);
    fs::permissions (out, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
    const auto r = render (dir, "--amp " + quote (amp) + " --out " + quote (out),
                           "HOME=" + quote (sticky) + " setpriv --reuid=65534 --regid=65534 --clear-groups");
    EXPECT_EQ (r.code, 2) << r.out << r.err;
    EXPECT_EQ (r.err, "colvane_host: cannot write '" + out
                          + "': it belongs to another user, in a folder where only a file's owner may replace it; choose "
                            "another name\n");
    EXPECT_EQ (r.out, "");
    EXPECT_EQ (bytesOf (out), kept);
    EXPECT_TRUE (partFiles (sticky).empty());
}
