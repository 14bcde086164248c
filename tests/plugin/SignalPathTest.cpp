#include "SignalPath.h"

#include <gtest/gtest.h>

// Which channels of a host's buffer are the amp and which the DI, for every layout a host may
// hand over, including buffers narrower than the buses they claim.
TEST (SignalPath, BusViewsOfTheBuffersHostsHandOver)
{
    struct Case
    {
        const char* what;
        int mainBus, sideBus, buffer;
        BusView expected;
    };
    const Case cases[] = {
        { "stereo + stereo", 2, 2, 4, { 2, 2, 2, 2 } },
        { "mono + mono", 1, 1, 2, { 1, 1, 1, 1 } },
        { "stereo, side-chain off", 2, 0, 2, { 2, 0, 2, 0 } },
        { "stereo + mono", 2, 1, 3, { 2, 1, 2, 1 } },
        { "a wider buffer than the buses (output channels)", 2, 2, 6, { 2, 2, 2, 2 } },
        { "a buffer one short: the DI loses its last channel", 2, 2, 3, { 2, 1, 2, 1 } },
        { "a buffer with the main bus only", 2, 2, 2, { 2, 0, 2, 0 } },
        { "a buffer narrower than the main bus", 2, 2, 1, { 1, 0, 1, 0 } },
        { "no channels at all", 2, 2, 0, { 0, 0, 0, 0 } },
        { "a surround side-chain: two DI channels read", 2, 6, 8, { 2, 6, 2, 2 } },
    };
    for (const auto& c : cases)
    {
        const auto v = SignalPath::busesOf (c.mainBus, c.sideBus, c.buffer);
        EXPECT_EQ (v.main, c.expected.main) << c.what;
        EXPECT_EQ (v.side, c.expected.side) << c.what;
        EXPECT_EQ (v.ampChannels, c.expected.ampChannels) << c.what;
        EXPECT_EQ (v.diChannels, c.expected.diChannels) << c.what;
        EXPECT_LE (v.main + v.side, c.buffer) << c.what << ": no channel past the buffer is read";
    }
}
