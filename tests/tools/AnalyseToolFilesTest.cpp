// colvane-analyse as a user meets it with real files: cut short, of different lengths,
// with NaN or Inf samples, unreadable, and an output that cannot be written.
#include "SignalKit.h"
#include "ToolTestKit.h"

#include "../dsp/MapSongs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
namespace ct = colvane::test;
using namespace colvane::test;

namespace
{
// Rate of every delayed-pair file: one second of one-channel 32-bit float is 96000 bytes.
constexpr double kRate = 24000.0;

// A bass DI and the amp 1.2 ms later, each `seconds` long.
struct Tracks
{
    std::vector<float> amp, di;
};

// Both tracks come from one noise of the longer length, so the shorter file is a cut of the same
// signal. The amp is the DI delayed by 28.8 samples (1.2 ms at 24 kHz) before either is cut.
Tracks delayedPair (double ampSeconds, double diSeconds)
{
    const auto n = static_cast<std::size_t> (std::max (ampSeconds, diSeconds) * kRate);
    Tracks t;
    t.di = ct::bandNoise (n, kRate, 20.0, 4000.0, 21, 0.1f);
    t.amp = ct::fractionalDelay (t.di, 1.2 * kRate / 1000.0);
    t.amp.resize (static_cast<std::size_t> (ampSeconds * kRate));
    t.di.resize (static_cast<std::size_t> (diSeconds * kRate));
    return t;
}

// A one-channel 32-bit float WAV at kRate, as a string of bytes.
std::string floatWav (const std::vector<float>& x) { return wav (Format::float32, static_cast<std::uint32_t> (kRate), { x }); }

// The command-line tail naming both files, each path quoted for the shell.
std::string both (const std::string& amp, const std::string& di) { return " --amp " + quote (amp) + " --di " + quote (di); }

// The advance searched from where the "best" object opens, not the first one anywhere in the JSON.
double bestAdvance (const std::string& json) { return jsonNumber (json, "advance", json.find ("\"best\": {")); }

// The stretch object's numbers.
double stretch (const std::string& json, const char* key) { return jsonNumber (json, key, json.find ("\"stretch\": {")); }
} // namespace

TEST (AnalyseToolFiles, AFileCutShortIsReadAtItsLengthAndSaidSo)
{
    TempDir dir;
    const Tracks t = delayedPair (10.0, 10.0);
    // The amp's header claims 4 GB of audio; the DI stops after 6 s, mid-frame, with its header
    // still claiming 10 s.
    std::string amp = floatWav (t.amp);
    // Bytes 40 to 43 of the 44-byte header hold the data chunk's size; all 0xff makes it claim
    // 4294967295 bytes, the figure the warning must repeat.
    for (int i = 40; i < 44; ++i)
        amp[static_cast<std::size_t> (i)] = '\xff';
    // The 44 header bytes, 6 s of 4-byte frames (576000 bytes), then 3 bytes of one more frame.
    const std::string di = floatWav (t.di).substr (0, 44 + static_cast<std::size_t> (6.0 * kRate) * 4 + 3);
    const auto a = dir.write ("amp.wav", amp), d = dir.write ("di.wav", di);

    const auto r = runTool (dir, "learn --mode delay" + both (a, d));
    ASSERT_EQ (r.code, 0) << r.err;
    EXPECT_NE (r.err.find ("the amp file '" + a + "' is cut short: the header claims 4294967295 bytes"), std::string::npos) << r.err;
    EXPECT_NE (r.err.find ("the DI file '" + d + "' is cut short"), std::string::npos) << r.err;
    EXPECT_NE (r.err.find ("(6.000 s)"), std::string::npos) << r.err;
    // The amp is read at its real length of 10 s despite its header; the analysed stretch is
    // bounded by the DI's 6 s.
    EXPECT_EQ (stretch (r.out, "ampSeconds"), 10.0) << r.out;
    EXPECT_EQ (stretch (r.out, "diSeconds"), 6.0);
    EXPECT_EQ (stretch (r.out, "seconds"), 6.0);
    // Even from the shortened files the 1.2 ms delay must still be found.
    EXPECT_EQ (jsonNumber (r.out, "verdict"), 3.0) << r.out;
    EXPECT_NEAR (bestAdvance (r.out), 1.2, 0.01);
}

