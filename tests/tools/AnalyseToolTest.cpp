/*
 * Tests a command-line analysis tool and the audio helpers it is built on. It covers the WAV
 * reader's handling of formats, damaged headers and special files, and the WAV writer's byte
 * layout and how it behaves when a write fails. It also covers the decimation used for MAP
 * recordings and the tool's map and learn commands. Tests build their input files in a TempDir
 * from the ToolTestKit helpers (wav, riff, fmtChunk, dataChunk, put32). They then compare the
 * reader's mono mix, frame count, truncation note and counters with values worked out in the test.
 * Tool tests run the program through runTool and inspect its exit code, its JSON on standard
 * output and its standard error.
 */
#include "Decimator.h"
#include "FakeXDisplay.h"
#include "LocaleScope.h"
#include "MapCommand.h"
#include "ToolTestKit.h"
#include "WavReader.h"

#include "../dsp/MapSongs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;
using colvane::tool::WavReader;
using namespace colvane::test;

namespace
{
// Calls read until it returns 0 and keeps only what was read, so tests can compare the result's
// size with frames(). For frames() of 1000 that is 142 reads of 7, one of 6, then a read of 0.
std::vector<float> readAll (WavReader& r)
{
    // The buffer holds the header's frame count plus 16 frames of slack; a damaged header's count
    // is what the random-damage test bounds the result by.
    std::vector<float> out (static_cast<std::size_t> (r.frames()) + 16);
    std::size_t n = 0, got = 0;
    while ((got = r.read (out.data() + n, 7)) > 0)   // odd pieces, across the reader's own blocks
        n += got;
    out.resize (n);
    return out;
}

// Opening a named pipe waits for a writer. While this lives, it opens and closes the pipe's
// writing end every few seconds, so that a reader stuck opening the pipe gets an empty
// file and fails the test instead of hanging it.
class PipeRescue
{
public:
    // The thread starts in the initializer list. Members are initialized in declaration order, so
    // path, mutex, wake and done already exist when run() begins.
    explicit PipeRescue (std::string pipePath)
        : path (std::move (pipePath)), rescuer ([this] { run(); })
    {
    }
    // done is set under the lock, so run() cannot test the predicate between the store and the
    // notify and then sleep a further 5 s. join() waits for any open in progress to finish.
    ~PipeRescue()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            done = true;
        }
        wake.notify_one();
        rescuer.join();
    }

private:
    std::string path;
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    // Must stay the last member: it is constructed after, and destroyed before, everything run()
    // touches.
    std::thread rescuer;

    // Sleeps in 5-second steps until the destructor sets done. At each timeout it opens the write
    // end without blocking and closes it again. A reader blocked opening the pipe is released by
    // that open and then reads end of file once the write end closes.
    void run()
    {
        std::unique_lock<std::mutex> lock (mutex);
        // wait_for with a predicate returns true as soon as done is set, which ends the loop. It
        // returns false only after a full 5 s with done still false.
        while (! wake.wait_for (lock, std::chrono::seconds (5), [this] { return done; }))
        {
            // Fails at once while nobody has the pipe open to read.
            const int fd = ::open (path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close (fd);
        }
    }
};

// A Unix socket's name in the file system, left there once the socket is closed.
bool makeSocketFile (const std::string& path)
{
    // Zero-initialized, so every byte of sun_path after the copied name is 0.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The name and its terminating 0 must both fit in sun_path, so a name exactly as long as the
    // array is refused.
    if (path.size() >= sizeof (address.sun_path))
        return false;
    // size() + 1 copies the terminating 0 as well.
    std::memcpy (address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
    // bind is what creates the socket's name in the file system. Closing the descriptor afterwards
    // leaves that name in place. A failed socket or bind returns false, and no descriptor is left
    // open.
    const bool bound = fd >= 0 && ::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;
    if (fd >= 0)
        ::close (fd);
    return bound;
}
} // namespace

// ---- The WAV reader ----

TEST (WavReader, EveryFormatAndTheProcessorsMonoMix)
{
    // Values on a 2^-8 grid survive every format exactly.
    std::vector<float> a, b, c;
    // (i % 255) - 127 spans -127 to 127, and b spans -100 to 100, all in steps of 1/256. For
    // example, i = 300 gives 45 - 127 = -82, so a = -0.3203125. Every value stays under 0.5 in
    // size.
    for (int i = 0; i < 1000; ++i)
    {
        a.push_back (static_cast<float> ((i % 255) - 127) / 256.0f);
        b.push_back (static_cast<float> ((i * 7 % 201) - 100) / 256.0f);
        c.push_back (0.75f);
    }
    TempDir dir;
    struct Case { Format f; bool extensible; };
    for (const Case k : { Case { Format::pcm16, false }, Case { Format::pcm24, false }, Case { Format::pcm32, false },
                          Case { Format::float32, false }, Case { Format::pcm24, true }, Case { Format::float32, true },
                          Case { Format::pcm8, false }, Case { Format::float64, false }, Case { Format::float64, true } })
    {
        // 8 bit holds a step of 2^-7: each value within half of it
        const float tolerance = k.f == Format::pcm8 ? 1.0f / 256.0f : 0.0f;
        // Tags failures with the format's enum value times 10, plus 1 for the extensible header.
        SCOPED_TRACE (static_cast<int> (k.f) * 10 + (k.extensible ? 1 : 0));
        // mono: the channel itself; two channels: their mean; three: the first two only, as a
        // stereo file's (render plays those two)
        const std::vector<std::vector<std::vector<float>>> layouts = { { a }, { a, b }, { a, b, c } };
        for (const auto& layout : layouts)
        {
            WavReader r;
            std::string why;
            // dir.write returns the path it wrote, so each pass reopens freshly built bytes under
            // the same name.
            ASSERT_TRUE (r.open (dir.write ("x.wav", wav (k.f, 44100, layout, k.extensible)), why)) << why;
            EXPECT_EQ (r.sampleRate(), 44100.0);
            EXPECT_EQ (r.frames(), 1000u);
            const auto mono = readAll (r);
            ASSERT_EQ (mono.size(), 1000u);
            for (std::size_t i = 0; i < mono.size(); ++i)
            {
                // With three channels the third one (0.75) is left out, so the same mean of a and
                // b is expected as for two channels.
                const float expected = layout.size() == 1 ? a[i] : (a[i] + b[i]) * 0.5f;
                ASSERT_NEAR (mono[i], expected, tolerance) << i;
            }
        }
    }
}

