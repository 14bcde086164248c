#include "HangBound.h"
#include "LiveMeters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

// The meters alone: an audio thread measures and publishes sub-block after sub-block while
// the message thread asks for retunes and resets and reads what the editor's timers read.
// A reader that loads a ring's count must find every sample under it already written.
// Every 16 sub-blocks the audio thread waits for the reader to end a round, so the reader
// reads beside it however the two share the machine, and is never lapped within a round
// (the ring holds 32). Run under ThreadSanitizer.
TEST (LiveMetersConcurrency, RequestsAndReadingsWhileTheAudioThreadRuns)
{
    constexpr int block = 1024, blocks = 1500;
    constexpr double rate = 48000.0;
    auto m = std::make_unique<LiveMeters>();
    m->prepare (rate, 25.0, 300.0);
    // Sample k of each sum is k itself, exact in a float up to 2^24; the ring's size is no
    // multiple of any period, so a stale slot never passes for a fresh one.
    const auto valueAt = [] (std::uint64_t k) { return static_cast<float> (k); };
    static_assert (static_cast<std::uint64_t> (block) * blocks < (std::uint64_t { 1 } << 24));

    std::atomic<bool> audioDone { false };
    // Relaxed, so that the pace orders nothing between the threads that the meters do not.
    std::atomic<int> readerRounds { 0 };
    std::atomic<bool> readerLate { false };
    std::thread audio ([&] {
        std::vector<float> di (block), amp (block), sum (block);
        std::uint64_t written = 0;
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < block; ++i)
            {
                const auto k = written + static_cast<std::uint64_t> (i);
                di[(size_t) i] = static_cast<float> (0.5 * std::sin (2.0 * std::numbers::pi * 100.0 * static_cast<double> (k) / rate));
                amp[(size_t) i] = b % 200 < 100 ? di[(size_t) i] : -di[(size_t) i]; // flips now and then: the alarm moves
                sum[(size_t) i] = valueAt (k);
            }
            m->startSubBlock();
            m->measure (amp.data(), di.data(), di.data(), amp.data(), block);
            m->publishSums (sum.data(), sum.data(), block);
            written += block;
            if (b % 16 == 15)
            {
                const int seen = readerRounds.load (std::memory_order_relaxed);
                for (const colvane::test::HangGuard guard; readerRounds.load (std::memory_order_relaxed) == seen;)
                {
                    if (! guard.holds())
                    {
                        readerLate = true;
                        break;
                    }
                    std::this_thread::yield();
                }
            }
        }
        audioDone.store (true);
    });

    int rounds = 0, checked = 0, stale = 0, outOfRange = 0;
    while (! audioDone.load())
    {
        if (++rounds % 16 == 0)
        {
            m->requestBand (20.0 + rounds % 40, 150.0 + rounds % 90);
            m->requestReset();
        }
        const float c = m->correlationReading();
        outOfRange += ! (c >= -1.0f && c <= 1.0f);
        const float alarm = m->phaseAlarmReading().load();
        outOfRange += ! (alarm == 0.0f || alarm == 1.0f);
        outOfRange += ! std::isfinite (m->rawMixLevelDb() + m->outMixLevelDb() + m->sameSignalReading());

        for (const bool after : { false, true })
        {
            const auto count = after ? m->outMixWritten() : m->rawMixWritten();
            if (count == 0)
                continue;
            const auto& ring = after ? m->outMixRing() : m->rawMixRing();
            const float newest = ring[(count - 1) & (LiveMeters::ringSize - 1)].load (std::memory_order_relaxed);
            // Only while the writer has not since come round the ring to that slot.
            const auto now = after ? m->outMixWritten() : m->rawMixWritten();
            if (now - count < static_cast<std::uint64_t> (LiveMeters::ringSize - block))
            {
                ++checked;
                stale += newest != valueAt (count - 1);
            }
        }
        readerRounds.fetch_add (1, std::memory_order_relaxed);
        std::this_thread::yield();
    }
    audio.join();

    EXPECT_FALSE (readerLate.load()) << "the reader stalled";
    EXPECT_GE (checked, 2 * (blocks / 16 - 1));
    EXPECT_EQ (stale, 0) << "of " << checked;
    EXPECT_EQ (outOfRange, 0);
    EXPECT_EQ (m->rawMixWritten(), static_cast<std::uint64_t> (block) * blocks);
}
