/*
 * One executable plays two parts, chosen at the top of main by an environment variable. Without
 * it, the process blocks signals, builds a temporary tree, sets that variable and runs the tests;
 * programs spawned afterwards inherit it and go to RunChild instead. A child acts out the mode in
 * its first argument or leaves a report file named by its pid, which the parent reads back through
 * the shared directory. The helpers in processtest build their paths on g_root, so they give
 * usable results only after SetUpTree has run.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "CAgentSettings.h"
#include "CChildReaper.h"
#include "CProcessSpawner.h"
#include "ProcessTestSupport.h"

namespace {

std::string g_root;

void SleepMs(long ms)
{
    timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    // nanosleep writes the unslept remainder back into ts, so a signal does not shorten the total
    // sleep.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void SleepAMinute()
{
    for (int i = 0; i < 600; ++i) SleepMs(100);
}

std::string StatusLine(const char* key)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return line;
    return std::string();
}

int Report(const char* dir, int argc, char** argv)
{
    std::string text;
    for (int i = 0; i < argc; ++i) text += std::string("arg:") + argv[i] + "\n";
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) return 3;
    while (const dirent* e = readdir(fds)) {
        // Leaves out the descriptor opendir itself opened, which would otherwise look inherited.
        if (e->d_name[0] == '.' || atoi(e->d_name) == dirfd(fds)) continue;
        text += std::string("fd:") + e->d_name + "\n";
    }
    closedir(fds);
    text += StatusLine("SigBlk:") + "\n" + StatusLine("SigIgn:") + "\n";
    const std::string path = std::string(dir) + "/" + std::to_string(getpid()) + ".report";
    {
        std::ofstream out(path + ".part");
        out << text;
    }
    // The rename makes the finished report appear in one step, so a reader polling for the .report
    // name cannot see half of it.
    return rename((path + ".part").c_str(), path.c_str()) == 0 ? 0 : 4;
}

int RunChild(const char* dir, int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "sleep") {
        SleepAMinute();
        return 0;
    }
    if (mode == "sleep-as-nobody") {
        // The group goes first: once the uid has left root, setgid would be refused.
        if (setgid(65534) != 0 || setuid(65534) != 0) return 5;
        SleepAMinute();
        return 0;
    }
    if (mode == "ignore-term") {
        signal(SIGTERM, SIG_IGN);
        SleepAMinute();
        return 0;
    }
    if (mode.rfind("exit-when=", 0) == 0) {
        // The last '=' separates file from status, so the file name may contain '='. For
        // "exit-when=/=0", eq is 11, the file is "/" and the status is 0.
        const size_t eq = mode.rfind('=');
        const std::string file = mode.substr(10, eq - 10);
        // At most 12000 polls of 5 ms, about a minute, so a child whose file never appears still
        // ends.
        for (int i = 0; i < 12000 && access(file.c_str(), F_OK) != 0; ++i) SleepMs(5);
        return atoi(mode.c_str() + eq + 1);
    }
    return Report(dir, argc, argv);
}

bool SetUpTree()
{
    char tmpl[] = "/tmp/ondriva-proc-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return false;
    g_root = tmpl;
    std::error_code ec;
    std::filesystem::create_directories(g_root + "/children", ec);
    std::filesystem::create_directories(g_root + "/data", ec);
    std::filesystem::create_directories(g_root + "/res", ec);
    std::filesystem::create_directories(g_root + "/bin", ec);
    std::filesystem::copy_file("/bin/sleep", g_root + "/bin/ZorvRtmp", ec);
    if (ec) return false;
    // Set only now, after main has tested it, so it affects spawned children and not this process.
    setenv(processtest::kChildDirVariable, (g_root + "/children").c_str(), 1);
    setenv("XDG_DATA_HOME", (g_root + "/data").c_str(), 1);
    CAgentSettings& settings = CAgentSettings::Settings();
    settings.resourceDir = g_root + "/res";
    settings.streamerSuffix = "/../bin/ZorvRtmp";
    return true;
}

}  // namespace

namespace processtest {

std::string SelfExe()
{
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string ChildDir() { return g_root + "/children"; }
std::string DataDir() { return g_root + "/data/Ondriva"; }
std::string StreamerConfigured() { return g_root + "/res/../bin/ZorvRtmp"; }
std::string StreamerCopy() { return g_root + "/bin/ZorvRtmp"; }

int SpawnSelf(const std::string& mode, pid_t* pid)
{
    return CProcessSpawner::Spawn(SelfExe(), {"ondriva-test-child", mode}, pid);
}

int SpawnStreamer(pid_t* pid)
{
    return CProcessSpawner::Spawn(StreamerCopy(), {"ZorvRtmp", "60"}, pid);
}

std::string ReportOf(pid_t pid)
{
    std::ifstream f(ChildDir() + "/" + std::to_string(pid) + ".report");
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

int WaitFor(pid_t pid)
{
    int status = 0;
    pid_t r;
    // A signal can interrupt waitpid before the child ends; only that error is retried.
    while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    return r == pid ? status : -1;
}

int KillAndWait(pid_t pid)
{
    kill(pid, SIGKILL);
    return WaitFor(pid);
}

pid_t DeadPid()
{
    // "/" exists at once, so the child exits without delay, and waiting for it frees the pid. A
    // failed spawn gives 0.
    pid_t pid = 0;
    if (SpawnSelf("exit-when=/=0", &pid) != 0) return 0;
    WaitFor(pid);
    return pid;
}

}  // namespace processtest

int main(int argc, char** argv)
{
    // Comes before the signal mask is touched, so the SigBlk line a child reports is what its
    // spawner passed on.
    if (const char* dir = getenv(processtest::kChildDirVariable)) return RunChild(dir, argc, argv);
    // Before any thread: every thread inherits the mask, so SIGCHLD reaches
    // only a reaper's signalfd.
    CChildReaper::BlockSignalsBeforeThreads();
    if (!SetUpTree()) {
        fprintf(stderr, "cannot make the test tree\n");
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing and replacing the test result.
    std::filesystem::remove_all(g_root, ec);
    return result;
}
