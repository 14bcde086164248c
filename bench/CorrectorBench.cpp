// The real-time corrector: cost of each kind of voice, the fine voice against JUCE's
// convolution at equal latency, and the callback in which a rotated voice starts.

#include "PhaseCorrector.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#if defined(__x86_64__)
 #include <xmmintrin.h>
#endif

namespace
{
using clock_type = std::chrono::steady_clock;

void flushDenormals()
{
#if defined(__x86_64__)
    _mm_setcsr (_mm_getcsr() | 0x8040);
#endif
}

std::vector<float> noise (std::size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (-0.5f, 0.5f);
    std::vector<float> x (n);
    for (auto& v : x)
        v = u (rng);
    return x;
}

struct GridPoint
{
    double sampleRate, latencyMs;
};
constexpr GridPoint kGrid[] = { { 48000.0, 20.0 }, { 96000.0, 40.0 }, { 192000.0, 40.0 } };

colvane::Correction fineCorrection (int centre)
{
    colvane::Correction c;
    c.fine = true;
    c.centre = centre;
    return c;
}

// A fine FIR of the corrector's full length: a decaying random response about the centre.
std::vector<float> fineTaps (int centre, unsigned seed)
{
    auto taps = noise (std::size_t (2 * centre + 1), seed);
    for (int j = 0; j < int (taps.size()); ++j)
        taps[std::size_t (j)] *= 0.05f * std::exp (-std::abs (j - centre) / float (centre / 3 + 1));
    taps[std::size_t (centre)] = 1.0f;
    return taps;
}

// The peer: JUCE's convolution at the fine voice's latency (one block of 128), loaded with
// the same FIR, stereo, no trimming or normalising; waits until the FIR is in use.
struct JucePeer
{
    juce::dsp::Convolution conv { juce::dsp::Convolution::Latency { 128 } };
    juce::AudioBuffer<float> buffer { 2, 128 };

