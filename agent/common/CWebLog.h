// The web log: usage records ("program=exec_mac", the version) sent to the
// service's web-log endpoints. Callers queue a record with Log and return at
// once; one sender thread (_send_log_proc) sends each queued record as one
// HTTP GET with a 5 s time-out, woken by SetLogEvent or every 10 minutes.
// A record with a text goes to the click-tracking host, one without to the
// statistics host (CWebLogTarget builds the paths); results are not looked at.
//
// Locks: recordsLock_ guards records_, eventsLock_ guards events_ and the
// wake-up event's transitions, so a command set while the sender decides to
// sleep is never lost. Neither lock is held during a request.
//
// Shutdown: the destructor queues "send" and "stop", waits up to
// kStopWaitMs for the sender to finish what is queued, and otherwise says
// "!!! thread still alive !!!" and makes the sender give up: the request in
// flight ends within the HTTP client's abort slice and the rest is dropped.
// The sender is always joined before the object goes.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <string>

#include "CMoxThreadManager.h"
#include "CStdStr.h"

class CMoxCritSec;
class CMoxEvent;
class CMoxThread;

enum ENUM_WEB_LOG_EVENT {
    WEB_LOG_EVENT_STOP = 0,
    WEB_LOG_EVENT_NEW_LOG = 1,
};

void* _send_log_proc(void* param);

class CWebLog {
public:
    static constexpr unsigned kWakeUpMs = 600000;
    static constexpr int kRequestTimeoutSec = 5;
    static constexpr unsigned kStopWaitMs = 1000;

    class CLog {
    public:
        CStdStr<char> text;   // to the click-tracking host when not empty
        CStdStr<char> vtext;  // to the statistics host when text is empty
        std::string ttext;    // kept, never sent
    };

    struct Endpoints {
        std::string clickHost;  // may carry a path prefix ("host/track")
        std::string statsHost;
        std::string appHost;    // named inside the click-tracking request
        static Endpoints FromSettings();
    };

    // The process's sender, made (with its thread) from the settings on the
    // first call.
    static CWebLog* Instance();
    // Destroys the process's sender, if any (the termination sequence).
    static void ReleaseInstance();
    // The two records of the agent's start: "program=exec_mac", then
    // "version=" and the version text. Nothing without a sender.
    static void LogStartRecords(CWebLog* log, const wchar_t* versionText);

    // Starts the sender thread.
    explicit CWebLog(const Endpoints& endpoints);
    virtual ~CWebLog();

    void Log(const wchar_t* text);
    void vLog(const wchar_t* text);
    void tLog(std::string text);

    void SetLogEvent(ENUM_WEB_LOG_EVENT event);
    // Removes every queued copy of event; with none left, resets the wake-up event.
    void ResetLogEvent(ENUM_WEB_LOG_EVENT event);
    // 0, or -1 when the thread could not be made (records then stay queued).
    int Start();
    void Stop();
    // Sends every queued record, in order, each once.
    void SendNewLog();

    CWebLog(const CWebLog&) = delete;
    CWebLog& operator=(const CWebLog&) = delete;

private:
    friend void* _send_log_proc(void* param);

    enum class Next { kWait, kStop };

    void Queue(const CLog& record);
    void Send(const CLog& record) const;
    // Takes and handles the queued commands until none is left or a stop.
    Next HandleCommands();
    void Run(CMoxThread* self);
    static int AbortRequest(void* param);

    const Endpoints endpoints_;
    std::deque<CLog> records_;
    std::unique_ptr<CMoxCritSec> recordsLock_;
    std::deque<ENUM_WEB_LOG_EVENT> events_;
    std::unique_ptr<CMoxCritSec> eventsLock_;
    std::unique_ptr<CMoxEvent> wakeUp_;  // manual reset
    CMoxThreadManager threads_;
    CMoxThread* thread_ = nullptr;       // joinable; owner side only
    std::atomic<bool> giveUp_{false};    // set by the destructor past kStopWaitMs
};
