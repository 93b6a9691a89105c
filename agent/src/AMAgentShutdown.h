// The agent's SIGTERM steps, run on the signal watcher's thread: SIGTERM to
// the streaming helper named in "rtmp.pid" (only a process of our uid running
// the streamer program) and that file deleted, then the agent's closing
// sequence (AMAgentSession::CloseRunning). The caller then ends the process
// with status 0.
#pragma once

class AMAgentShutdown {
public:
    static void Run();
};
