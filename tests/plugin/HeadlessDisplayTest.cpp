// Without its editor the processor needs no display: none of what a host does with it
// reaches the X display that DISPLAY names.
#include "FakeXDisplay.h"
#include "PluginProcessor.h"
#include "ProcessorKit.h"
#include "ScriptedHost.h"
#include "SignalKit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using colvane::test::ChannelSet;
using colvane::test::FakeXDisplay;

namespace
{
// DISPLAY names the given display while it lives, then what it named before.
class DisplayName
{
public:
    explicit DisplayName (const std::string& name)
    {
        if (const char* old = std::getenv ("DISPLAY"))
            before = old;
        ::setenv ("DISPLAY", name.c_str(), 1);
    }
    ~DisplayName()
    {
        if (before)
            ::setenv ("DISPLAY", before->c_str(), 1);
        else
            ::unsetenv ("DISPLAY");
    }
    DisplayName (const DisplayName&) = delete;
    DisplayName& operator= (const DisplayName&) = delete;

private:
    std::optional<std::string> before;
};
} // namespace

// Construction, layout, prepare, blocks with a DI, the message thread's poll, a save and a
// restore, release and destruction.
TEST (HeadlessProcessor, ReachesNoDisplay)
{
    FakeXDisplay display;
    ASSERT_TRUE (display.isListening());
    ASSERT_TRUE (display.clientsReachIt()) << "an X client does not reach " << display.displayName();
    const int probes = display.connections();
    const DisplayName named (display.displayName());
    {
        ColvaneProcessor p;
        colvane::test::ScriptedHost host (p, 512);
        ASSERT_TRUE (host.setLayout (ChannelSet::stereo(), ChannelSet::stereo()));
        host.prepare (48000.0);
        const auto di = colvane::test::bassNoise (48000, 48000.0, 3);
        const auto amp = colvane::test::delayed (di, 48000.0, 1.0, true);
        host.play ({ amp }, { di }, colvane::test::repeatSchedule (48000, { 512, 100 }));
        colvane::test::poll (p);

        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        ColvaneProcessor q;
        q.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
        colvane::test::poll (q);
        p.releaseResources();
    }
    EXPECT_EQ (display.connections() - probes, 0);
}
