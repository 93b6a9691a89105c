/*
 * Tells whether a pid runs the agent or the streaming helper by working out that program's path on
 * each call and leaving the comparison to CProcessTable::IsProgram.
 */
#include "CProcessChecks.h"

#include <unistd.h>

#include "CAgentUtility.h"
#include "CProcessTable.h"

bool CProcessChecks::isProcessExist(pid_t pid, const std::string& programPath)
{
    return CProcessTable::IsProgram(pid, programPath);
}

bool CProcessChecks::isTKRProcessExist(pid_t pid)
{
    return isProcessExist(pid, AgentProgram());
}

bool CProcessChecks::isRTMPProcessExist(pid_t pid)
{
    return isProcessExist(pid, StreamerProgram());
}

std::string CProcessChecks::AgentProgram()
{
    // Reading our own pid through ExecutableOf strips " (deleted)" here too, so both sides of the
    // comparison have the same form.
    return CProcessTable::ExecutableOf(getpid());
}

std::string CProcessChecks::StreamerProgram()
{
    CStdStrW wide;
    CAgentUtility::GetStreamerPath(wide);
    CStdStrA narrow;
    ToUTF8(wide.c_str(), &narrow);
    return CProcessTable::CanonicalProgramPath(narrow.c_str());
}