TEST (WavReader, DamagedOrHostileHeadersFailOrReadOnlyWhatIsThere)
{
    // 100 mono 16-bit frames make good 200 bytes of audio. Every readable case must give back
    // nothing but 0.25.
    const std::vector<float> x (100, 0.25f);
    const std::string good = samples (Format::pcm16, { x });
    const std::string fmt = fmtChunk (Format::pcm16, 1, 48000);
    // Writes v little-endian into bytes at offset at, in a copy of s. For example, patched (fmt,
    // 10, 1000, 2) sets the channel count to 1000.
    auto patched = [] (std::string s, std::size_t at, std::uint32_t v, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            s[at + static_cast<std::size_t> (i)] = static_cast<char> ((v >> (8 * i)) & 255);
        return s;
    };
    // fmt chunk layout: id 0, size 4, tag 8, channels 10, rate 12, byte rate 16, block 20, bits 22
    std::string hugeData = "data";
    // A data header whose size field is 0xFFFFFFFF. The case that uses it expects the reader to
    // open it, give the 100 frames that are present, and report truncation.
    put32 (hugeData, 0xFFFFFFFFu);
    std::string hugeJunk = "junk";
    put32 (hugeJunk, 0xFFFFFFF0u);

    std::string hugeFormat = fmt;
    // Overwrites the format chunk's size field, so the chunk claims far more bytes than any of
    // these files hold.
    hugeFormat.replace (4, 4, "\xf0\xff\xff\xff");

    // says: the start of the reason, where it matters
    struct Case { const char* what; std::string bytes; bool opens; std::uint64_t frames; bool cut = false; const char* says = nullptr; };
    // Some cases patch the block size along with the field under test, so only that field is
    // wrong. For 65535 channels, 2 bytes each, the block of 131070 wraps in 16 bits to 65534. In
    // "data cut mid-frame", 44 header bytes (12 RIFF, 24 format, 8 data) plus 151 of the 200 audio
    // bytes leave 75 whole 2-byte frames; the odd byte is dropped.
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
        { "64-bit PCM", riff (patched (patched (fmt, 22, 64, 2), 20, 8, 2) + dataChunk (good)), false, 0 },
        { "65535 channels", riff (patched (patched (fmt, 10, 65535, 2), 20, 65534, 2) + dataChunk (good)), false, 0 },
        { "A-law", riff (patched (fmt, 8, 6, 2) + dataChunk (good)), false, 0 },
        { "block size that lies", riff (patched (fmt, 20, 7, 2) + dataChunk (good)), false, 0 },
        { "rate 0", riff (patched (fmt, 12, 0, 4) + dataChunk (good)), false, 0 },
        { "rate 5 MHz", riff (patched (fmt, 12, 5000000, 4) + dataChunk (good)), false, 0 },
        { "extensible without its extension", riff (patched (fmt, 8, 0xFFFE, 2) + dataChunk (good)), false, 0 },
        { "a chunk that claims 4 GB before the data", riff (fmt + hugeJunk + dataChunk (good)), false, 0, false,
          "no data chunk before a chunk that claims 4294967280 bytes, more than the file holds" },
        { "a format chunk that claims 4 GB", riff (hugeFormat + dataChunk (good)), false, 0, false,
          "the format chunk is damaged: it claims 4294967280 bytes, more than the file holds" },
        { "a format chunk that claims 4 GB after the data", riff (dataChunk (good) + hugeFormat), false, 0, false,
          "the format chunk is damaged: it claims 4294967280 bytes, more than the file holds" },
        { "data that claims 0 bytes with the audio after it", riff (fmt + patched (dataChunk (good), 4, 0, 4)), false, 0,
          false, "the data chunk is empty while 200 bytes follow it" },
        { "data that claims 0 bytes with a stray byte after it", riff (fmt + "data\0\0\0\0\0\0"s), false, 0, false,
          "the data chunk is empty while 2 bytes follow it" },
        // Readable: what is there is read, nothing more.
        { "an empty data chunk, then other chunks", riff (fmt + dataChunk ("") + "LIST\x03\0\0\0abc\0"s + "odd \x01\0\0\0z"s),
          true, 0 },
        { "data that claims 4 GB", riff (fmt + hugeData + good), true, 100, true },
        { "data cut mid-frame", riff (fmt + dataChunk (good)).substr (0, 44 + 151), true, 75, true },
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
            if (c.says != nullptr)
            {
                // rfind with position 0 finds says only at the start, so this checks that the
                // reason begins with it.
                EXPECT_EQ (why.rfind (c.says, 0), 0u) << c.what << ": " << why;
            }
            continue;
        }
        EXPECT_EQ (r.frames(), c.frames) << c.what;
        // Truncation is reported exactly for the cases marked cut, and never for a file whose data
        // chunk fits.
        EXPECT_EQ (r.truncation().empty(), ! c.cut) << c.what << ": " << r.truncation();
        const auto mono = readAll (r);
        EXPECT_EQ (mono.size(), c.frames) << c.what;
        // Every stored sample is 0.25, so a byte read from outside the data would show up here.
        for (float v : mono)
            ASSERT_EQ (v, 0.25f) << c.what;
    }
    WavReader missing;
    std::string why;
    // A missing path and a folder each fail with their own reason, compared in full.
    EXPECT_FALSE (missing.open (dir.file ("none.wav"), why));
    EXPECT_EQ (why, "no such file");
    WavReader folder;
    EXPECT_FALSE (folder.open (dir.path.string(), why));
    EXPECT_EQ (why, "a folder, not a file");
}

