// The streaming-helper controller: decides whether the streaming helper is
// alive, starts it when it is not, picks the RTMP port handed to it and keeps
// the status reports the helper posts back. One process-wide object
// (Instance); AMOndrivaL implements the operations.
//
// Every field is safe to use from any thread: ports, flags and the keep-alive
// tick are atomics, the status report (code, texts, time) sits under one lock
// and readers get copies. The keep-alive tick is a monotonic millisecond
// reading, so no wall-clock step and no 32-bit wrap kills a live helper or
// keeps a dead one.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>

#include "CStdStr.h"

class CAgentParam;
class IAgentUpdater;

// Which helper a launch starts; the aliveness test is chosen by the system
// parameter TKR_STM_USE_RTMP whatever the protocol.
enum TKR_PROTOCOL {
    TKR_PROTOCOL_DEFAULT = 0,  // chosen by TKR_STM_USE_RTMP
    TKR_PROTOCOL_HTTP = 1,
    TKR_PROTOCOL_RTMP = 2,
    TKR_PROTOCOL_CHECK = 3,  // start nothing; wait and refresh only
    TKR_PROTOCOL_OTHER = 4,  // as TKR_PROTOCOL_DEFAULT
};

// One consistent copy of the last status report.
struct AMOndrivaStatus {
    int code = 0;
    CStdStrW text;
    CStdStrW detail;
    time_t time = 0;  // wall-clock seconds; 0 before the first report
};

class AMOndriva {
public:
    // The process-wide controller, made on the first call.
    static AMOndriva* Instance();

    virtual ~AMOndriva();

    // 0 when the helper runs or was started, -1 when it could not be started.
    virtual int Launch(TKR_PROTOCOL protocol) = 0;
    virtual int Finish() = 0;
    // 1 when the helper is alive, else the updater's check (1 without one).
    virtual int Update() = 0;
    virtual bool IsIdle() = 0;
    virtual bool IsLaunched(TKR_PROTOCOL protocol) = 0;
    virtual int GetRTMPPort(bool check) = 0;
    virtual bool IsAvailablePort(unsigned short port) = 0;
    // A status report of the helper: stores it and moves the keep-alive tick.
    virtual void SetStatus(int code, const char* text) = 0;
    virtual void SetStatusEx(int code, const char* text, const char* detail) = 0;
    virtual void SendData(TKR_PROTOCOL protocol, char* data) = 0;
    // Ends (SIGTERM) every helper this controller started that has not ended
    // yet; the agent's closing calls it after the control server stopped.
    virtual void EndHelpers() = 0;

    // Stores code, texts (null: unchanged) and status time without moving the
    // keep-alive tick: the monitor page's own refresh is no sign of life.
    void StoreMonitorStatus(int code, const char* text, const char* detail);

    const wchar_t* GetHost() const { return host_.c_str(); }
    uint16_t GetSPort() const { return sPort_.load(); }
    uint16_t GetRPort() const { return rPort_.load(); }
    bool GetP2PMon() const { return p2pMon_.load(); }
    void SetP2PMon(bool on) { p2pMon_.store(on); }
    AMOndrivaStatus GetStatus() const;
    int GetStatusCode() const;
    CStdStrW GetStatusText() const;
    CStdStrW GetStatusDetail() const;
    time_t GetStatusTime() const;
    // Monotonic milliseconds of the last sign of life; 0: none yet.
    uint64_t GetKeepAliveTick() const { return keepAliveTick_.load(); }
    // The helper this agent started and has not seen end; 0: none.
    int GetChildPid() const { return childPid_.load(); }
    // The own updater (owned here); null when there is none.
    IAgentUpdater* GetUpdater() const { return updater_; }

    AMOndriva(const AMOndriva&) = delete;
    AMOndriva& operator=(const AMOndriva&) = delete;

protected:
    AMOndriva(CAgentParam* param, IAgentUpdater* updater);

    // Stores the report under the lock; the texts are narrow UTF-8.
    void StoreStatus(int code, const char* text, const char* detail, time_t now);

    const CStdStrW host_;            // "127.0.0.1"
    std::atomic<uint16_t> sPort_;    // helper's HTTP status port
    std::atomic<uint16_t> rPort_;    // RTMP port handed to the helper
    CAgentParam* const param_;       // not owned
    IAgentUpdater* const updater_;   // owned; may be null
    std::atomic<bool> inProgress_{false};
    std::atomic<uint64_t> keepAliveTick_{0};
    std::atomic<bool> p2pMon_{false};
    std::atomic<int> childPid_{0};

private:
    mutable std::mutex statusLock_;
    int statusCode_ = 0;        // guarded by statusLock_
    CStdStrW statusText_;       // guarded by statusLock_
    CStdStrW statusDetail_;     // guarded by statusLock_
    time_t statusTime_ = 0;     // guarded by statusLock_
};
