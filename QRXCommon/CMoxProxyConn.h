// The I/O of one proxy handshake: whole sends and exact receives on a
// connected descriptor, all under one deadline and an optional abort callback.
// Never reads past what the handshake asks for, so bytes that follow a reply
// stay queued for the tunnel. Uses MSG_DONTWAIT and poll, leaving the
// descriptor's mode untouched.
#pragma once

#include <cstddef>

#include "CMoxSockWait.h"
#include "MoxResult.h"

class CMoxProxyConn {
public:
    // timeoutMs 0: no deadline.
    CMoxProxyConn(int fd, int timeoutMs, void* param, MoxSockAbortCB cb);

    MoxResult SendAll(const void* data, size_t len);
    MoxResult RecvExact(void* buf, size_t len);
    // Reads an HTTP reply header up to and including its blank line into buf
    // (*len bytes). kErrHttpVersion when cap bytes hold no blank line.
    MoxResult RecvHeader(char* buf, size_t cap, size_t* len);

private:
    // Waits for events; 0 when ready, else the code for the family.
    MoxResult WaitFor(short events, MoxResult family);

    int fd_;
    CMoxSockWait::Clock::time_point deadline_;
    void* param_;
    MoxSockAbortCB cb_;
};
