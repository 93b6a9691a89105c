// Hears the agent's notices (CAgentNotice) of a set of names on the session
// bus. One worker thread runs a GLib main loop of its own, on which GDBus
// delivers the signals; the handler runs there, so a handler that touches
// another thread's state hands the work on (IMainThread). Stop ends the
// worker at once and joins it; no handler runs after Stop returns.
#pragma once

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "MoxResult.h"

typedef struct _GMainContext GMainContext;
typedef struct _GDBusConnection GDBusConnection;

class CNoticeListener {
public:
    using Handler = std::function<void(const std::string& name)>;

    CNoticeListener() = default;
    ~CNoticeListener() { Stop(); }

    // Subscribes and starts the worker; the bus applies the subscription
    // before Start returns, so a notice sent after it is heard. 0, or
    // CSessionBus::kNoBus; kErrAlreadyStopped when it runs already.
    MoxResult Start(std::set<std::string> names, Handler handler);
    void Stop();
    bool Running() const { return worker_.joinable(); }

    CNoticeListener(const CNoticeListener&) = delete;
    CNoticeListener& operator=(const CNoticeListener&) = delete;

private:
    static void OnSignal(GDBusConnection*, const char*, const char*, const char*, const char*, struct _GVariant* params,
                         void* self);

    std::set<std::string> names_;
    Handler handler_;
    GDBusConnection* connection_ = nullptr;
    GMainContext* context_ = nullptr;
    std::atomic<bool> stop_{false};
    unsigned subscription_ = 0;
    std::thread worker_;
};