TEST (AnalyseToolLearn, TheStretchAnalysedIsStatedAndLessThanTwoSecondsIsAnError)
{
    TempDir dir;
    // Writes a delayed pair under a name prefix and returns the arguments naming both files.
    const auto write = [&] (const std::string& name, double ampSeconds, double diSeconds)
    {
        const Tracks t = delayedPair (ampSeconds, diSeconds);
        return both (dir.write (name + "-amp.wav", floatWav (t.amp)), dir.write (name + "-di.wav", floatWav (t.di)));
    };
    const std::string second = write ("one", 1.0, 1.0), twenty = write ("twenty", 20.0, 20.0),
                      five = write ("five", 5.0, 5.0), uneven = write ("uneven", 10.0, 6.5), ten = write ("ten", 10.0, 10.0);

    struct Case
    {
        const char* what;
        std::string args;
        int code;
        const char* says;   // on standard error; nullptr: nothing there
        double from, seconds, asked, ampSeconds, diSeconds;
    };
    // The first three cases must fail with exit code 2, and their stretch fields are unused zeros.
    // The others must succeed against the default of 8 s asked: the 5 s pair gives 5 s analysed,
    // and the uneven pair is bounded by its 6.5 s DI.
    const Case cases[] = {
        { "1 s pair, 8 s asked", "learn --seconds 8" + second, 2,
          "only 1.000 s of both tracks from 0.000 s on (the amp file is 1.000 s long, the DI file 1.000 s); LEARN needs at least 2 s", 0, 0, 0, 0, 0 },
        { "from 30 s in a 20 s file", "learn --from 30" + twenty, 2,
          "only 0.000 s of both tracks from 30.000 s on (the amp file is 20.000 s long, the DI file 20.000 s)", 0, 0, 0, 0, 0 },
        { "1.5 s left after --from", "learn --from 18.5" + twenty, 2, "only 1.500 s of both tracks from 18.500 s on", 0, 0, 0, 0, 0 },
        { "5 s pair, 8 s asked", "learn --mode delay" + five, 0, "the files end before the 8.000 s asked from 0.000 s; analysing the 5.000 s there are",
          0, 5, 8, 5, 5 },
        { "files of different lengths", "learn --mode delay" + uneven, 0,
          "the amp file is 10.000 s long, the DI file 6.500 s; only the 6.500 s that both hold are used", 0, 6.5, 8, 10, 6.5 },
        { "a stretch inside both files", "learn --mode delay --from 1.5 --seconds 6" + ten, 0, nullptr, 1.5, 6, 6, 10, 10 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto r = runTool (dir, c.args);
        EXPECT_EQ (r.code, c.code) << r.err << r.out.substr (0, 300);
        if (c.says != nullptr)
            EXPECT_NE (r.err.find (c.says), std::string::npos) << r.err;
        else
            EXPECT_EQ (r.err, "");
        // A refused run prints no JSON and exactly one line of error.
        if (c.code != 0)
        {
            EXPECT_EQ (r.out, "");
            EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            continue;
        }
        // Every accepted stretch must still find the 1.2 ms delay.
        EXPECT_EQ (jsonNumber (r.out, "verdict"), 3.0) << r.out;
        EXPECT_NEAR (bestAdvance (r.out), 1.2, 0.01);
        EXPECT_EQ (stretch (r.out, "from"), c.from) << r.out;
        EXPECT_EQ (stretch (r.out, "seconds"), c.seconds);
        EXPECT_EQ (stretch (r.out, "askedSeconds"), c.asked);
        EXPECT_EQ (stretch (r.out, "ampSeconds"), c.ampSeconds);
        EXPECT_EQ (stretch (r.out, "diSeconds"), c.diSeconds);
    }
}

TEST (AnalyseTool, MapStatesWhatItMappedAndSaysWhenTheFilesDiffer)
{
    TempDir dir;
    // A 20 s song at 12 kHz whose function returns 1.5 at every time, the value
    // ASingleInfLeavesTheSongMapValid reads back as the offset.
    const auto song = colvane::maptest::makeSong (20.0, [] (double) { return 1.5; }, {}, 0.0, 9, 12000.0);
    auto shortDi = song.di;
    // 12 s at 12 kHz is 144000 samples, so only the first 12 s can be mapped.
    shortDi.resize (12 * 12000);
    const auto a = dir.write ("amp.wav", wav (Format::float32, 12000, { song.amp }));
    const auto d = dir.write ("di.wav", wav (Format::float32, 12000, { shortDi }));
    const auto r = runTool (dir, "map" + both (a, d));
    ASSERT_EQ (r.code, 0) << r.err;
    EXPECT_NE (r.err.find ("the amp file is 20.000 s long, the DI file 12.000 s; only the 12.000 s that both hold are mapped"),
               std::string::npos)
        << r.err;
    EXPECT_EQ (stretch (r.out, "from"), 0.0) << r.out;
    EXPECT_NEAR (stretch (r.out, "seconds"), 12.0, 1e-3);
    EXPECT_EQ (stretch (r.out, "ampSeconds"), 20.0);
    EXPECT_EQ (stretch (r.out, "diSeconds"), 12.0);
    EXPECT_NEAR (jsonNumber (r.out, "duration"), 12.0, 1e-3);
}

TEST (AnalyseTool, EachCommandsHelpListsItsOptions)
{
    TempDir dir;
    // has lists text each help page must print; hasNot lists options of the other command that
    // must not appear.
    struct Case { const char* args; std::vector<const char*> has, hasNot; };
    const Case cases[] = {
        { "learn --help", { "colvane-analyse learn", "--amp", "--seconds", "--from", "--band", "--curves", "exit codes" }, { "--series" } },
        { "learn --amp x.wav -h", { "--seconds" }, { "--series" } },
        { "map --help", { "colvane-analyse map", "--amp", "--coherence", "--series", "exit codes" }, { "--curves", "--seconds" } },
    };
    for (const auto& c : cases)
    {
        // The second case shows that -h after another option still prints help and exits 0.
        const auto r = runTool (dir, c.args);
        EXPECT_EQ (r.code, 0) << c.args << "\n" << r.err;
        // Help goes to standard output alone.
        EXPECT_EQ (r.err, "") << c.args;
        for (const char* text : c.has)
            EXPECT_NE (r.out.find (text), std::string::npos) << c.args << ": " << text << "\n" << r.out;
        for (const char* text : c.hasNot)
            EXPECT_EQ (r.out.find (text), std::string::npos) << c.args << ": " << text;
    }
}

TEST (AnalyseTool, AFileThatCannotBeOpenedSaysWhy)
{
    TempDir dir;
    const Tracks t = delayedPair (3.0, 3.0);
    const auto good = dir.write ("di.wav", floatWav (t.di));
    const auto text = dir.write ("notes.wav", "These are my notes, not audio.\n");
    const auto locked = dir.write ("locked.wav", floatWav (t.amp));
    // With no permission bits, any reader but the superuser fails to open the file.
    fs::permissions (locked, fs::perms::none);
    fs::create_directory (dir.file ("folder.wav"));
    const auto pipe = dir.file ("pipe.wav");
    // A FIFO named like a WAV file; opening it for reading blocks until some writer appears.
    ASSERT_EQ (::mkfifo (pipe.c_str(), 0600), 0);
    // What a recorder leaves that never wrote its sizes: 3 s of audio after a data chunk of 0 bytes.
    auto unfinished = floatWav (t.amp);
    // Zeroes bytes 40 to 43, the data chunk's size, leaving 288000 bytes of audio (3 s times 24000
    // times 4) after it, the number the message must state.
    unfinished.replace (40, 4, std::string (4, '\0'));
    const auto claims0Bytes = dir.write ("unfinished.wav", unfinished);

    struct Case { const char* what; std::string amp; const char* says; };
    std::vector<Case> cases = {
        { "a data chunk that claims 0 bytes", claims0Bytes, "the data chunk is empty while 288000 bytes follow it" },
        { "missing", dir.file ("none.wav"), "no such file" },
        { "not a WAV", text, "not a WAV file" },
        { "a folder", dir.file ("folder.wav"), "a folder, not a file" },
        { "a named pipe", pipe, "a named pipe, not a file" },
        { "a device", "/dev/null", "a character device, not a file" },
    };
    // Permissions do not stop the superuser.
    if (::geteuid() != 0)
        cases.push_back ({ "no permission", locked, "permission denied" });
    // Both commands must reject each unusable amp file the same way while the DI is good.
    for (const char* command : { "learn", "map" })
        for (const auto& c : cases)
        {
            // A tool that opened the pipe would wait for a writer for ever: the guard makes that
            // a failure, not a hang.
            const auto r = runTool (dir, std::string (command) + both (c.amp, good), "timeout -k 5 180");
            EXPECT_EQ (r.code, 2) << command << " " << c.what;
            // rfind from position 0 returns 0 only when the message is at the very start of
            // standard error.
            EXPECT_EQ (r.err.rfind ("colvane-analyse: cannot use the amp file '" + c.amp + "': " + c.says, 0), 0u)
                << command << " " << c.what << "\n" << r.err;
            EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
}

TEST (AnalyseToolLearn, NaNEvery997SamplesAnalysesLikeTheCleanFile)
{
    TempDir dir;
    const Tracks t = delayedPair (8.0, 8.0);
    auto dirty = t.amp;
    std::size_t count = 0;
    // From sample 500, one NaN every 997 samples across 8 s at 24 kHz (192000 samples) makes 193
    // in all, the count the tool must report.
    for (std::size_t i = 500; i < dirty.size(); i += 997, ++count)
        dirty[i] = std::numeric_limits<float>::quiet_NaN();
    const auto d = dir.write ("di.wav", floatWav (t.di));
    const auto clean = runTool (dir, "learn --mode delay" + both (dir.write ("clean.wav", floatWav (t.amp)), d));
    const auto r = runTool (dir, "learn --mode delay" + both (dir.write ("dirty.wav", floatWav (dirty)), d));
    ASSERT_EQ (clean.code, 0) << clean.err;
    ASSERT_EQ (r.code, 0) << r.err;
    EXPECT_EQ (jsonNumber (clean.out, "verdict"), 3.0) << clean.out;
    EXPECT_EQ (jsonNumber (r.out, "verdict"), 3.0) << r.out;
    // advance is in milliseconds, so the NaNs read as silence may shift it by at most 0.005 ms.
    EXPECT_NEAR (bestAdvance (r.out), bestAdvance (clean.out), 0.005);
    // One sample in 997 silenced costs the sum a few thousandths of a dB.
    EXPECT_NEAR (jsonNumber (r.out, "gain"), jsonNumber (clean.out, "gain"), 0.05);
    // The whole of standard error, a single line.
    EXPECT_EQ (r.err, "colvane-analyse: the amp file has " + std::to_string (count)
                          + " NaN or infinite samples in the stretch analysed, read as silence as the plug-in does\n");
}

TEST (AnalyseTool, ASingleInfLeavesTheSongMapValid)
{
    TempDir dir;
    const auto song = colvane::maptest::makeSong (20.0, [] (double) { return 1.5; }, {}, 0.0, 9, 48000.0);
    auto amp = song.amp;
    // Sample 300000 at 48 kHz is 6.25 s into the 20 s amp.
    amp[300000] = std::numeric_limits<float>::infinity();
    const auto d = dir.write ("di.wav", wav (Format::float32, 48000, { song.di }));
    const auto r = runTool (dir, "map" + both (dir.write ("amp.wav", wav (Format::float32, 48000, { amp })), d));
    ASSERT_EQ (r.code, 0) << r.err;
    EXPECT_TRUE (jsonHas (r.out, "\"valid\": true")) << r.out;
    EXPECT_NEAR (jsonNumber (r.out, "offset"), 1.5, 0.03);
    EXPECT_EQ (jsonNumber (r.out, "used"), 9.0);
    // A count of one takes the singular "sample".
    EXPECT_EQ (r.err, "colvane-analyse: the amp file has 1 NaN or infinite sample in the part mapped, read as silence as the plug-in does\n");
}

TEST (AnalyseTool, SamplesBeyondTheFloatRangeAreSaidApartFromNaN)
{
    TempDir dir;
    const Tracks t = delayedPair (10.0, 10.0);
    // 64-bit amp: two samples no float can hold and one NaN, early in both commands' stretch.
    std::string amp = wav (Format::float64, static_cast<std::uint32_t> (kRate), { t.amp });
    // In this 64-bit float one-channel file, each sample is 8 bytes after the 44-byte header.
    // Samples 1000, 2000 and 3000 lie about 42, 83 and 125 ms in at 24 kHz.
    const std::size_t audioStart = 44;
    amp.replace (audioStart + 8 * 1000, 8, float64Sample (1e300));
    amp.replace (audioStart + 8 * 2000, 8, float64Sample (-1e300));
    amp.replace (audioStart + 8 * 3000, 8, float64Sample (std::numeric_limits<double>::quiet_NaN()));
    const std::string files = both (dir.write ("amp.wav", amp), dir.write ("di.wav", floatWav (t.di)));

    // Each command names its stretch its own way. Both must count the NaN apart from the two
    // out-of-range samples, in that order, on one line each.
    for (const auto& [command, where] : { std::pair { "learn --mode delay", "the stretch analysed" },
                                          std::pair { "map", "the part mapped" } })
    {
        const auto r = runTool (dir, command + files);
        EXPECT_EQ (r.code, 0) << command << "\n" << r.err;
        EXPECT_EQ (r.err, std::string ("colvane-analyse: the amp file has 1 NaN or infinite sample in ") + where
                              + ", read as silence as the plug-in does\n"
                              + "colvane-analyse: the amp file has 2 samples beyond the 32-bit float range in " + where
                              + ", read as silence like infinite ones\n");
    }
}

TEST (AnalyseTool, AnOutputThatCannotBeWrittenIsAnError)
{
    TempDir dir;
    const Tracks t = delayedPair (3.0, 3.0);
    const std::string files = both (dir.write ("amp.wav", floatWav (t.amp)), dir.write ("di.wav", floatWav (t.di)));
    const std::string err = dir.file ("err.txt");
    const auto errText = [&]
    {
        std::stringstream e;
        e << std::ifstream (err).rdbuf();
        return e.str();
    };

    // /dev/full fails every write for lack of space; standard output goes there while standard
    // error goes to a file for checking. Skipped where it does not exist.
    if (fs::exists ("/dev/full"))
        for (const std::string& args : { "learn --seconds 3" + files, "map" + files, std::string ("--help"), std::string ("learn --help") })
        {
            // std::system runs the line through the shell and returns a wait status, read with
            // WIFEXITED and WEXITSTATUS.
            const int status = std::system ((quote (COLVANE_ANALYSE_PROGRAM) + " " + args + " >/dev/full 2>" + quote (err)).c_str());
            ASSERT_TRUE (WIFEXITED (status)) << args;
            // Exit code 3 means the output could not be written, for analysis and help alike.
            EXPECT_EQ (WEXITSTATUS (status), 3) << args;
            EXPECT_EQ (errText(), "colvane-analyse: cannot write the output: No space left on device\n") << args;
        }

    // The JSON with its curves is far larger than a limit of two 512-byte blocks; the tool
    // must neither die of the limit's signal nor end with a cut file and success.
    const auto r = runTool (dir, "learn --seconds 3 --curves" + files, "ulimit -f 2;");
    EXPECT_EQ (r.code, 3) << r.err;
    EXPECT_EQ (r.err, "colvane-analyse: cannot write the output: File too large\n");
    // Nothing beyond the 1024 bytes the file limit allows may reach the output.
    EXPECT_LE (r.out.size(), 1024u);
}

// Running out of memory is one line and exit code 1, never the runtime's abort. LEARN holds
// its stretch: 30 s at 768 kHz is 92 MB a track, which a 40 MB address space cannot hold.
// The file is sparse (silence on no disk). The sanitizers reserve far more address space
// than any such limit, so they leave this to the plain build.
TEST (AnalyseFiles, RunningOutOfMemoryIsOneLineAndExitCodeOne)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space limit under a sanitizer";
#else
    TempDir dir;
    // 30 s at 768 kHz is 23040000 frames; as 8-bit one-channel audio that is one byte per frame.
    constexpr std::uint32_t rate = 768000, frames = 30 * rate;
    std::string header = riff (fmtChunk (Format::pcm8, 1, rate)) + "data";
    // The data chunk's size field follows its "data" tag.
    put32 (header, frames);
    const auto track = dir.write ("track.wav", header);
    // resize_file extends the file with zero bytes the filesystem need not store.
    fs::resize_file (track, header.size() + frames);
    // The same file serves as both amp and DI; ulimit -v 40000 caps the address space at 40000
    // KiB, under one track held as 92 MB of floats.
    const auto r = runTool (dir, "learn --seconds 30" + both (track, track), "ulimit -v 40000;");
    EXPECT_EQ (r.code, 1) << r.err;
    EXPECT_EQ (r.err, "colvane-analyse: out of memory\n");
    // A failed run writes no JSON at all.
    EXPECT_EQ (r.out, "");
#endif
}
