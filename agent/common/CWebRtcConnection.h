// One connection to a running WebRTC service program: the agent's end of a
// socket pair whose other end the program got as its descriptor 3 (and only
// it: the pair is close-on-exec, the spawner passes that one end). One reader
// thread per connection takes the frames in order and hands each to the
// owner's handler, on that thread; the owner's replies go out through Send
// from any thread.
//
// End of stream (the program ended or closed its end) or a frame that breaks
// the bounds ends the reader: the connection is then Ended and the owner's
// end handler has run once. Close ends the reader within ~1 s from any
// other thread (it shuts the socket down) and joins it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "CWebRtcFrame.h"

class CWebRtcConnection {
public:
    static constexpr int kPollMs = 200;
    static constexpr int kSendTimeoutMs = 1000;
    static constexpr const char* kLinkArgument = "--link-fd=3";

    using FrameFn = std::function<void(CWebRtcConnection& connection, const CWebRtcFrame& frame)>;
    using EndFn = std::function<void()>;

    // Makes the pair, starts path with argv {path, kLinkArgument} and the
    // reader. 0 and *out set, or an errno value.
    static int Open(const std::string& path, FrameFn onFrame, EndFn onEnd, std::shared_ptr<CWebRtcConnection>* out);
    // Takes over fd, one end of a connected stream socket whose other end
    // speaks the link's frames without a program of ours behind it (Pid() is
    // 0), and starts the reader. Null, with fd closed, when no thread starts.
    static std::shared_ptr<CWebRtcConnection> Adopt(int fd, FrameFn onFrame, EndFn onEnd);
    ~CWebRtcConnection();  // Close(), then the socket is closed

    // Sends one frame whole; false when it cannot be encoded or the peer is
    // gone (nothing of it is then retried).
    bool Send(const CWebRtcFrame& frame);
    void Close();
    bool Ended() const { return ended_.load(); }
    pid_t Pid() const { return pid_; }

    CWebRtcConnection(const CWebRtcConnection&) = delete;
    CWebRtcConnection& operator=(const CWebRtcConnection&) = delete;

private:
    CWebRtcConnection(int fd, pid_t pid, FrameFn onFrame, EndFn onEnd);
    void run();
    bool drain(std::string& buffer);

    const int fd_;
    const pid_t pid_;
    FrameFn onFrame_;
    EndFn onEnd_;
    std::mutex sendLock_;
    std::mutex closeLock_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> ended_{false};
    std::thread reader_;
};
