// Opening a WAV file whose audio stands behind millions of tiny chunks (64 MB of them
// before 0.1 s of audio), and reading it: the tools' reader against JUCE's WAV reader on
// a FileInputStream, and against reading the whole file in 64 KiB pieces (the least any
// walk of the file costs), all on the same file in the same loop. Run by hand:
//   colvane_bench --benchmark_filter=WavChunks
// Arg: the bytes of each chunk's body, 0 (8-byte chunks) or 2. JUCE's reader ends its
// walk at the first empty chunk, so it is measured on the 2-byte ones only.
// Counters: colvane_ms, juce_ms, plain_ms; ratio = colvane / juce, ratio_plain = colvane / plain.
#include "WavReader.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr std::uint64_t kChunkBytes = 64u << 20;
constexpr int kRate = 48000;
constexpr int kFrames = 4800;

void put (std::string& s, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        s += static_cast<char> ((v >> (8 * i)) & 255);
}

// Mono 32-bit float: the format chunk, kChunkBytes of "pad " chunks, then the data chunk.
// Written once per chunk size in the run, in the temporary folder, and removed at exit.
class ChunkFile
{
public:
    explicit ChunkFile (std::uint32_t body)
        : path ("/tmp/colvane-wav-chunks-" + std::to_string (::getpid()) + "-" + std::to_string (body) + ".wav")
    {
        std::string pad = "pad ";
        put (pad, body, 4);
        pad.append (body + (body & 1), '\0');
        const std::uint64_t chunks = kChunkBytes / pad.size();
        std::string head = "RIFF";
        put (head, static_cast<std::uint32_t> (4 + 24 + chunks * pad.size() + 8 + kFrames * 4), 4);
        head += "WAVEfmt ";
        put (head, 16, 4);
        put (head, 3, 2);
        put (head, 1, 2);
        put (head, kRate, 4);
        put (head, kRate * 4, 4);
        put (head, 4, 2);
        put (head, 32, 2);
        std::string data = "data";
        put (data, kFrames * 4, 4);
        const float sample = 0.25f;
        for (int i = 0; i < kFrames; ++i)
            data.append (reinterpret_cast<const char*> (&sample), 4);

        std::ofstream out (path, std::ios::binary);
        out << head;
        std::string block;
        for (std::uint64_t i = 0; i < 4096 && i < chunks; ++i)
            block += pad;
        for (std::uint64_t done = 0; done < chunks;)
        {
            const auto n = std::min<std::uint64_t> (chunks - done, 4096);
            out.write (block.data(), static_cast<std::streamsize> (n * pad.size()));
            done += n;
        }
        out << data;
        written = out.good();
    }
    ~ChunkFile() { std::remove (path.c_str()); }
    ChunkFile (const ChunkFile&) = delete;
    ChunkFile& operator= (const ChunkFile&) = delete;

    const std::string path;
    bool written = false;
};

const ChunkFile& chunkFile (std::uint32_t body)
{
    static std::map<std::uint32_t, std::unique_ptr<ChunkFile>> files;
    auto& file = files[body];
    if (file == nullptr)
        file = std::make_unique<ChunkFile> (body);
    return *file;
}

// The frames our reader found and read.
std::size_t readOurs (const std::string& path)
{
    colvane::tool::WavReader reader;
    std::string why;
    if (! reader.open (path, why))
        return 0;
    std::vector<float> out (kFrames);
    return reader.read (out.data(), out.size());
}

std::size_t readJuce (const std::string& path)
{
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (
        format.createReaderFor (new juce::FileInputStream (juce::File (path)), true));
    if (reader == nullptr || reader->lengthInSamples != kFrames)
        return 0;
    juce::AudioBuffer<float> out (1, kFrames);
    return reader->read (&out, 0, kFrames, 0, true, false) ? kFrames : 0;
}

std::uint64_t readPlain (const std::string& path)
{
    std::FILE* f = std::fopen (path.c_str(), "rb");
    if (f == nullptr)
        return 0;
    std::vector<char> block (64 * 1024);
    std::uint64_t total = 0;
    for (std::size_t got; (got = std::fread (block.data(), 1, block.size(), f)) > 0;)
        total += got;
    std::fclose (f);
    return total;
}

void BM_WavChunksVsJuce (benchmark::State& state)
{
    using clock = std::chrono::steady_clock;
    const auto body = static_cast<std::uint32_t> (state.range (0));
    const ChunkFile& file = chunkFile (body);
    if (! file.written)
    {
        state.SkipWithError ("cannot write the file");
        return;
    }
    const bool peerReads = body > 0;
    double oursMs = 0.0, peerMs = 0.0, plainMs = 0.0;
    for (auto _ : state)
    {
        const auto t0 = clock::now();
        const auto ours = readOurs (file.path);
        const auto t1 = clock::now();
        const auto peer = peerReads ? readJuce (file.path) : std::size_t { kFrames };
        const auto t2 = clock::now();
        const auto plain = readPlain (file.path);
        const auto t3 = clock::now();
        if (ours != kFrames || peer != kFrames || plain == 0)
        {
            state.SkipWithError ("a reader did not read the audio");
            return;
        }
        oursMs += std::chrono::duration<double, std::milli> (t1 - t0).count();
        peerMs += std::chrono::duration<double, std::milli> (t2 - t1).count();
        plainMs += std::chrono::duration<double, std::milli> (t3 - t2).count();
    }
    const auto iterations = static_cast<double> (state.iterations());
    state.counters["chunks"] = static_cast<double> (kChunkBytes / (8 + body));
    state.counters["colvane_ms"] = oursMs / iterations;
    state.counters["plain_ms"] = plainMs / iterations;
    state.counters["ratio_plain"] = plainMs > 0.0 ? oursMs / plainMs : 0.0;
    if (peerReads)
    {
        state.counters["juce_ms"] = peerMs / iterations;
        state.counters["ratio"] = peerMs > 0.0 ? oursMs / peerMs : 0.0;
    }
}
} // namespace

BENCHMARK (BM_WavChunksVsJuce)->Arg (0)->Arg (2)->Unit (benchmark::kMillisecond)->UseRealTime();
