#pragma once

#include <functional>

// A terminal's Ctrl-C (SIGINT), a closed terminal (SIGHUP), and a logout, a service manager
// or `kill` (SIGTERM) each ask the Standalone to end. Left to the framework, SIGINT ends it
// without the plug-in's state and the other two end it on the spot, saving nothing. Here the
// handlers only note the request; the message thread then ends the program the orderly way.
//
// Thread contract: construct and destroy on the message thread, once the message loop
// exists; `onRequest` runs there, once per burst of signals. The handlers stay in place for
// the rest of the process, so a signal that comes while it ends is absorbed.
class StandaloneEndRequests final
{
public:
    explicit StandaloneEndRequests (std::function<void()> onRequest);
    ~StandaloneEndRequests();

    StandaloneEndRequests (const StandaloneEndRequests&) = delete;
    StandaloneEndRequests& operator= (const StandaloneEndRequests&) = delete;

private:
    int readEnd = -1;
};
