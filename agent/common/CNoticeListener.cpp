#include "CNoticeListener.h"

#include <gio/gio.h>

#include "CAgentNotice.h"
#include "CSessionBus.h"
#include "CSystemLogBridge.h"

MoxResult CNoticeListener::Start(std::set<std::string> names, Handler handler)
{
    if (Running()) return mox::kErrAlreadyStopped;
    connection_ = CSessionBus::Instance().Connection();
    if (connection_ == nullptr) return CSessionBus::kNoBus;
    names_ = std::move(names);
    handler_ = std::move(handler);
    context_ = g_main_context_new();
    // GDBus delivers a subscription's signals to the context that was the
    // thread's default when it was made: ours.
    g_main_context_push_thread_default(context_);
    subscription_ = g_dbus_connection_signal_subscribe(connection_, nullptr, CAgentNotice::kInterface,
                                                       CAgentNotice::kMember, CAgentNotice::kPath, nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, &CNoticeListener::OnSignal, this, nullptr);
    g_main_context_pop_thread_default(context_);
    // The bus answers in order: once this reply is here, the match rule that
    // the subscription sent is in force.
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetId", nullptr, G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (reply != nullptr) g_variant_unref(reply);
    if (error != nullptr) {
        CSystemLogBridge::log(__func__, __LINE__, L"Session bus round trip: %s", error->message);
        g_clear_error(&error);
    }
    stop_.store(false);
    worker_ = std::thread([this, context = context_] {
        g_main_context_push_thread_default(context);
        while (!stop_.load()) g_main_context_iteration(context, TRUE);
        g_main_context_pop_thread_default(context);
    });
    return 0;
}

void CNoticeListener::Stop()
{
    if (!Running()) return;
    // A wake-up sent before the worker waits is kept for its next wait.
    stop_.store(true);
    g_main_context_wakeup(context_);
    worker_.join();
    g_dbus_connection_signal_unsubscribe(connection_, subscription_);
    subscription_ = 0;
    // Signals queued but not yet handled go with the context.
    g_main_context_unref(context_);
    context_ = nullptr;
}

void CNoticeListener::OnSignal(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                               void* self)
{
    if (params == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) return;
    const char* name = nullptr;
    g_variant_get(params, "(&s)", &name);
    auto* listener = static_cast<CNoticeListener*>(self);
    // Only the names asked for reach the handler; anything else a process
    // of the session sends is dropped here.
    if (name != nullptr && listener->names_.count(name) != 0) listener->handler_(name);
}
