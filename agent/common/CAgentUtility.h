// The agent's paths, pid files and process checks, used by its logs, its
// start-up and the streaming helper's control.
#pragma once

#include "CStdStr.h"

class CAgentUtility {
public:
    // The application data directory (CAgentDirectories::Instance()).
    static void GetMyDirectory(CStdStrW& out);
    // GetMyDirectory followed by "/log/".
    static void GetLogDir(CStdStrW& out);
    // The program's file name (of /proc/self/exe: no GUI application object
    // exists to ask); out unchanged when it cannot be read.
    static void GetMyFileName(CStdStrW& out);
    // The streaming helper's program: resource directory plus the
    // streamer_suffix setting (CAgentDirectories::streamerPath, not normalised).
    static void GetStreamerPath(CStdStrW& out);
    // The HTTP helper's program: the http_helper_path setting, empty by
    // default (no such program ships); out is set to it either way.
    static void GetAgentPath(CStdStrW& out);
    // Version comparison: 0 for any input.
    static int CmpVerInfo(const wchar_t* mine, const wchar_t* theirs, const wchar_t* separator);
    // true when "tkr.pid" in the application data directory names a running
    // copy of the agent's program other than this process. *pid (when not
    // null) gets the number read; unchanged when the file is missing or empty.
    static bool IsTKRRunning(int* pid);
    // true when "rtmp.pid" names a running streaming helper program; *pid as
    // above.
    static bool IsRTMPRunning(int* pid);
};
