/*
 * Broadcasts named notices as D-Bus signals over one session bus connection, made on first use and
 * then shared. Post fetches it through Connection, emits the signal and flushes it. Without a bus
 * the agent runs on and Post returns kNoBus.
 */
#include "CSessionBus.h"

#include <gio/gio.h>

#include "CAgentNotice.h"
#include "CSALog.h"
#include "CSystemLogBridge.h"

CSessionBus& CSessionBus::Instance()
{
    static CSessionBus* bus = new CSessionBus;  // outlives every thread that posts
    return *bus;
}

GDBusConnection* CSessionBus::Connection()
{
    // A failed attempt also counts as done, since the lambda returns normally: the null connection
    // stays and the bus is not tried again.
    std::call_once(once_, [this] {
        GError* error = nullptr;
        connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (connection_ == nullptr) {
            const char* why = error != nullptr ? error->message : "unknown";
            CSystemLogBridge::log(__func__, __LINE__, L"No D-Bus session bus (%s): notifications are off.", why);
            SA_LOGA(1, "No D-Bus session bus (%s): notifications are off.", why);
            g_clear_error(&error);
            return;
        }
        // A lost bus must not end the agent, which runs on without notices.
        g_dbus_connection_set_exit_on_close(connection_, FALSE);
    });
    return connection_;
}

MoxResult CSessionBus::Post(const char* name)
{
    GDBusConnection* connection = Connection();
    if (connection == nullptr) return kNoBus;
    GError* error = nullptr;
    // The null destination makes it a broadcast. Emitting only queues the message, so the flush
    // waits until it is written out; && skips the flush after a failed emit, so error is set at
    // most once.
    const bool sent = g_dbus_connection_emit_signal(connection, nullptr, CAgentNotice::kPath, CAgentNotice::kInterface,
                                                    CAgentNotice::kMember, g_variant_new("(s)", name), &error) &&
                      g_dbus_connection_flush_sync(connection, nullptr, &error);
    if (!sent) {
        CSystemLogBridge::log(__func__, __LINE__, L"Notice %s not sent: %s", name,
                              error != nullptr ? error->message : "unknown");
        g_clear_error(&error);
        return kSendFailed;
    }
    return 0;
}
