// The processes of this user that run a given program, read from /proc.
// A process is matched by its executable (/proc/<pid>/exe, a trailing
// " (deleted)" stripped) against the canonical path of the program, never by
// its name, and only when it belongs to our own uid: a name or a pid alone
// can belong to anybody.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class CProcessTable {
public:
    // Upper bound of the pids Find returns (and of the /proc entries it reads).
    static constexpr size_t kMaxEntries = 65536;

    // The program's canonical path: realpath of the path, or, for a program
    // that no longer exists (replaced or removed while running), the
    // canonical directory plus the file name; "" for an empty path.
    static std::string CanonicalProgramPath(const std::string& path);
    // The executable of pid with " (deleted)" stripped; "" when it cannot be
    // read (no such process, a zombie, another user's process).
    static std::string ExecutableOf(pid_t pid);
    // true when the process's real and effective uids are ours.
    static bool IsOwnUid(pid_t pid);
    // true when pid > 0 is a live process of our uid whose executable is the
    // program (any path that canonicalises to the same file name).
    static bool IsProgram(pid_t pid, const std::string& programPath);
    // The pids of our uid running the program, ascending.
    static std::vector<pid_t> Find(const std::string& programPath);
};