    JucePeer (double sampleRate, const std::vector<float>& taps)
    {
        conv.prepare ({ sampleRate, 128u, 2u });
        juce::AudioBuffer<float> ir (1, int (taps.size()));
        std::copy (taps.begin(), taps.end(), ir.getWritePointer (0));
        conv.loadImpulseResponse (std::move (ir), sampleRate, juce::dsp::Convolution::Stereo::no,
                                  juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
        const auto deadline = clock_type::now() + std::chrono::seconds (10);
        while (conv.getCurrentIRSize() != int (taps.size()) && clock_type::now() < deadline)
        {
            buffer.clear(); // a new AudioBuffer is not cleared
            process();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        for (int i = 0; i < int (sampleRate / 128); ++i) // let its own crossfade finish
        {
            buffer.clear();
            process();
        }
    }

    void process()
    {
        juce::dsp::AudioBlock<float> block (buffer);
        conv.process (juce::dsp::ProcessContextReplacing<float> (block));
    }
};

// A corrector settled on a fine voice of the given generation.
void settleFine (colvane::PhaseCorrector& pc, const std::vector<float>& taps, std::uint32_t generation)
{
    const int centre = pc.baseDelay - 128;
    pc.stageFir (taps, centre, generation);
    pc.updateVoice (fineCorrection (centre), generation);
    for (int i = 0; i <= pc.fadeLength + 256; ++i)
        pc.processSample (0.0f, 0.0f, 0.0f, 0.0f);
}

// Times ours and the peer over the same blocks of 128 stereo frames, round after round, in
// one loop so clock and cache conditions are shared; ourBlock (block, sink) runs our side
// of one block. Sets the per-frame counters under the given names and their ratio.
template <typename OurBlock>
void timeAgainstPeer (benchmark::State& state, JucePeer& peer, const std::vector<float>& input, int blocks,
                      const char* peerCounter, OurBlock&& ourBlock)
{
    double oursNs = 0.0, peerNs = 0.0;
    for (auto _ : state)
    {
        const auto t0 = clock_type::now();
        float sink = 0.0f;
        for (int b = 0; b < blocks; ++b)
            ourBlock (b, sink);
        benchmark::DoNotOptimize (sink);
        const auto t1 = clock_type::now();
        for (int b = 0; b < blocks; ++b)
        {
            std::copy_n (input.data() + b * 256, 128, peer.buffer.getWritePointer (0));
            std::copy_n (input.data() + b * 256 + 128, 128, peer.buffer.getWritePointer (1));
            peer.process();
            benchmark::DoNotOptimize (peer.buffer.getReadPointer (0));
        }
        const auto t2 = clock_type::now();
        oursNs += std::chrono::duration<double, std::nano> (t1 - t0).count();
        peerNs += std::chrono::duration<double, std::nano> (t2 - t1).count();
    }
    const double frames = double (state.iterations()) * blocks * 128;
    state.counters["colvane_ns_per_frame"] = oursNs / frames;
    state.counters[peerCounter] = peerNs / frames;
    state.counters["ratio"] = peerNs > 0.0 ? oursNs / peerNs : 0.0;
}

// Fine voice against the peer, both in one loop so clock and cache conditions are shared.
// Each side handles 32 blocks of 128 stereo frames per round.
void BM_FineVoiceVsJuce (benchmark::State& state)
{
    flushDenormals();
    const auto g = kGrid[state.range (0)];
    colvane::PhaseCorrector pc;
    pc.prepare (g.sampleRate, 2, g.latencyMs);
    const int centre = pc.baseDelay - 128;
    const auto taps = fineTaps (centre, 5);
    settleFine (pc, taps, 1);
    JucePeer peer (g.sampleRate, taps);

    constexpr int blocks = 32;
    const auto input = noise (blocks * 128 * 2, 9);
    const auto fine = fineCorrection (centre);

    // Same input, same FIR, same latency: the two outputs must agree.
    double maxDiff = 0.0;
    for (int b = 0; b < 64; ++b)
    {
        auto* l = peer.buffer.getWritePointer (0);
        auto* r = peer.buffer.getWritePointer (1);
        float ours[128];
        for (int i = 0; i < 128; ++i)
        {
            const float x = input[std::size_t ((b % blocks) * 256 + i)];
            l[i] = x;
            r[i] = -x;
            ours[i] = pc.processSample (x, -x, 0.0f, 0.0f).correctedAmp[0];
        }
        peer.process();
        if (b > 48)
            for (int i = 0; i < 128; ++i)
            {
                const double d = std::abs (double (ours[i]) - double (l[i]));
                maxDiff = d <= maxDiff ? maxDiff : d; // a NaN must show
            }
    }

    timeAgainstPeer (state, peer, input, blocks, "juce_ns_per_frame", [&] (int b, float& sink) {
        pc.updateVoice (fine, 1);
        const float* x = input.data() + b * 256;
        for (int i = 0; i < 128; ++i)
        {
            const auto o = pc.processSample (x[i], x[128 + i], 0.0f, 0.0f);
            sink += o.correctedAmp[0] + o.correctedAmp[1];
        }
    });
    state.counters["taps"] = double (taps.size());
    state.counters["max_output_diff"] = maxDiff;
}

// Cost per stereo frame at 48 kHz and 20 ms of each kind of voice, against the peer's cost
// for the fine FIR of that grid point in the same loop.
void BM_VoiceCost (benchmark::State& state)
{
    flushDenormals();
    const int kind = int (state.range (0)); // 0 delay, 1 rotated, 2 fine (one slot), 3 mid-fade (two slots)
    const GridPoint g = kGrid[0];
    colvane::PhaseCorrector pc;
    pc.prepare (g.sampleRate, 2, g.latencyMs);
    const int centre = pc.baseDelay - 128;
    const auto taps = fineTaps (centre, 5);
    JucePeer peer (g.sampleRate, taps);

    colvane::Correction wanted;
    std::uint32_t generation = 0;
    if (kind == 0)
        wanted.advance = 1.2345;
    else if (kind == 1)
    {
        wanted.advance = 1.2345;
        wanted.rotation = true;
        wanted.rotFreq = 75.0;
    }
    else
    {
        settleFine (pc, taps, 2);
        settleFine (pc, fineTaps (centre, 6), 1);
        wanted = fineCorrection (centre);
        generation = 1;
    }
    if (kind < 2)
    {
        pc.updateVoice (wanted, 0);
        for (int i = 0; i <= pc.fadeLength; ++i)
            pc.processSample (0.0f, 0.0f, 0.0f, 0.0f);
    }

    constexpr int blocks = 32;
    const auto input = noise (blocks * 128 * 2, 9);
    timeAgainstPeer (state, peer, input, blocks, "juce_fine_ns_per_frame", [&] (int b, float& sink) {
        if (kind == 3 && ! pc.fading)
            generation = 3 - generation; // back and forth between the two loaded slots
        pc.updateVoice (wanted, generation);
        const float* x = input.data() + b * 256;
        for (int i = 0; i < 128; ++i)
        {
            const auto o = pc.processSample (x[i], x[128 + i], x[i], x[128 + i]);
            sink += o.correctedAmp[0] + o.correctedAmp[1];
        }
    });
}

// The worst audio callback: a 64-sample stereo block in which a rotated delay voice starts,
// its warm-up running inside updateVoice. Reported as a fraction of the block's duration.
void BM_RotationStartCallback (benchmark::State& state)
{
    flushDenormals();
    const double sr = kGrid[state.range (0)].sampleRate;
    colvane::PhaseCorrector pc;
    pc.prepare (sr, 2, 20.0);
    const auto input = noise (1 << 16, 3);
    std::size_t t = 0;
    auto play = [&] (int n) {
        for (int i = 0; i < n; ++i, ++t)
            pc.processSample (input[t & 0xffff], input[(t + 7) & 0xffff], 0.0f, 0.0f);
    };
    play (int (sr)); // a full second of signal in the rings

    colvane::Correction rotation;
    rotation.rotation = true;
    rotation.advance = 0.77;
    double total = 0.0, worst = 0.0;
    int n = 0;
    for (auto _ : state)
    {
        rotation.rotFreq = (n % 2) ? 81.0 : 80.0; // a new rotation every time
        const auto t0 = clock_type::now();
        pc.updateVoice (rotation, 0);
        play (64);
        const auto seconds = std::chrono::duration<double> (clock_type::now() - t0).count();
        state.SetIterationTime (seconds);
        total += seconds;
        worst = std::max (worst, seconds);
        ++n;
        play (pc.fadeLength); // finish the fade outside the measurement
    }
    const double block = 64.0 / sr;
    state.counters["mean_fraction_of_block"] = total / n / block;
    state.counters["worst_fraction_of_block"] = worst / block;
}
} // namespace

BENCHMARK (BM_FineVoiceVsJuce)->DenseRange (0, 2)->ArgName ("grid")->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_VoiceCost)->DenseRange (0, 3)->ArgName ("voice")->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_RotationStartCallback)->DenseRange (0, 2)->ArgName ("rate")->UseManualTime()->Unit (benchmark::kMicrosecond);
