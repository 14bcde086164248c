// The takes on their own, without a processor: the hand-over of a finished take to the
// message side waits for the sub-block that finished it.

#include "Decimator.h"
#include "Takes.h"

#include <gtest/gtest.h>

#include <vector>

using colvane::LearnState;
using colvane::MapState;

namespace
{
std::vector<float> ramp (std::size_t n, float offset)
{
    std::vector<float> x (n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = offset + static_cast<float> (i) * 0x1p-12f;
    return x;
}
} // namespace

// The sub-block that fills a capture (or a recording) moves its state on from inside the
// fence: until that sub-block has left, its arrays stay where the audio thread writes, and
// the message side gets them whole once it has.
TEST (TakesOnTheirOwn, AFinishedTakeIsHandedOverOnlyOnceTheSubBlockThatFilledItHasLeft)
{
    constexpr double rate = 48000.0;
    constexpr int block = 1024;
    constexpr std::size_t mapCapacity = 64; // filled by the first 256 samples at 12 kHz
    Takes takes;
    takes.prepare (rate, block);
    ASSERT_TRUE (takes.beginLearnTake (block, rate));
    ASSERT_TRUE (takes.beginMapTake (mapCapacity));

    const auto amp = ramp (block, 0.0f), di = ramp (block, 0.5f);
    const Takes::SubBlockTransport playing { true, true, false, 0, block };
    takes.fence().enter(); // the sub-block is still running after it wrote
    takes.write (0, block, playing, amp.data(), di.data());
    ASSERT_EQ (takes.learnTakeState(), LearnState::analysing);
    ASSERT_EQ (takes.mapTakeState(), MapState::recorded);

    std::vector<float> takenAmp, takenDi;
    std::size_t count = 0;
    EXPECT_FALSE (takes.takeFinishedCapture (takenAmp, takenDi));
    EXPECT_FALSE (takes.takeFinishedRecording (takenAmp, takenDi, count));
    EXPECT_EQ (takes.capturedAmp().size(), static_cast<std::size_t> (block)) << "left in place";
    EXPECT_EQ (takes.recordedAmp().size(), mapCapacity) << "left in place";

    takes.fence().leave();
    ASSERT_TRUE (takes.takeFinishedCapture (takenAmp, takenDi));
    EXPECT_EQ (takenAmp, amp);
    EXPECT_EQ (takenDi, di);
    EXPECT_TRUE (takes.capturedAmp().empty());

    // The recording holds the decimated input, cut at its capacity.
    colvane::Decimator reference;
    reference.prepare (rate);
    std::vector<float> decimated (block);
    decimated.resize (static_cast<std::size_t> (reference.process (amp.data(), block, decimated.data())));
    decimated.resize (mapCapacity);
    ASSERT_TRUE (takes.takeFinishedRecording (takenAmp, takenDi, count));
    EXPECT_EQ (count, mapCapacity);
    EXPECT_EQ (takenAmp, decimated);
    EXPECT_EQ (takenDi.size(), mapCapacity);
    EXPECT_TRUE (takes.recordedAmp().empty());
}
