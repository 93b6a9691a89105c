// Support for tests with real child processes. The test program is its own
// child program: started with ONDRIVA_TEST_CHILD_DIR set, it runs the mode
// named by argv[1] instead of the tests (argv[0] can be anything, as a
// launched helper's "Tavrix"):
//   sleep             sleeps (at most a minute)
//   sleep-as-nobody   changes to uid 65534, then sleeps (root only)
//   ignore-term       ignores SIGTERM, then sleeps
//   exit-when=F=N     waits for file F to exist, then exits with N
//   anything else     writes <dir>/<pid>.report: "arg:" per argument, "fd:"
//                     per open descriptor, the SigBlk and SigIgn lines of
//                     /proc/self/status; then exits 0
// main (ProcessTestMain.cpp) blocks SIGCHLD before any thread starts, points
// XDG_DATA_HOME and the resource directory at a temporary tree, and puts a
// copy of /bin/sleep there as the streaming helper's program.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace processtest {

constexpr const char* kChildDirVariable = "ONDRIVA_TEST_CHILD_DIR";

// The test program (/proc/self/exe).
std::string SelfExe();
// Where children write their reports.
std::string ChildDir();
// The application data directory the agent uses in these tests.
std::string DataDir();
// The streaming helper's program as configured (not normalised) and the
// canonical path of the copy of /bin/sleep behind it.
std::string StreamerConfigured();
std::string StreamerCopy();

// Starts the test program in a child mode; 0 or an errno value.
int SpawnSelf(const std::string& mode, pid_t* pid);
// Starts the streaming helper's copy of sleep for 60 s.
int SpawnStreamer(pid_t* pid);
// The report of a child in the default mode, "" until it exists.
std::string ReportOf(pid_t pid);
// Kills (SIGKILL) and waits for a child the test owns; answers its status.
int KillAndWait(pid_t pid);
// Waits for a child the test owns; answers its wait status (-1 on error).
int WaitFor(pid_t pid);
// A pid that no process has: a child that ended and was waited for.
pid_t DeadPid();

// Kills and waits for a child the test spawned itself when it goes out of
// scope (unless released).
class ChildGuard {
public:
    explicit ChildGuard(pid_t pid = 0) : pid_(pid) {}
    ~ChildGuard()
    {
        if (pid_ > 0) KillAndWait(pid_);
    }
    pid_t get() const { return pid_; }
    pid_t release()
    {
        const pid_t p = pid_;
        pid_ = 0;
        return p;
    }
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;

private:
    pid_t pid_;
};

}  // namespace processtest