TEST (WavReader, HeadersBehindManySmallChunksOrOneLargeOneAreFound)
{
    // The chunk list is read in pieces of some KiB: the format and data headers are put at
    // every byte around such a boundary, behind one large chunk or thousands of small ones.
    const std::vector<float> x (50, 0.25f), y (50, -0.5f);
    // Stereo 24-bit extensible with channels of 0.25 and -0.5, so every mono frame must read as
    // their mean, -0.125.
    const std::string fmt = fmtChunk (Format::pcm24, 2, 48000, true), data = dataChunk (samples (Format::pcm24, { x, y }));
    // A junk chunk of size bytes plus the pad byte an odd size needs. For example, size 3 gives 8
    // + 3 + 1 = 12 bytes.
    const auto chunk = [] (std::uint32_t size)
    {
        std::string s = "junk";
        put32 (s, size);
        return s + std::string (size + (size & 1), 'j');
    };
    struct Case { std::string what, chunks; };
    std::vector<Case> cases;
    // 89 cases, from 65456 to 65544 bytes of junk, shifting the format and data headers one byte
    // at a time across 65536.
    for (std::uint32_t size = 65536 - 80; size <= 65536 + 8; ++size)
        cases.push_back ({ "one chunk of " + std::to_string (size), chunk (size) + fmt + data });
    std::string empty, odd;
    // 20000 empty chunks make 160000 bytes, and 20000 three-byte chunks make 240000, so the reader
    // must walk the chunk list across many reads.
    for (int i = 0; i < 20000; ++i)
    {
        empty += chunk (0);
        odd += chunk (3);
    }
    cases.push_back ({ "20000 empty chunks", empty + fmt + data });
    // Puts data before the format, with padded odd chunks on both sides.
    cases.push_back ({ "20000 chunks of 3 bytes, data first", odd + data + odd + fmt });

    TempDir dir;
    for (const auto& c : cases)
    {
        WavReader r;
        std::string why;
        ASSERT_TRUE (r.open (dir.write ("x.wav", riff (c.chunks)), why)) << c.what << ": " << why;
        EXPECT_EQ (r.channels(), 2) << c.what;
        EXPECT_TRUE (r.truncation().empty()) << c.what;
        ASSERT_EQ (readAll (r), std::vector<float> (50, -0.125f)) << c.what;
    }
}

TEST (WavReader, Rf64IsReadAtTheLengthOfItsDs64Chunk)
{
    const std::vector<float> x (300, 0.5f), y (300, -0.25f);
    const std::string fmt = fmtChunk (Format::pcm16, 2, 48000);
    const std::string body = samples (Format::pcm16, { x, y });
    std::string ds64 = "ds64";
    // A ds64 body of 28 bytes: RIFF size, data size and frame count, each as low then high 32
    // bits, then a table count of 0.
    put32 (ds64, 28);
    // The RIFF size counts "WAVE", the 36-byte ds64 chunk, the format chunk, the 8-byte data
    // header and the body. With the 24-byte format chunk and a body of 300 × 2 × 2 = 1200 bytes,
    // that is 1272.
    put32 (ds64, static_cast<std::uint32_t> (4 + 36 + fmt.size() + 8 + body.size()));
    put32 (ds64, 0);
    put32 (ds64, static_cast<std::uint32_t> (body.size()));   // the data size
    put32 (ds64, 0);
    put32 (ds64, 300);   // frames
    put32 (ds64, 0);
    put32 (ds64, 0);     // no table
    std::string data = "data";
    // The data header's own size is 0xFFFFFFFF, so the reader must take the length from ds64 to
    // stop before the trailing junk.
    put32 (data, 0xFFFFFFFFu);
    std::string file = "RF64";
    put32 (file, 0xFFFFFFFFu);
    file += "WAVE" + ds64 + fmt + data + body + "junk";   // bytes after the data are not audio

    TempDir dir;
    WavReader r;
    std::string why;
    ASSERT_TRUE (r.open (dir.write ("x.wav", file), why)) << why;
    EXPECT_EQ (r.frames(), 300u);
    EXPECT_TRUE (r.truncation().empty()) << r.truncation();
    const auto mono = readAll (r);
    ASSERT_EQ (mono.size(), 300u);
    for (float v : mono)
        ASSERT_EQ (v, 0.125f);
}

