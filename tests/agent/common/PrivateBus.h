// Tests that talk on the session bus run on a private bus of their own
// (zqrx_add_bus_test runs them under dbus-run-session and says so in
// ZQRX_PRIVATE_BUS), never on the bus of the user's desktop session.
#pragma once

#include <cstdlib>

namespace agenttest {

// Why a bus test cannot run; nullptr when it can.
inline const char* NoPrivateBus()
{
    if (getenv("ZQRX_PRIVATE_BUS") == nullptr)
        return "not on a private session bus: dbus-run-session is not installed (or the test was not run by ctest)";
    if (getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return "dbus-run-session gave no session bus address";
    return nullptr;
}

}  // namespace agenttest
