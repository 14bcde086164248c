#pragma once

// An X display that refuses every client, as a display of someone else's does, and counts
// them: a test points DISPLAY at it (displayName()) and asserts that nothing connected.
// It listens on the abstract socket that X clients on Linux try first for ":<n>", on a
// number no other display holds, so it touches no file and needs no X server. Each client
// gets the refusal a server without the client's cookie sends, which the X library prints
// on standard error.
//
// clientsReachIt() checks the probe itself: whether the X library, loaded as the framework
// loads it, reaches this display through the name.

#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace colvane::test
{
class FakeXDisplay
{
public:
    FakeXDisplay()
    {
        if (::pipe (stopPipe) != 0)
            return;
        for (int n = 400 + static_cast<int> (::getpid() % 400), tries = 0; tries < 400 && listener < 0; ++n, ++tries)
        {
            const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return;
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            const std::string path = "/tmp/.X11-unix/X" + std::to_string (n);
            // Abstract: a leading zero byte, and the length without a terminating one.
            std::memcpy (address.sun_path + 1, path.data(), path.size());
            const auto length = static_cast<socklen_t> (offsetof (sockaddr_un, sun_path) + 1 + path.size());
            if (::bind (fd, reinterpret_cast<const sockaddr*> (&address), length) == 0 && ::listen (fd, 64) == 0)
            {
                listener = fd;
                number = n;
            }
            else
                ::close (fd);
        }
        if (listener >= 0)
            server = std::thread ([this] { serve(); });
    }

    ~FakeXDisplay()
    {
        if (server.joinable())
        {
            const char stop = 1;
            [[maybe_unused]] const auto written = ::write (stopPipe[1], &stop, 1);
            server.join();
        }
        if (listener >= 0)
            ::close (listener);
        for (const int fd : stopPipe)
            if (fd >= 0)
                ::close (fd);
    }

    FakeXDisplay (const FakeXDisplay&) = delete;
    FakeXDisplay& operator= (const FakeXDisplay&) = delete;

    bool isListening() const { return listener >= 0; }
    std::string displayName() const
    {
        std::string name (1, ':');
        name += std::to_string (number);
        return name;
    }
    int connections() const { return accepted.load(); }

    // Opens the display as the framework does (libX11 loaded at run time, XOpenDisplay):
    // true if that reached this display. An empty answer if the library is not there.
    bool clientsReachIt() const
    {
        void* x11 = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (x11 == nullptr)
            return false;
        using Open = void* (*) (const char*);
        using Close = int (*) (void*);
        const auto open = reinterpret_cast<Open> (::dlsym (x11, "XOpenDisplay"));
        const auto close = reinterpret_cast<Close> (::dlsym (x11, "XCloseDisplay"));
        const int before = connections();
        if (open != nullptr)
            if (void* display = open (displayName().c_str()); display != nullptr && close != nullptr)
                close (display);
        ::dlclose (x11);
        return connections() > before;
    }

    // The reason the refusal gives, as a server without the client's cookie words it.
    static constexpr const char* refusal = "Authorization required, but no authorization protocol specified\n";

private:
    void serve()
    {
        for (;;)
        {
            pollfd fds[2] = { { listener, POLLIN, 0 }, { stopPipe[0], POLLIN, 0 } };
            if (::poll (fds, 2, -1) < 0)
            {
                if (errno == EINTR)
                    continue;
                return;
            }
            if ((fds[1].revents & POLLIN) != 0)
                return;
            if ((fds[0].revents & POLLIN) == 0)
                continue;
            const int client = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            accepted.fetch_add (1);
            refuse (client);
            ::close (client);
        }
    }

    // As a server does: the client's setup request is read whole (its 12 bytes, then the
    // authorisation's name and data, each padded to 4 bytes), then the "Failed" reply is sent
    // (status 0, the reason's length, protocol 11.0, the length of what follows in 4-byte
    // units, the reason padded to a multiple of 4) and the connection is closed.
    static void refuse (int client)
    {
        const timeval bound { 10, 0 }; // only a client that stops half-way meets it
        ::setsockopt (client, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        unsigned char request[12];
        if (! receive (client, request, sizeof request))
            return;
        const bool littleEndian = request[0] == 'l';
        const auto field = [&] (int at) {
            return littleEndian ? request[at] | (request[at + 1] << 8) : (request[at] << 8) | request[at + 1];
        };
        std::vector<unsigned char> authorisation (static_cast<std::size_t> ((field (6) + 3) / 4 * 4 + (field (8) + 3) / 4 * 4));
        if (! receive (client, authorisation.data(), authorisation.size()))
            return;

        const std::string reason = refusal;
        const auto padded = (reason.size() + 3) / 4 * 4;
        std::vector<unsigned char> reply (8 + padded, 0);
        reply[1] = static_cast<unsigned char> (reason.size());
        const auto put = [&] (int at, std::size_t value) {
            reply[static_cast<std::size_t> (at + (littleEndian ? 0 : 1))] = static_cast<unsigned char> (value & 0xff);
            reply[static_cast<std::size_t> (at + (littleEndian ? 1 : 0))] = static_cast<unsigned char> (value >> 8);
        };
        put (2, 11);
        put (6, padded / 4);
        std::memcpy (reply.data() + 8, reason.data(), reason.size());
        [[maybe_unused]] const auto sent = ::send (client, reply.data(), reply.size(), MSG_NOSIGNAL);
    }

    static bool receive (int fd, unsigned char* into, std::size_t length)
    {
        for (std::size_t done = 0; done < length;)
        {
            const auto got = ::recv (fd, into + done, length - done, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            done += static_cast<std::size_t> (got);
        }
        return true;
    }

    int listener = -1;
    int number = -1;
    int stopPipe[2] = { -1, -1 };
    std::atomic<int> accepted { 0 };
    std::thread server;
};
} // namespace colvane::test
