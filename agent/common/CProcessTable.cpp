/*
 * Identifies processes by the file they execute, as /proc shows it. CanonicalProgramPath and
 * ExecutableOf bring the wanted program and a process's program to the same form, so that plain
 * string comparison decides. IsProgram does this for one pid and Find for the whole of /proc, both
 * asking IsOwnUid first. A failed read gives an empty string or false and an empty path matches
 * nothing, so a process that ends during the look-up just drops out.
 */
#include "CProcessTable.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char kDeleted[] = " (deleted)";

std::string RealPath(const std::string& path)
{
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) return std::string();
    return resolved;
}

// A pid from a /proc entry name: digits only, positive, fits a pid_t.
bool PidFromName(const char* name, pid_t* pid)
{
    if (*name == '\0') return false;
    long value = 0;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        // Checked after each digit, so value stays far from overflowing a 64-bit long.
        if (value > INT_MAX) return false;
    }
    if (value == 0) return false;
    *pid = static_cast<pid_t>(value);
    return true;
}

}  // namespace

std::string CProcessTable::CanonicalProgramPath(const std::string& path)
{
    if (path.empty()) return std::string();
    std::string real = RealPath(path);
    if (!real.empty()) return real;
    // Gone from its place: the directory still names where it ran from.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return path;
    const std::string dir = slash == 0 ? std::string("/") : RealPath(path.substr(0, slash));
    if (dir.empty()) return path;
    // The part from the slash on keeps its slash, so the root directory must add nothing: a
    // removed "/prog" stays "/prog" rather than becoming "//prog".
    return (dir == "/" ? std::string() : dir) + path.substr(slash);
}

std::string CProcessTable::ExecutableOf(pid_t pid)
{
    if (pid <= 0) return std::string();
    char link[64];
    snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(pid));
    char target[PATH_MAX];
    // readlink writes no terminating null, so the string below is built from the returned length.
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return std::string();
    std::string exe(target, static_cast<size_t>(n));
    const size_t suffix = sizeof kDeleted - 1;
    if (exe.size() > suffix && exe.compare(exe.size() - suffix, suffix, kDeleted) == 0)
        exe.resize(exe.size() - suffix);
    return exe;
}

bool CProcessTable::IsOwnUid(pid_t pid)
{
    if (pid <= 0) return false;
    // The status file, not the owner of /proc/<pid>: a process that changed
    // its credentials is shown as root's there.
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    FILE* f = fopen(path, "re");
    if (f == nullptr) return false;
    char line[256];
    bool ours = false;
    for (int i = 0; i < 64 && fgets(line, sizeof line, f) != nullptr; ++i) {
        unsigned real = 0;
        unsigned effective = 0;
        // The line lists real, effective, saved and filesystem uid in that order; the first two
        // are enough. The blank in the format also matches the tab after "Uid:".
        if (sscanf(line, "Uid: %u %u", &real, &effective) == 2) {
            ours = real == getuid() && effective == geteuid();
            break;
        }
    }
    fclose(f);
    return ours;
}

bool CProcessTable::IsProgram(pid_t pid, const std::string& programPath)
{
    if (pid <= 0 || programPath.empty() || !IsOwnUid(pid)) return false;
    const std::string exe = ExecutableOf(pid);
    return !exe.empty() && exe == CanonicalProgramPath(programPath);
}

std::vector<pid_t> CProcessTable::Find(const std::string& programPath)
{
    std::vector<pid_t> found;
    // Resolved once before the scan, so every process is compared with the same path; IsProgram
    // resolves it on each call.
    const std::string program = CanonicalProgramPath(programPath);
    if (program.empty()) return found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    size_t seen = 0;
    while (const dirent* entry = readdir(proc)) {
        if (++seen > kMaxEntries) break;
        pid_t pid = 0;
        // Entries such as "self" are not numbers and are skipped, so our own process is not found
        // twice.
        if (!PidFromName(entry->d_name, &pid) || !IsOwnUid(pid)) continue;
        const std::string exe = ExecutableOf(pid);
        if (!exe.empty() && exe == program) found.push_back(pid);
    }
    closedir(proc);
    // readdir promises no order, while callers are told the pids ascend.
    std::sort(found.begin(), found.end());
    return found;
}
