#pragma once

// The framework's own plug-in message thread in a headless host, as the plug-in clients run
// it on Linux: a thread of its own that dispatches timers and asynchronous updates until the
// test ends, then hands the message thread's role back to the test's main thread.

#include "HangBound.h"

#include <juce_events/juce_events.h>

#include <functional>

namespace juce
{
// The framework's Linux message loop step (what its plug-in message thread runs).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace colvane::test
{
class PluginMessageThread final : public juce::Thread
{
public:
    PluginMessageThread() : juce::Thread ("Plug-in message thread")
    {
        startThread();
        started.wait (-1);
    }

    ~PluginMessageThread() override
    {
        stopThread (hangBoundMs);
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }

    void run() override
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        started.signal();
        while (! threadShouldExit())
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
    }

    // Runs fn on the message thread and waits for it.
    void call (std::function<void()> fn)
    {
        juce::WaitableEvent done;
        juce::MessageManager::callAsync ([&] {
            fn();
            done.signal();
        });
        done.wait (-1);
    }

private:
    juce::WaitableEvent started;
};
} // namespace colvane::test
