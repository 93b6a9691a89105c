/*
 * Starts child processes in two ways. Spawn and SpawnPassing use posix_spawn, with CSpawnSetup
 * holding the attributes and file actions that reset the child's signals and close its
 * descriptors. SpawnFd runs a file that is already open, so it forks, has ExecFdInChild do the
 * same resetting by hand and learns of a failed exec through a pipe. Both ways build a
 * null-terminated argument array that borrows the caller's strings, and both store the pid only on
 * success.
 */
#include "CProcessSpawner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

extern char** environ;

namespace {

// Owns the attribute objects of one spawn.
class CSpawnSetup {
public:
    CSpawnSetup() { ok_ = posix_spawnattr_init(&attr_) == 0 && posix_spawn_file_actions_init(&actions_) == 0; }
    ~CSpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    // Empty mask, default dispositions, nothing beyond stdio (and passed,
    // when given, as descriptor 3; dup2 onto itself clears close-on-exec).
    int Prepare(int passed = -1)
    {
        if (!ok_) return ENOMEM;
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        int r = posix_spawnattr_setsigmask(&attr_, &none);
        if (r == 0) r = posix_spawnattr_setsigdefault(&attr_, &all);
        if (r == 0) r = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        int firstClosed = 3;
        if (r == 0 && passed >= 0) {
            // File actions run in the order they were added. The copy must sit at descriptor 3
            // before the closing step, which then starts at 4: a passed 9 is copied to 3 and the
            // child's 9 is closed.
            r = posix_spawn_file_actions_adddup2(&actions_, passed, CProcessSpawner::kPassedDescriptor);
            firstClosed = CProcessSpawner::kPassedDescriptor + 1;
        }
        if (r == 0) r = posix_spawn_file_actions_addclosefrom_np(&actions_, firstClosed);
        return r;
    }
    posix_spawnattr_t* attr() { return &attr_; }
    posix_spawn_file_actions_t* actions() { return &actions_; }

    CSpawnSetup(const CSpawnSetup&) = delete;
    CSpawnSetup& operator=(const CSpawnSetup&) = delete;

private:
    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
    bool ok_ = false;
};

// In the forked child, before the exec: async-signal-safe calls only.
void MarkDescriptorsCloseOnExec()
{
    // Marked rather than closed, because fexecve still needs fd and the report pipe must stay
    // writable until the exec succeeds. When close_range fails, the loop marks the descriptors one
    // by one.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    for (int fd = 3; fd < 65536; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
}

[[noreturn]] void ExecFdInChild(int fd, char* const* args, int reportFd)
{
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    // Dispositions are reset before the mask is emptied, so a signal that the new mask lets
    // through cannot run a handler of the parent in the child. SIGKILL and SIGSTOP cannot be
    // changed; their errors are ignored.
    for (int s = 1; s < NSIG; ++s) sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    MarkDescriptorsCloseOnExec();
    fexecve(fd, args, environ);
    const int e = errno;
    (void)!write(reportFd, &e, sizeof e);
    // _exit, not exit: the child must not run the parent's exit handlers or write out its copy of
    // the parent's stdio buffers.
    _exit(127);
}

}  // namespace

int CProcessSpawner::Spawn(const std::string& path, const std::vector<std::string>& argv, pid_t* pid)
{
    return SpawnPassing(path, argv, -1, pid);
}

int CProcessSpawner::SpawnPassing(const std::string& path, const std::vector<std::string>& argv, int inherited,
                                  pid_t* pid)
{
    if (path.empty() || argv.empty() || pid == nullptr) return EINVAL;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    CSpawnSetup setup;
    const int prepared = setup.Prepare(inherited);
    if (prepared != 0) return prepared;
    pid_t child = 0;
    // glibc reports a failed exec here and has then reaped that child.
    const int r = posix_spawn(&child, path.c_str(), setup.actions(), setup.attr(), args.data(), environ);
    if (r != 0) return r;
    *pid = child;
    return 0;
}

int CProcessSpawner::SpawnFd(int fd, const std::vector<std::string>& argv, pid_t* pid)
{
    if (fd < 0 || argv.empty() || pid == nullptr) return EINVAL;
    // Built before the fork, because the child may make only async-signal-safe calls and so must
    // not allocate.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // The child writes its exec errno here; a successful exec closes it empty.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return errno;
    const pid_t child = fork();
    if (child < 0) {
        const int e = errno;
        close(report[0]);
        close(report[1]);
        return e;
    }
    if (child == 0) ExecFdInChild(fd, args.data(), report[1]);
    // While the parent held its own write end, the read below would not see end of file after a
    // successful exec.
    close(report[1]);
    int failure = 0;
    ssize_t n;
    do n = read(report[0], &failure, sizeof failure);
    while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n <= 0) {  // closed by the exec (a failed read tells nothing either)
        *pid = child;
        return 0;
    }
    // The child reported a failed exec and is exiting; it is reaped here because the caller gets
    // no pid to wait for.
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    // A complete int is the child's errno, such as ENOENT; a partial or zero report becomes
    // ECHILD, so a failure never returns 0.
    return n == static_cast<ssize_t>(sizeof failure) && failure != 0 ? failure : ECHILD;
}
