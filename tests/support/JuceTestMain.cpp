#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The message manager lives for the whole run, so asynchronous updates can be driven
// from a test with handleUpdateNowIfNeeded().
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
