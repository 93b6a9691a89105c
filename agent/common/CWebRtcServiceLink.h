// The agent's side of the WebRTC service: it holds the connection to the
// service program and the queue of requests (offers) that the service fetches
// itself. The link is a socket pair to a program the agent spawns (its path
// the setting webrtc_service_path) at the first Request or Stop; when that
// program ends, the next Request or Stop starts it again.
//
// Every Request queues its text and sends one launch message (log directory,
// log level); the service then takes the texts with getRequest. The service's
// own calls (log directory, log level, getRequest, the status icon, the
// status string) are answered on the connection's reader thread.
//
// The queue, the connection and the status text are guarded by one lock;
// GetStatus never waits for the service: it asks for a new status and
// answers a copy of the last one received. Request texts carry ICE
// credentials: only their length is ever logged.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "CChildReaper.h"
#include "CWebRtcFrame.h"
#include "IWebRtcService.h"

class CWebRtcConnection;

class CWebRtcServiceLink final : public IWebRtcService {
public:
    static constexpr size_t kMaxQueued = 64;

    // Called with true for showStatusIcon, false for hideStatusIcon, on the
    // reader thread.
    using IconHook = std::function<void(bool show)>;

    // The agent's one link: made on first use, never destroyed.
    static CWebRtcServiceLink& Shared();

    CWebRtcServiceLink() = default;
    ~CWebRtcServiceLink() override;  // Close()

    void Request(const std::string& text) override;
    bool GetStatus(std::string& out) override;
    void Stop() override;

    void SetIconHook(IconHook hook);
    // Ends the connection's reader (within ~1 s) and leaves the program to
    // end on its end of stream.
    void Close();
    // A connection is open and its program has not gone.
    bool Linked();

    CWebRtcServiceLink(const CWebRtcServiceLink&) = delete;
    CWebRtcServiceLink& operator=(const CWebRtcServiceLink&) = delete;

private:
    // lock_ held. The live connection, connecting first when there is none
    // (or its program has gone); a replaced one goes to *retired, to be
    // closed after the lock is let go. Null when no program could run.
    std::shared_ptr<CWebRtcConnection> connect(std::shared_ptr<CWebRtcConnection>* retired);
    void onFrame(CWebRtcConnection& connection, const CWebRtcFrame& frame);
    void reply(CWebRtcConnection& connection, uint32_t id, std::string field);

    std::mutex lock_;
    std::deque<std::string> queue_;                  // guarded by lock_
    std::shared_ptr<CWebRtcConnection> connection_;  // guarded by lock_
    std::string status_;                             // guarded by lock_
    bool hasStatus_ = false;                         // guarded by lock_
    uint32_t nextId_ = 0;                            // guarded by lock_
    bool toldNoProgram_ = false;                     // guarded by lock_
    IconHook iconHook_;                              // guarded by lock_
    CChildReaper reaper_;
    bool reaperStarted_ = false;  // guarded by lock_
};
