#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

// A test drives a behaviour until it has happened, or waits until another thread has done
// its part, and gives up only at the hang bound: far beyond what the slowest build on the
// busiest machine needs, so that a test fails when the behaviour is wrong, never because
// the machine was slow. Standard C++ only: the DSP tests use it too.
namespace colvane::test
{
inline constexpr std::chrono::minutes hangBound { 5 };
// The same in milliseconds, for the framework's waits.
inline constexpr int hangBoundMs = static_cast<int> (std::chrono::milliseconds (hangBound).count());

// Holds from its construction until the hang bound has passed.
class HangGuard
{
public:
    bool holds() const { return std::chrono::steady_clock::now() < end; }

private:
    std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now() + hangBound;
};

// Calls `done` every few milliseconds until it is true: false only at the hang bound. It may
// do a step of its own (a poll, a wake-up) before it answers.
template <typename Done>
bool eventually (Done&& done)
{
    const HangGuard guard;
    while (! done())
    {
        if (! guard.holds())
            return done();
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return true;
}

// A call that could deadlock, run on a thread of its own. A deadlocked thread cannot be
// recovered: at the hang bound the process ends with the failure, rather than wait for the
// runner's time-out.
inline void mustReturn (std::function<void()> work, const char* what)
{
    auto done = std::make_shared<std::atomic<bool>> (false);
    std::thread t ([work = std::move (work), done] {
        work();
        done->store (true);
    });
    if (! eventually ([&] { return done->load(); }))
    {
        std::printf ("FAILED: %s did not return within %d minutes (deadlock)\n", what, static_cast<int> (hangBound.count()));
        std::fflush (stdout);
        std::_Exit (1);
    }
    t.join();
}
} // namespace colvane::test
