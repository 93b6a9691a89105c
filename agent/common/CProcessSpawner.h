// Starts a program as a child process with posix_spawn. The argument vector
// is passed exactly as given (argv[0] may differ from the path); the child
// inherits the environment, gets an empty signal mask and default signal
// dispositions, and no descriptor beyond stdin, stdout and stderr. An exec
// that fails is reported to the caller (and its child is already reaped), so
// a missing or unusable program is an error here, not a child that ends.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class CProcessSpawner {
public:
    // 0 and *pid set to the child, or an errno value (ENOENT, EACCES, ...,
    // EINVAL for an empty path or argument vector); *pid is then untouched.
    // The caller owns the child: register it with a CChildReaper (or wait for
    // it) so that it does not stay a zombie.
    static int Spawn(const std::string& path, const std::vector<std::string>& argv, pid_t* pid);
    // As Spawn, but runs the program open at fd (fexecve): the file that was
    // checked through fd is the one that runs, whatever its path now names.
    // fd should be close-on-exec; it stays open in the caller.
    static int SpawnFd(int fd, const std::vector<std::string>& argv, pid_t* pid);
    // As Spawn, and the child gets inherited (which stays close-on-exec here)
    // as its descriptor kPassedDescriptor: the one descriptor it shares with
    // the caller beyond stdio.
    static constexpr int kPassedDescriptor = 3;
    static int SpawnPassing(const std::string& path, const std::vector<std::string>& argv, int inherited,
                            pid_t* pid);
};
