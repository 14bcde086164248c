#include "StandaloneEndRequests.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace
{
// The pipe's write end, for the handlers: stored before any of them is installed.
std::atomic<int> writeEnd { -1 };
static_assert (std::atomic<int>::is_always_lock_free, "a signal handler may touch lock-free atomics only");

void noteEndRequest (int)
{
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a request.
    [[maybe_unused]] const auto written = ::write (writeEnd.load (std::memory_order_relaxed), &byte, 1);
    errno = saved;
}

// Made once per process and never closed: a handler may run at any moment until the exit,
// and must never write to a descriptor that has since been reused for a file.
int pipeReadEnd()
{
    static const int readEnd = [] {
        int ends[2];
        if (::pipe2 (ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return -1;
        writeEnd.store (ends[1]);
        return ends[0];
    }();
    return readEnd;
}
} // namespace

StandaloneEndRequests::StandaloneEndRequests (std::function<void()> onRequest)
    : readEnd (pipeReadEnd())
{
    if (readEnd < 0)
        return; // the framework's own handling stays
    juce::LinuxEventLoop::registerFdCallback (readEnd, [callback = std::move (onRequest)] (int fd) {
        char bytes[64];
        while (::read (fd, bytes, sizeof (bytes)) > 0)
        {
        }
        callback();
    });

    struct sigaction action {};
    action.sa_handler = noteEndRequest;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART; // the other threads' calls go on undisturbed
    // SIGINT replaces the framework's handler. A SIGHUP or SIGTERM the program was started with
    // ignored (nohup) stays ignored. SIGTERM comes last: the tests take the three being caught
    // as the sign that these handlers are in place.
    for (const int signal : { SIGINT, SIGHUP, SIGTERM })
    {
        struct sigaction before {};
        if (signal != SIGINT && ::sigaction (signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        ::sigaction (signal, &action, nullptr);
    }
}

StandaloneEndRequests::~StandaloneEndRequests()
{
    if (readEnd >= 0)
        juce::LinuxEventLoop::unregisterFdCallback (readEnd);
}
