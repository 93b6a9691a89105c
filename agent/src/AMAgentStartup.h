// The agent's start-up without the GUI shell: the purges, the command line's
// parameter texts, the pid file "tkr.pid", the log, the system parameters,
// the own update check and the local control server, in this order. The GUI
// shell's own steps (bringing itself to the front, the frame and its timers,
// the web log, the login items) are not here.
//
// The purges, the pid-file check and the pid file's writing run under the
// start-up lock, so of two agents started together exactly one runs: the one
// started later ends the earlier one (CInstancePurge). The agent lock
// (kAgentLockName in the data directory) is then taken and held for the
// process's life: an agent of another program (or another copy) that holds
// it makes this one end before it touches anything, with a message on
// standard error. The whole sequence
// runs under LifeLock, which the SIGTERM steps take as well, so a SIGTERM
// during start-up waits for it and then undoes it completely.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class AMAgentStartup {
public:
    static constexpr const wchar_t* kDisableUpdate = L"disableUpdate";
    static constexpr unsigned kLockWaitMs = 15000;
    static constexpr unsigned kBoundPortWaitMs = 3000;
    static constexpr const char* kAgentLockName = "agent.lock";
    // An agent ended by the purge has let its lock go; this only covers a
    // moment of the kernel's.
    static constexpr unsigned kAgentLockWaitMs = 1000;

    // Runs the sequence with the positional arguments of the command line.
    // true when the agent is to run; false when another agent runs (nothing
    // written, no server) or the start-up lock could not be had.
    bool Run(const std::vector<std::wstring>& args);

    // "disableUpdate" was among the arguments: no automatic update checks.
    bool AutoUpdateChecks() const { return autoUpdateChecks_; }
    // The control server's port once it listens; 0 when it did not start.
    uint16_t ServerPort() const { return serverPort_; }

    // The parameter texts of the command line the last Run was given, as
    // UTF-8: the agent's autostart entry starts it with them again.
    static const std::vector<std::string>& CommandLine();

    // "<application data directory>/<name>".
    static std::string DataFilePath(const char* name);
    // Writes "%d\n" with the own pid into path, made 0600, never through a
    // symbolic link. false when it cannot be written.
    static bool WriteOwnPid(const std::string& path);
    // Held by the start-up sequence and by the SIGTERM steps.
    static std::mutex& LifeLock();

private:
    bool ClaimInstance();
    static bool HoldAgentLock();
    void ParseCommandLine(const std::vector<std::wstring>& args);

    bool autoUpdateChecks_ = true;
    uint16_t serverPort_ = 0;
};
