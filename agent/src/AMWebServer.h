// The agent's local control server: the web page of the live service talks to
// the agent through it. One object per process, made on first use and kept
// until the process ends.
#pragma once

#include <cstdint>

class AMWebServer {
public:
    virtual ~AMWebServer() {}
    // Starts the server on a thread of its own: 0, or the thread's creation
    // error (nothing serves then).
    virtual uint32_t Start() = 0;
    // Stops the server and waits for its thread; never waits when none was
    // started.
    virtual void Stop() = 0;

    // Never null. The first call (start-up, main thread) makes the object.
    static AMWebServer* Instance();
};
