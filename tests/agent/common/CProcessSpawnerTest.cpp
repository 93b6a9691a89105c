/*
 * Starts real child processes and checks what reaches them: arguments, environment, open
 * descriptors and signal state. The test program serves as its own child and leaves a report,
 * which the tests read after waiting for it. The report lists arguments first, then descriptors,
 * then signal masks, and the tests cut it at those labels. Failed starts must return the error
 * number, leave the pid variable alone and leave no child behind.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "AgentTempDir.h"
#include "CProcessSpawner.h"
#include "ProcessTestSupport.h"

namespace {

using processtest::ReportOf;
using processtest::SelfExe;
using processtest::WaitFor;

// Spawns the test program in report mode and answers its report.
std::string SpawnAndReport(const std::vector<std::string>& argv)
{
    pid_t pid = 0;
    EXPECT_EQ(CProcessSpawner::Spawn(SelfExe(), argv, &pid), 0);
    // After a failed spawn there is nothing to wait for; the empty report then fails the caller's
    // own checks.
    if (pid <= 0) return std::string();
    // The report is read only after the child has ended, when it can no longer be half written.
    const int status = WaitFor(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return ReportOf(pid);
}

// Only ECHILD proves that no child is left, not even an unreaped one. WNOHANG keeps a child that
// is still running from blocking the test; waitpid then returns 0 and the answer is false.
bool HasNoChildren()
{
    int status = 0;
    return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

TEST(CProcessSpawnerTest, PassesTheArgumentVectorExactlyAndTheEnvironment)
{
    const std::string param = "loglevel=3&s_port=9180&r_port=9182&auth_player=0&check_lib=1&deploy=a b";
    // The report lands in the directory the inherited environment names.
    const std::string report = SpawnAndReport({"Tavrix", param, "", " x "});
    // An empty argument must still produce its own "arg:" line, and the spaces around x must
    // survive, which would fail if the arguments were joined and split again.
    EXPECT_EQ(report.substr(0, report.find("fd:")), "arg:Tavrix\narg:" + param + "\narg:\narg: x \n");
}

TEST(CProcessSpawnerTest, ExecFailuresComeBackAndLeaveNoChild)
{
    agenttest::TempDir dir;
    agenttest::WriteFile(dir / "plain", "#!/bin/sh\nexit 0\n");
    chmod((dir / "plain").c_str(), 0644);
    struct Case {
        std::string path;
        int error;
    };
    const Case cases[] = {
        {dir / "missing", ENOENT},
        {dir / "plain", EACCES},  // not executable, even for root
        {dir.path(), EACCES},     // a directory
        {"", EINVAL},
    };
    for (const Case& c : cases) {
        // The start value -7 shows afterwards whether a failed spawn wrote to the variable.
        pid_t pid = -7;
        EXPECT_EQ(CProcessSpawner::Spawn(c.path, {"Tavrix", "x"}, &pid), c.error) << c.path;
        EXPECT_EQ(pid, -7) << c.path;
        EXPECT_TRUE(HasNoChildren()) << c.path;
    }
    pid_t pid = -7;
    EXPECT_EQ(CProcessSpawner::Spawn(SelfExe(), {}, &pid), EINVAL);
    EXPECT_TRUE(HasNoChildren());
}

TEST(CProcessSpawnerTest, InheritsNoDescriptorBeyondStdio)
{
    // Deliberately inheritable, as a descriptor someone forgot to mark.
    const int low = open("/dev/null", O_RDONLY);
    // Numbers 0 to 2 must already be in use, or the opened file would pass for a standard stream
    // in the child.
    ASSERT_GE(low, 3);
    // F_DUPFD takes the lowest free number from 100 up and leaves close-on-exec off, so a spawner
    // that closes only low numbers would be caught.
    const int high = fcntl(low, F_DUPFD, 100);
    ASSERT_GE(high, 100);
    const std::string report = SpawnAndReport({"child", "report"});
    close(low);
    close(high);
    // Without this check an empty report would pass, since the loop below would find nothing to
    // test.
    ASSERT_NE(report.find("fd:0\n"), std::string::npos) << report;
    size_t at = 0;
    while ((at = report.find("fd:", at)) != std::string::npos) {
        const int fd = atoi(report.c_str() + at + 3);
        EXPECT_LE(fd, 2) << report;
        // Steps over the label just handled; otherwise find would return the same position
        // forever.
        at += 3;
    }
}

TEST(CProcessSpawnerTest, PassedDescriptorArrivesAsThreeAndNothingElse)
{
    const int source = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(source, 0);
    const int forgotten = fcntl(source, F_DUPFD, 150);  // inheritable, must not arrive
    ASSERT_GE(forgotten, 150);
    const int moved = fcntl(source, F_DUPFD_CLOEXEC, 100);  // leaves the low numbers free
    ASSERT_GE(moved, 100);
    close(source);
    // Already descriptor 3 (its close-on-exec must still be cleared), or anywhere else.
    // Whatever the runner left at 3 is put aside meanwhile.
    const int flagsAt3 = fcntl(3, F_GETFD);
    // Descriptor 3 is copied out of the way because dup3 below replaces whatever is open there.
    const int aside = flagsAt3 >= 0 ? fcntl(3, F_DUPFD_CLOEXEC, 300) : -1;
    // The first descriptor has to be moved down to 3 for the child, the second is there already.
    // dup3 rejects equal numbers, which cannot happen as moved is at least 100.
    const int passed[] = {fcntl(moved, F_DUPFD_CLOEXEC, 200), dup3(moved, 3, O_CLOEXEC)};
    for (const int fd : passed) {
        ASSERT_GE(fd, 3);
        pid_t pid = 0;
        ASSERT_EQ(CProcessSpawner::SpawnPassing(SelfExe(), {"child", "report"}, fd, &pid), 0) << fd;
        const int status = WaitFor(pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const std::string report = ReportOf(pid);
        const std::string fds = report.substr(report.find("fd:"), report.find("SigBlk:") - report.find("fd:"));
        EXPECT_EQ(fds, "fd:0\nfd:1\nfd:2\nfd:3\n") << fd;
        close(fd);
    }
    if (aside >= 0) {
        // dup3 does not carry the close-on-exec flag over, so it is set again from the value saved
        // at the start.
        dup3(aside, 3, (flagsAt3 & FD_CLOEXEC) != 0 ? O_CLOEXEC : 0);
        close(aside);
    }
    close(moved);
    close(forgotten);
}

TEST(CProcessSpawnerTest, ChildHasAnEmptySignalMaskAndDefaultDispositions)
{
    // SIGCHLD is blocked already (main); block one more and ignore another.
    sigset_t more;
    sigemptyset(&more);
    sigaddset(&more, SIGUSR1);
    sigset_t old;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &more, &old), 0);
    // Blocked and ignored signals both survive exec, so the child has default settings only if the
    // spawner resets them.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before = {};
    ASSERT_EQ(sigaction(SIGUSR2, &ignore, &before), 0);

    const std::string report = SpawnAndReport({"child", "report"});

    // The test process gets its own settings back before the checks, so a failing assertion cannot
    // leave them changed for later tests.
    sigaction(SIGUSR2, &before, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    EXPECT_NE(report.find("SigBlk:\t0000000000000000\n"), std::string::npos) << report;
    const size_t ign = report.find("SigIgn:\t");
    ASSERT_NE(ign, std::string::npos) << report;
    // The 8 skips the label and its tab. Signal n is bit n - 1 of the mask: where SIGUSR2 is 12,
    // that is bit 11, or 0x800.
    const unsigned long long ignored = strtoull(report.c_str() + ign + 8, nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGUSR2 - 1)), 0u) << report;
}

TEST(CProcessSpawnerTest, RunsTheOpenFileWithCleanDescriptorsAndReportsExecFailure)
{
    const int program = open(SelfExe().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(program, 0);
    const int forgotten = open("/dev/null", O_RDONLY);  // inheritable, must not arrive
    ASSERT_GE(forgotten, 3);
    pid_t pid = 0;
    ASSERT_EQ(CProcessSpawner::SpawnFd(program, {"Tavrix", "report"}, &pid), 0);
    const int status = WaitFor(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string report = ReportOf(pid);
    // The program's own descriptor must not show up in the child either, so the list ends at 2.
    EXPECT_EQ(report.substr(0, report.find("SigBlk:")), "arg:Tavrix\narg:report\nfd:0\nfd:1\nfd:2\n");
    EXPECT_NE(report.find("SigBlk:\t0000000000000000\n"), std::string::npos) << report;  // SIGCHLD was blocked
    close(forgotten);
    close(program);

    agenttest::TempDir dir;
    // The file may be executed but is neither a binary nor a script with an interpreter line, so
    // the kernel refuses it with ENOEXEC.
    agenttest::WriteFile(dir / "data", "not a program\n");
    chmod((dir / "data").c_str(), 0700);
    const int data = open((dir / "data").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(data, 0);
    pid = -7;
    EXPECT_EQ(CProcessSpawner::SpawnFd(data, {"x"}, &pid), ENOEXEC);
    EXPECT_EQ(CProcessSpawner::SpawnFd(data, {}, &pid), EINVAL);
    EXPECT_EQ(pid, -7);
    EXPECT_TRUE(HasNoChildren());
    close(data);
}

}  // namespace
