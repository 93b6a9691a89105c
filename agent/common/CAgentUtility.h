// The agent's directory helpers used by its logs and the streaming helper's
// control.
#pragma once

#include "CStdStr.h"

class CAgentUtility {
public:
    // The application data directory (CAgentDirectories::Instance()).
    static void GetMyDirectory(CStdStrW& out);
    // GetMyDirectory followed by "/log/".
    static void GetLogDir(CStdStrW& out);
};