TEST (WavReader, NonFiniteSamplesReadAsSilenceAndCounted)
{
    // Float files of 32 and 64 bit, 2 channels: NaN, +Inf and -Inf in either channel.
    std::vector<float> a (5000, 0.5f), b (5000, 0.25f);
    std::size_t bad = 0;
    // Puts NaN at 0, 997, 1994, 2991, 3988 and 4985: 6 bad samples, which become 8 once the two
    // infinities are added.
    for (std::size_t i = 0; i < a.size(); i += 997, ++bad)
        a[i] = std::nanf ("");
    b[10] = std::numeric_limits<float>::infinity();
    b[11] = -std::numeric_limits<float>::infinity();
    bad += 2;
    TempDir dir;
    for (const Format f : { Format::float32, Format::float64 })
    {
        WavReader r;
        std::string why;
        ASSERT_TRUE (r.open (dir.write ("x.wav", wav (f, 48000, { a, b })), why)) << why;
        const auto mono = readAll (r);
        ASSERT_EQ (mono.size(), a.size());
        EXPECT_EQ (r.nonFinite(), bad);
        for (std::size_t i = 0; i < mono.size(); ++i)
        {
            // a bad sample counts as 0 in the mean of the two channels
            const float expected = (std::isfinite (a[i]) ? a[i] : 0.0f) * 0.5f + (std::isfinite (b[i]) ? b[i] : 0.0f) * 0.5f;
            ASSERT_EQ (mono[i], expected) << i;
        }

        // A second reader on the same file, through the per-channel path, must count the same bad
        // samples and zero them in place.
        WavReader both;
        ASSERT_TRUE (both.open (dir.file ("x.wav"), why));
        std::vector<float> left (a.size()), right (a.size());
        // readChannels takes one output buffer per channel, not an interleaved one.
        float* out[2] = { left.data(), right.data() };
        ASSERT_EQ (both.readChannels (out, 2, a.size()), a.size());
        EXPECT_EQ (both.nonFinite(), bad);
        // Index 997 held NaN and 998 did not. In the right channel, indices 10 and 11 held the
        // infinities, so 12 is the first normal sample after them.
        EXPECT_EQ (left[997], 0.0f);
        EXPECT_EQ (left[998], 0.5f);
        EXPECT_EQ (right[10], 0.0f);
        EXPECT_EQ (right[12], 0.25f);
    }
}

TEST (WavReader, TheMonoMixOfTwoFloatsNearTheLimitIsTheirFiniteMean)
{
    // The sum of the two channels overflows a float; their mean never does.
    const float big = 3.4e38f;
    const std::vector<float> first { big, -big, big, big }, last { big, -big, -big, 0.5f };
    TempDir dir;
    for (const Format f : { Format::float32, Format::float64 })
    {
        WavReader r;
        std::string why;
        ASSERT_TRUE (r.open (dir.write ("x.wav", wav (f, 48000, { first, last })), why)) << why;
        // Frame 3 is big and -big, whose mean is 0. Frame 4 is big and 0.5, whose mean rounds to
        // big * 0.5. None of these counts as non-finite.
        EXPECT_EQ (readAll (r), (std::vector<float> { big, -big, 0.0f, big * 0.5f })) << static_cast<int> (f);
        EXPECT_EQ (r.nonFinite(), 0u);
    }
}

TEST (WavReader, SixtyFourBitSamplesBeyondTheFloatRangeReadAsSilenceCountedApart)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    std::string body;
    // Nine samples: 1e300, -1e300 and -1e39 lie outside the float range; NaN and both infinities
    // are non-finite; 3.0e38 is below the float maximum and is kept.
    for (const double v : { 1e300, 0.5, -1e300, nan, inf, -inf, 3.0e38, -1e39, 0.25 })
        body += float64Sample (v);
    const std::vector<float> expected { 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 3.0e38f, 0.0f, 0.25f };
    TempDir dir;
    const auto path = dir.write ("x.wav", riff (fmtChunk (Format::float64, 1, 48000) + dataChunk (body)));

    WavReader mono, channel;
    std::string why;
    ASSERT_TRUE (mono.open (path, why)) << why;
    EXPECT_EQ (readAll (mono), expected);
    ASSERT_TRUE (channel.open (path, why)) << why;
    std::vector<float> all (expected.size());
    float* out[1] = { all.data() };
    ASSERT_EQ (channel.readChannels (out, 1, all.size()), all.size());
    EXPECT_EQ (all, expected);
    // The mono path and the per-channel path must keep the two counts apart: 3 non-finite and 3
    // out of range.
    for (const WavReader* r : { &mono, &channel })
    {
        EXPECT_EQ (r->nonFinite(), 3u);
        EXPECT_EQ (r->outOfRange(), 3u);
    }
}

