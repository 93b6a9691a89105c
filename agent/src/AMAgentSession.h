// What both agent programs (ondriva on the desktop, ondriva-headless) run
// around their shell once AMAgentStartup::Run has said the agent runs: the
// shell registered as the observer of the icon notices, the web log's two
// start records, the login item, the five timers; and the closing sequence
// both the frame's close and SIGTERM end in.
//
// Threads: Start, OnTimer and Close are called on the shell's main thread,
// except Close on the SIGTERM path, which runs on the signal watcher's
// thread (the shell's loop is then left alone and the process exits after).
#pragma once

#include <memory>

class IAgentShell;

class AMAgentSession {
public:
    explicit AMAgentSession(IAgentShell& shell);
    ~AMAgentSession();

    // The shell's steps of the start-up, in order. autoUpdateChecks: false
    // when the command line said "disableUpdate".
    void Start(bool autoUpdateChecks);
    // A timer the shell started (CAgentTicks' ids) fired.
    void OnTimer(int id);
    // Stops, cooperatively and bounded, everything the agent runs (timers and
    // their download, the control server, the update thread, the web log, the
    // WebRTC link), deletes "tkr.pid" and closes the log. Idempotent. The
    // shell destroys its frame and icon and the caller exits with status 0.
    void Close();

    // The SIGTERM path (any thread): closes the session that started, or,
    // before one did, the agent's own parts (server, updater, WebRTC link,
    // web log, "tkr.pid", log). Each part is closed once in the process.
    static void CloseRunning();

    AMAgentSession(const AMAgentSession&) = delete;
    AMAgentSession& operator=(const AMAgentSession&) = delete;

private:
    static void CloseAgent();

    struct Parts;
    IAgentShell& shell_;
    std::unique_ptr<Parts> parts_;
};
