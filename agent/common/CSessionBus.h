// The agent's one connection to the D-Bus session bus (GDBus), made on first
// use. Without a session bus the agent runs on: the first use says once, in
// the agent's log and through the logging bridge, that notifications are off,
// and every later use answers kNoBus at once. Callable from any thread.
#pragma once

#include <mutex>

#include "MoxResult.h"

typedef struct _GDBusConnection GDBusConnection;

class CSessionBus {
public:
    static constexpr MoxResult kNoBus = 0xE0000301;
    static constexpr MoxResult kSendFailed = 0xE0000302;

    static CSessionBus& Instance();

    // The connection; nullptr when there is no session bus.
    GDBusConnection* Connection();
    // Sends the notice named name (CAgentNotice) and waits until it is
    // written to the bus. 0, kNoBus or kSendFailed.
    MoxResult Post(const char* name);

    CSessionBus(const CSessionBus&) = delete;
    CSessionBus& operator=(const CSessionBus&) = delete;

private:
    CSessionBus() = default;

    std::once_flag once_;
    GDBusConnection* connection_ = nullptr;  // fixed once made; never closed
};
