// The corrector set-up on its own, without a processor: the hand-over between a latency
// change and the blocks that may still use the corrector, and the latency report's rules.

#include "CorrectorSetup.h"
#include "HangBound.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

using colvane::LatencyChoice;
using colvane::test::mustReturn;

// A latency change waits for the block that may have seen the callback unmuted, and for no
// other: the blocks that start after the mute play silence and do not hold it back.
TEST (CorrectorSetup, ALatencyChangeWaitsOnlyForTheBlockThatSawTheCorrectorUnmuted)
{
    std::vector<int> reported;
    CorrectorSetup setup ([&] (int samples) { reported.push_back (samples); });
    setup.prepare (48000.0, 2, LatencyChoice::ms20);
    ASSERT_EQ (reported, std::vector<int> { 960 });

    std::optional<CorrectorSetup::BlockScope> block (std::in_place, setup);
    EXPECT_FALSE (block->muted());
    setup.beginLatencyChange();
    EXPECT_TRUE (setup.muted());
    EXPECT_FALSE (setup.latencyChangeDue()) << "a block that saw it unmuted still runs";
    block.reset();
    EXPECT_TRUE (setup.latencyChangeDue());

    block.emplace (setup); // the audio thread goes on, muted
    EXPECT_TRUE (block->muted());
    EXPECT_TRUE (setup.latencyChangeDue()) << "a muted block does not hold the change";

    bool mutedWhileReset = false;
    setup.completeLatencyChange (LatencyChoice::ms40, [&] { mutedWhileReset = setup.muted(); });
    block.reset();
    EXPECT_TRUE (mutedWhileReset) << "what is reset with the corrector is reset before a block can use it";
    EXPECT_FALSE (setup.muted());
    EXPECT_FALSE (setup.latencyChangeDue());
    EXPECT_EQ (setup.inForce().latencySamples, 1920);
    EXPECT_EQ (reported, (std::vector<int> { 960, 1920 }));

    const CorrectorSetup::BlockScope next (setup);
    EXPECT_FALSE (next.muted());
}

// A host may prepare again from inside the latency notification, on the notifying thread:
// the report is made with no lock held, and the host is left with the latency of the
// corrector prepared last, whether the host's prepare or the coordinator reported first.
TEST (CorrectorSetup, AHostThatPreparesAgainInsideTheReportEndsOnTheLastLatency)
{
    struct Case
    {
        const char* what;
        std::function<void (CorrectorSetup&)> report40ms;
    };
    const Case cases[] = {
        { "the host's prepare", [] (CorrectorSetup& s) { s.prepare (48000.0, 2, LatencyChoice::ms40); } },
        { "the coordinator's latency change", [] (CorrectorSetup& s) {
             s.prepare (48000.0, 2, LatencyChoice::ms20);
             s.beginLatencyChange();
             ASSERT_TRUE (s.latencyChangeDue());
             s.completeLatencyChange (LatencyChoice::ms40);
         } },
    };
    for (const auto& c : cases)
    {
        std::vector<int> reported;
        CorrectorSetup* self = nullptr;
        bool preparedAgain = false;
        CorrectorSetup setup ([&] (int samples) {
            reported.push_back (samples);
            if (samples == 1920 && ! preparedAgain)
            {
                preparedAgain = true;
                self->prepare (48000.0, 2, LatencyChoice::ms20); // inside the notification
            }
        });
        self = &setup;
        mustReturn ([&] { c.report40ms (setup); }, c.what);

        ASSERT_TRUE (preparedAgain) << c.what;
        ASSERT_FALSE (reported.empty()) << c.what;
        EXPECT_EQ (reported.back(), 960) << c.what << ": the host is left with the figure reported first";
        EXPECT_EQ (setup.inForce().latencySamples, 960) << c.what;
        EXPECT_FALSE (setup.muted()) << c.what;
    }
}
