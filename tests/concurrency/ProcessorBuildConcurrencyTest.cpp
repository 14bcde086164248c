// A host builds the processor on a thread of its own while the framework's plug-in message
// thread dispatches timers, as the LV2 client does in the host's instantiate call. The
// parameter tree starts its flush timer before it adds the parameters; nothing the message
// thread runs may read the tree while it is being built. Run under ThreadSanitizer.

#include "AllocationGuard.h"
#include "HangBound.h"
#include "PluginMessageThread.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace
{
using colvane::test::PluginMessageThread;

// Each allocation of the building thread waits this long: the build then lasts several of
// the tree's first timer periods (100 ms), so the timer falls due while the tree is built.
constexpr long allocationWaitMicros = 2000;
} // namespace

TEST (ProcessorBuild, TheMessageThreadsTimersNeverRunAgainstTheTreeBeingBuilt)
{
    PluginMessageThread messageThread;
    std::thread host ([] {
        for (int i = 0; i < 3; ++i)
        {
            std::unique_ptr<ColvaneProcessor> p;
            {
                const colvane::test::SlowAllocations slow (allocationWaitMicros);
                p = std::make_unique<ColvaneProcessor>();
            }
            EXPECT_EQ (p->getParameters().size(), 22);
            EXPECT_NE (p->parameterTree().getParameter ("track"), nullptr);
        }
    });
    host.join();
}