TEST (WavReader, OnlyARegularFileOrALinkToOneIsOpened)
{
    TempDir dir;
    const auto wavFile = dir.write ("x.wav", wav (Format::pcm16, 48000, { std::vector<float> (100, 0.25f) }));
    const auto pipe = dir.file ("pipe.wav"), socketFile = dir.file ("socket.wav");
    // Every later step needs the pipe, the socket file and the links, so any failure to create
    // them stops the test.
    ASSERT_EQ (::mkfifo (pipe.c_str(), 0600), 0);
    ASSERT_TRUE (makeSocketFile (socketFile));
    fs::create_symlink (wavFile, dir.file ("link.wav"));
    // The link to the pipe is rejected as a named pipe, so the reader judges the file that a link
    // leads to.
    fs::create_symlink (pipe, dir.file ("link-to-pipe.wav"));
    // Declared after the pipe exists and kept to the end of the test, so a reader that blocks
    // opening either pipe path is released.
    const PipeRescue rescue (pipe);

    struct Case { std::string path; const char* says; };   // says nullptr: the file opens
    std::vector<Case> cases = {
        { pipe, "a named pipe, not a file" },
        { dir.file ("link-to-pipe.wav"), "a named pipe, not a file" },
        { "/dev/null", "a character device, not a file" },
        { socketFile, "a socket, not a file" },
        { dir.file ("link.wav"), nullptr },
    };
    std::error_code ec;
    // The error_code form throws nothing: without /dev, or without any block device in it, this
    // case is simply left out. Only the first block device found is tried.
    for (const auto& entry : fs::directory_iterator ("/dev", ec))
        if (entry.is_block_file (ec))
        {
            cases.push_back ({ entry.path().string(), "a block device, not a file" });
            break;
        }
    for (const auto& c : cases)
    {
        WavReader r;
        std::string why;
        const bool opened = r.open (c.path, why);
        if (c.says != nullptr)
        {
            EXPECT_FALSE (opened) << c.path;
            EXPECT_EQ (why, c.says) << c.path;
            continue;
        }
        ASSERT_TRUE (opened) << c.path << ": " << why;
        EXPECT_EQ (readAll (r), std::vector<float> (100, 0.25f));
    }
}

TEST (WavReader, RandomlyDamagedHeadersNeverReadPastTheFile)
{
    // Bytes of a valid header overwritten at random: whatever the reader makes of it, it
    // returns, and never hands out more frames than the file's bytes can hold.
    const std::vector<float> x (300, 0.5f), y (300, -0.25f);
    const std::string good = wav (Format::pcm24, 48000, { x, y }, true);
    TempDir dir;
    // The fixed seed makes the 1000 trials the same on every run.
    std::mt19937 rng (12);
    for (int trial = 0; trial < 1000; ++trial)
    {
        std::string bytes = good;
        const int flips = 1 + static_cast<int> (rng() % 4);
        for (int f = 0; f < flips; ++f)
            bytes[rng() % 80] = static_cast<char> (rng() & 255);
        // Every seventh trial is also cut to a random length shorter than the whole file.
        if (trial % 7 == 0)
            bytes.resize (rng() % bytes.size());
        WavReader r;
        std::string why;
        if (! r.open (dir.write ("x.wav", bytes), why))
            continue;
        const auto mono = readAll (r);
        // A frame takes at least one byte, so a reader that keeps within the file can never return
        // more frames than the file has bytes.
        ASSERT_LE (mono.size(), bytes.size()) << trial;   // at least 1 byte a frame
        ASSERT_LE (mono.size(), r.frames()) << trial;
    }
}

// ---- The WAV writer ----

TEST (WavWriter, WritesWhatTheReaderReadsBack)
{
    TempDir dir;
    std::vector<float> frames;
    // Interleaved stereo: a sine on the left, -0.5 on the right.
    for (int i = 0; i < 10000; ++i)
    {
        frames.push_back (static_cast<float> (std::sin (i * 0.01)));
        frames.push_back (-0.5f);
    }
    colvane::tool::WavWriter w;
    std::string why;
    ASSERT_TRUE (w.open (dir.file ("o.wav"), 44100.0, 2, why)) << why;
    // Counts are in frames: 6000 frames are 12000 floats, which is why the second piece starts
    // 12000 floats in and adds the last 4000 frames.
    ASSERT_TRUE (w.write (frames.data(), 6000, why)) << why;   // in two pieces
    ASSERT_TRUE (w.write (frames.data() + 12000, 4000, why)) << why;
    ASSERT_TRUE (w.close (why)) << why;

    WavReader r;
    ASSERT_TRUE (r.open (dir.file ("o.wav"), why)) << why;
    EXPECT_EQ (r.sampleRate(), 44100.0);
    EXPECT_EQ (r.channels(), 2);
    EXPECT_EQ (r.frames(), 10000u);
    EXPECT_TRUE (r.truncation().empty());
    const auto mono = readAll (r);
    ASSERT_EQ (mono.size(), 10000u);
    for (std::size_t i = 0; i < mono.size(); ++i)
        ASSERT_EQ (mono[i], (frames[2 * i] + frames[2 * i + 1]) * 0.5f) << i;
}

// The layout of a float WAV file that is not PCM: an 18-byte format chunk whose extension
// is empty, and a fact chunk with the frame count, before the data.
TEST (WavWriter, WritesTheFormatChunkOfAFloatFileAndAFactChunk)
{
    TempDir dir;
    const std::vector<float> frames (3 * 1000, 0.5f);
    colvane::tool::WavWriter w;
    std::string why;
    ASSERT_TRUE (w.open (dir.file ("o.wav"), 96000.0, 3, why)) << why;
    ASSERT_TRUE (w.write (frames.data(), 1000, why)) << why;
    ASSERT_TRUE (w.close (why)) << why;

    std::string expected = "RIFF";
    // 4 for "WAVE", 26 for the format chunk (8 + 18), 12 for the fact chunk (8 + 4), 8 for the
    // data header and 12000 bytes of audio: 12050.
    put32 (expected, 4 + 26 + 12 + 8 + 12000);
    expected += "WAVEfmt ";
    put32 (expected, 18);
    put16 (expected, 3);        // float
    put16 (expected, 3);        // channels
    put32 (expected, 96000);
    // 3 channels of 4-byte floats make 12 bytes a frame, so 96000 × 12 = 1152000 bytes a second.
    put32 (expected, 96000 * 12);
    put16 (expected, 12);       // bytes per frame
    put16 (expected, 32);
    put16 (expected, 0);        // no extension
    expected += "fact";
    put32 (expected, 4);
    put32 (expected, 1000);     // frames
    expected += "data";
    put32 (expected, 12000);
    std::stringstream written;
    written << std::ifstream (dir.file ("o.wav"), std::ios::binary).rdbuf();
    // A 58-byte header followed by exactly 12000 bytes: nothing is written after the audio.
    ASSERT_EQ (written.str().size(), expected.size() + 12000);
    EXPECT_EQ (written.str().substr (0, expected.size()), expected);
}

