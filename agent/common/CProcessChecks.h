// Whether a pid is a running copy of the agent or of the streaming helper:
// a live process of our uid whose executable is that program (the agent's
// own /proc/self/exe; the helper's CAgentUtility::GetStreamerPath).
#pragma once

#include <sys/types.h>

#include <string>

class CProcessChecks {
public:
    static bool isProcessExist(pid_t pid, const std::string& programPath);
    static bool isTKRProcessExist(pid_t pid);
    static bool isRTMPProcessExist(pid_t pid);

    // The agent's own program (/proc/self/exe, canonical); "" when unreadable.
    static std::string AgentProgram();
    // The streaming helper's program (GetStreamerPath, canonical).
    static std::string StreamerProgram();
};
