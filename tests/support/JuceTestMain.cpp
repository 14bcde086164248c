#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The message manager lives for the whole run; tests drive the coordinator themselves
// with pollCoordinator(), as its timer would.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