// A write that fails, in a child process that alone has the limit: the file the writer
// would replace keeps its bytes, and no unfinished file is left beside it.
TEST (WavWriter, AWriteThatFailsLeavesTheFileItWouldReplace)
{
    constexpr auto readable = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    struct Case
    {
        const char* what;
        fs::perms mode;
        // Returns false when the restriction cannot be set up; the child then exits with 5.
        bool (*limit)();   // in the child, before the write
        const char* says;
    };
    const Case cases[] = {
        // 1 s of stereo float (384 kB) against a limit of 64 kB.
        { "a file-size limit", readable | fs::perms::owner_write,
          [] {
              // 48000 stereo float frames take 384000 bytes, well past 64 KiB. SIGXFSZ is ignored
              // so that crossing the limit makes the write fail instead of killing the child.
              const rlimit limit { 64 * 1024, 64 * 1024 };
              std::signal (SIGXFSZ, SIG_IGN);
              return ::setrlimit (RLIMIT_FSIZE, &limit) == 0;
          },
          "File too large" },
        // Although the folder would let the writer put another file in its place; as a user
        // other than the superuser, whom permissions do not stop.
        { "a file the user may not write", readable,
          [] { return ::geteuid() != 0 || (::setgid (65534) == 0 && ::setuid (65534) == 0); }, "Permission denied" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempDir dir;
        // The folder itself stays writable by anyone, so only the limit or the file's own mode can
        // make the write fail.
        fs::permissions (dir.path, fs::perms::all);
        const std::string kept = "the take the user keeps";
        const auto target = dir.write ("take.wav", kept);
        fs::permissions (target, c.mode);
        // fork keeps the limit and the change of user to the child; the test process goes on
        // unrestricted.
        const pid_t child = ::fork();
        ASSERT_NE (child, -1);
        if (child == 0)
        {
            if (! c.limit())
                ::_exit (5);
            const std::vector<float> frames (2 * 48000, 0.25f);
            colvane::tool::WavWriter w;
            std::string why;
            // The child leaves with 3 if the write succeeded, 0 if it failed with exactly the
            // expected reason, and 4 if it failed with any other. _exit skips the test framework's
            // teardown in the child.
            const bool written = w.open (target, 48000.0, 2, why) && w.write (frames.data(), 48000, why) && w.close (why);
            ::_exit (written ? 3 : why == "cannot write '" + target + "': " + c.says ? 0 : 4);
        }
        int status = 0;
        ASSERT_EQ (::waitpid (child, &status, 0), child);
        ASSERT_TRUE (WIFEXITED (status));
        EXPECT_EQ (WEXITSTATUS (status), 0) << "3: the write succeeded; 4: it failed otherwise; 5: no limit";
        std::stringstream left;
        left << std::ifstream (target, std::ios::binary).rdbuf();
        EXPECT_EQ (left.str(), kept);
        // One entry left in the folder: the target, with no unfinished file beside it.
        EXPECT_EQ (std::distance (fs::directory_iterator (dir.path), fs::directory_iterator()), 1);
    }
}

// A file named through a link is replaced where it lies, with its permissions: the link
// stays a link.
TEST (WavWriter, AFileNamedThroughALinkIsReplacedWhereItLies)
{
    TempDir dir;
    fs::create_directory (dir.file ("takes"));
    const auto real = dir.write ("takes/take.wav", "an older take");
    // Mode 0600 on the real file, so any other mode seen afterwards would mean the replacement got
    // new permissions.
    fs::permissions (real, fs::perms::owner_read | fs::perms::owner_write);
    const auto link = dir.file ("link.wav");
    fs::create_symlink (real, link);
    const std::vector<float> frames (100, 0.25f);
    colvane::tool::WavWriter w;
    std::string why;
    ASSERT_TRUE (w.open (link, 48000.0, 1, why) && w.write (frames.data(), 100, why) && w.close (why)) << why;
    EXPECT_TRUE (fs::is_symlink (link));
    EXPECT_EQ (fs::status (real).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    WavReader r;
    ASSERT_TRUE (r.open (real, why)) << why;
    EXPECT_EQ (readAll (r), frames);
    // The folder that holds the real file ends with one entry, so nothing was left behind where
    // the file was replaced.
    EXPECT_EQ (std::distance (fs::directory_iterator (dir.file ("takes")), fs::directory_iterator()), 1);
}

TEST (WavWriter, AFullDeviceIsAnErrorAndTheDeviceStays)
{
    if (! fs::exists ("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // Through a link, so that a writer that removed what it could not finish would only
    // ever remove the link.
    TempDir dir;
    const auto full = dir.file ("full.wav");
    fs::create_symlink ("/dev/full", full);
    const std::vector<float> frames (20000, 0.25f);
    colvane::tool::WavWriter w;
    std::string why;
    // Small writes are buffered: the failure may show at any later write or at the close.
    bool ok = w.open (full, 48000.0, 1, why);
    ok = ok && w.write (frames.data(), 10, why);
    ok = ok && w.close (why);
    EXPECT_FALSE (ok);
    EXPECT_EQ (why, "cannot write '" + full + "': No space left on device");
    // The link to the device must still exist after the failed write.
    EXPECT_TRUE (fs::is_symlink (full));   // an unfinished file is removed, a device never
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
    // 48 kHz decimated by 4 gives 12 kHz.
    EXPECT_EQ (pair.rate, 12000.0);
    colvane::Decimator ref;
    ref.prepare (48000);
    // 120000 / 4 = 30000, plus slack. The vector is then cut to the count that process returns.
    std::vector<float> expected (120000 / 4 + 8);
    expected.resize (static_cast<std::size_t> (ref.process (a.data(), 120000, expected.data())));
    EXPECT_EQ (pair.amp, expected);   // bit for bit: sub-blocks do not change the decimated stream
    EXPECT_EQ (pair.di.size(), expected.size());

    // At 1 kHz the factor is 1, so 601 s of input give exactly 600 s of recording.
    WavReader longAmp, longDi;
    // 601000 frames at 1 kHz are 601 s; the cap leaves 600000 per track.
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
    // The same signal in both channels, so the stereo amp's mono mix equals song.amp.
    const std::string amp = dir.write ("amp.wav", wav (Format::pcm24, 48000, { song.amp, song.amp }));
    const std::string di = dir.write ("di.wav", wav (Format::float32, 48000, { song.di }));

    const auto r = runTool (dir, "map --amp " + quote (amp) + " --di " + quote (di));
    ASSERT_EQ (r.code, 0) << r.err;
    EXPECT_TRUE (jsonHas (r.out, "\"valid\": true")) << r.out;
    EXPECT_NEAR (jsonNumber (r.out, "offset"), 1.5, 0.03) << r.out;
    EXPECT_NEAR (jsonNumber (r.out, "duration"), 20.0, 1e-3);
    // used must equal the 9 given to makeSong.
    EXPECT_EQ (jsonNumber (r.out, "used"), 9.0);
    // 48000 / 4.
    EXPECT_EQ (jsonNumber (r.out, "decimatedRate"), 12000.0);
    EXPECT_TRUE (jsonHas (r.out, "\"message\": \"Mids: the Amp is 1.5")) << r.out;
    EXPECT_TRUE (jsonHas (r.out, "\"passages\": []"));
    // Without --series the output has no "time" key.
    EXPECT_FALSE (jsonHas (r.out, "\"time\""));   // the series only on request
    for (const char* key : { "centre", "slope", "drift", "spread" })
        EXPECT_FALSE (std::isnan (jsonNumber (r.out, key))) << key;
    EXPECT_TRUE (jsonHas (r.out, "\"driftReal\": false"));

    const auto s = runTool (dir, "map --series --coherence 0.6 --amp " + quote (amp) + " --di " + quote (di));
    ASSERT_EQ (s.code, 0) << s.err;
    // With --series: one point every 2 s from 2 to 18, which is 9 points, all passing the 0.6
    // coherence.
    EXPECT_TRUE (jsonHas (s.out, "\"time\": [2,4,6,8,10,12,14,16,18]")) << s.out;
    EXPECT_TRUE (jsonHas (s.out, "\"ok\": [1,1,1,1,1,1,1,1,1]")) << s.out;
    const auto delays = s.out.find ("\"delay\": [");
    ASSERT_NE (delays, std::string::npos);
    // 10 skips the characters of "delay": [ and the next 12 characters hold the first delay.
    EXPECT_NEAR (std::stod (s.out.substr (delays + 10, 12)), 1.5, 0.03);

    // The same output under a comma-decimal locale.
    if (const char* comma = colvane::test::CommaLocale::installed())
    {
        const auto de = runTool (dir, "map --series --coherence 0.6 --amp " + quote (amp) + " --di " + quote (di),
                                 std::string ("LC_ALL=") + comma);
        EXPECT_EQ (de.code, 0);
        // The whole output must match byte for byte, so no number is written with a comma.
        EXPECT_EQ (de.out, s.out);
    }
}

TEST (AnalyseTool, MapListsAnEditedStretchAsAPassageObject)
{
    TempDir dir;
    // 90 s at 24 kHz, the amp 1 ms late except from 40 to 60 s, where it was moved 3 ms later
    const auto song = colvane::maptest::makeSong (90.0, [] (double t) { return t >= 40.0 && t < 60.0 ? 4.0 : 1.0; }, {},
                                                  0.003, 7, 24000.0);
    const std::string amp = dir.write ("amp.wav", wav (Format::float32, 24000, { song.amp }));
    const std::string di = dir.write ("di.wav", wav (Format::float32, 24000, { song.di }));

    const auto r = runTool (dir, "map --amp " + quote (amp) + " --di " + quote (di));
    ASSERT_EQ (r.code, 0) << r.err;
    const auto list = r.out.find ("\"passages\": [");
    ASSERT_NE (list, std::string::npos) << r.out;
    // The passages list holds an object, not just an empty list.
    ASSERT_NE (r.out.find ("{\"beginSec\": ", list), std::string::npos) << r.out;
    EXPECT_NEAR (jsonNumber (r.out, "beginSec", list), 40.0, 2.0) << r.out;
    EXPECT_NEAR (jsonNumber (r.out, "endSec", list), 60.0, 2.0);
    EXPECT_NEAR (jsonNumber (r.out, "delayMs", list), 4.0, 0.05);
    // Its windows agree on that delay: the figure is the passage's.
    EXPECT_NE (r.out.find ("\"agrees\": true}", list), std::string::npos) << r.out;
    // A second "beginSec", searched for after the first one, must not exist: exactly one passage.
    EXPECT_EQ (r.out.find ("\"beginSec\"", r.out.find ("\"beginSec\"") + 1), std::string::npos); // one passage
}

TEST (AnalyseTool, InvalidMapIsStillASuccessfulRun)
{
    TempDir dir;
    const auto a = colvane::maptest::noiseDi (5 * 44100, 44100, 4);
    const std::string amp = dir.write ("amp.wav", wav (Format::pcm16, 44100, { a }));
    // The same file as amp and DI, 5 s long: too short for a valid map, yet the run still exits
    // with 0.
    const auto r = runTool (dir, "map --amp " + quote (amp) + " --di " + quote (amp));
    EXPECT_EQ (r.code, 0) << r.err;
    EXPECT_TRUE (jsonHas (r.out, "\"valid\": false"));
    EXPECT_TRUE (jsonHas (r.out, "\"message\": \"Too short for a song analysis: play at least 10 seconds with both tracks.\""));
    EXPECT_NEAR (jsonNumber (r.out, "duration"), 5.0, 1e-3);
    // 44100 / 4.
    EXPECT_EQ (jsonNumber (r.out, "decimatedRate"), 11025.0);
}

// Both analyses run without a display, whatever DISPLAY names: no X client connects to it
// and standard error stays empty.
TEST (AnalyseTool, ReachesNoDisplay)
{
    colvane::test::FakeXDisplay display;
    ASSERT_TRUE (display.isListening());
    ASSERT_TRUE (display.clientsReachIt()) << "an X client does not reach " << display.displayName();
    // Connections made by the reachability check itself; only those made after it count.
    const int probes = display.connections();

    TempDir dir;
    const auto song = colvane::maptest::makeSong (12.0, [] (double) { return 1.0; }, {}, 0.0, 5, 48000.0);
    const std::string amp = dir.write ("amp.wav", wav (Format::float32, 48000, { song.amp }));
    const std::string di = dir.write ("di.wav", wav (Format::float32, 48000, { song.di }));
    for (const std::string command : { "learn", "map" })
    {
        // DISPLAY names the fake display, so any X client in the tool would connect to it.
        const auto r = runTool (dir, command + " --amp " + quote (amp) + " --di " + quote (di), "DISPLAY=" + display.displayName());
        EXPECT_EQ (r.code, 0) << command << ": " << r.err;
        EXPECT_EQ (r.err, "") << command;
    }
    // The fake display saw no new connection during either run.
    EXPECT_EQ (display.connections() - probes, 0);
}

TEST (AnalyseTool, ExitCodes)
{
    TempDir dir;
    const auto a = colvane::maptest::noiseDi (48000, 48000, 4);
    const std::string ok48 = dir.write ("a48.wav", wav (Format::pcm16, 48000, { a }));
    const std::string ok44 = dir.write ("a44.wav", wav (Format::pcm16, 44100, { a }));
    // A RIFF header followed by a damaged format chunk, which the tool reports as a malformed
    // file.
    const std::string broken = dir.write ("broken.wav", "RIFF\x10\0\0\0WAVEfmt \xff\xff\xff\xff"s);
    const std::string none = dir.file ("none.wav");

    struct Case { const char* what; std::string args; int code; };
    // Usage errors and unreadable inputs exit with 2, and --help exits with 0. "0,5" is rejected
    // even though some locales write decimals that way.
    const Case cases[] = {
        { "no command", "", 2 },
        { "unknown command", "learnx", 2 },
        { "missing DI", "map --amp " + quote (ok48), 2 },
        { "unknown option", "map --amp " + quote (ok48) + " --di " + quote (ok48) + " --fast", 2 },
        { "option twice", "map --amp " + quote (ok48) + " --amp " + quote (ok48) + " --di " + quote (ok48), 2 },
        { "value missing", "map --di " + quote (ok48) + " --amp", 2 },
        { "coherence not a number", "map --amp " + quote (ok48) + " --di " + quote (ok48) + " --coherence 0,5", 2 },
        { "coherence out of range", "map --amp " + quote (ok48) + " --di " + quote (ok48) + " --coherence 1.5", 2 },
        { "missing file", "map --amp " + quote (none) + " --di " + quote (ok48), 2 },
        { "malformed file", "map --amp " + quote (ok48) + " --di " + quote (broken), 2 },
        { "rates differ", "map --amp " + quote (ok48) + " --di " + quote (ok44), 2 },
        { "help", "--help", 0 },
    };
    for (const auto& c : cases)
    {
        const auto r = runTool (dir, c.args);
        EXPECT_EQ (r.code, c.code) << c.what << "\n" << r.err;
        if (c.code != 0)
        {
            // A failing run writes nothing to standard output and explains itself on standard
            // error.
            EXPECT_TRUE (r.out.empty()) << c.what;
            EXPECT_FALSE (r.err.empty()) << c.what;
        }
        if (c.code == 2)
        {
            // one line that says what is wrong
            EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << c.what << "\n" << r.err;
            EXPECT_EQ (r.err.back(), '\n') << c.what;
        }
    }
}
