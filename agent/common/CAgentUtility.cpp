#include "CAgentUtility.h"

#include "CAgentDirectories.h"
#include "CSystemLogBridge.h"

void CAgentUtility::GetMyDirectory(CStdStrW& out)
{
    out = CAgentDirectories::Instance().applicationSupportDirectory();
    CSystemLogBridge::log(__func__, __LINE__, L"applicationSupportDirectory: %S", out.c_str());
}

void CAgentUtility::GetLogDir(CStdStrW& out)
{
    GetMyDirectory(out);
    out += L"/log/";
}
