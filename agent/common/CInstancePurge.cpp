/*
 * Finds the processes of a program, picks some by a predicate and kills them one after another,
 * counting those that remain. Both public purges are KillProgram with a different program and
 * predicate. The wait applies to each process in turn, so the whole call can take waitMs times the
 * number picked.
 */
#include "CInstancePurge.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "CProcessChecks.h"
#include "CProcessTable.h"
#include "CProcessTerminator.h"
#include "CSALog.h"
#include "CSystemLogBridge.h"

namespace {

bool AnyHelper(pid_t)
{
    return true;
}

bool EarlierAgent(pid_t pid)
{
    // Leaves out this process, which runs the same program and is found as well.
    return pid != getpid() && CInstancePurge::StartedBefore(pid, getpid());
}

}  // namespace

int CInstancePurge::KillRTMPInstances(unsigned waitMs)
{
    return KillProgram(CProcessChecks::StreamerProgram(), AnyHelper, "RTMPd", waitMs);
}

int CInstancePurge::KillAllOtherInstances(unsigned waitMs)
{
    return KillProgram(CProcessChecks::AgentProgram(), EarlierAgent, "", waitMs);
}

int CInstancePurge::KillProgram(const std::string& program, bool (*pick)(pid_t), const char* what, unsigned waitMs)
{
    if (program.empty()) return 0;
    int left = 0;
    for (pid_t pid : CProcessTable::Find(program)) {
        if (!pick(pid)) continue;
        CSystemLogBridge::log(__func__, __LINE__, L"kill %s%s%d", what, *what ? " " : "", static_cast<int>(pid));
        const CProcessTerminator::Result r = CProcessTerminator::Terminate(pid, program, SIGKILL, waitMs);
        SA_LOGA(3, "kill %d: %s", static_cast<int>(pid), CProcessTerminator::Describe(r));
        // Only a process that outlasted the wait or could not be dealt with counts as left; other
        // results do not.
        if (r == CProcessTerminator::kTimedOut || r == CProcessTerminator::kError) ++left;
    }
    return left;
}

bool CInstancePurge::StartedBefore(pid_t a, pid_t b)
{
    const unsigned long long ta = StartTicks(a);
    const unsigned long long tb = StartTicks(b);
    // An unreadable start time is 0 and so sorts before every readable one.
    return ta != tb ? ta < tb : a < b;
}

unsigned long long CInstancePurge::StartTicks(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* f = fopen(path, "re");
    if (f == nullptr) return 0;
    char line[1024] = {};
    const size_t n = fread(line, 1, sizeof line - 1, f);
    fclose(f);
    line[n] = '\0';
    // The command name may hold spaces and parentheses: fields count from
    // the last ')'. starttime is field 22, the 20th after it.
    const char* p = strrchr(line, ')');
    if (p == nullptr) return 0;
    ++p;
    // p stands on the space before field 3, and each pass moves it to the space before the next
    // field. After 19 passes it is before field 22; a line that ends early makes p null and the
    // result 0.
    for (int field = 3; field < 22 && p != nullptr; ++field) {
        p = strchr(p + 1, ' ');
    }
    return p != nullptr ? strtoull(p + 1, nullptr, 10) : 0;
}
