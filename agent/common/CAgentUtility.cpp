/*
 * Tells where the agent's files and helper programs are, and whether another copy of the agent or
 * the streaming helper is running. Paths come from CAgentDirectories and CAgentSettings and are
 * handed out as wide strings; the pid files need narrow UTF-8 paths, so PidFilePath converts back.
 * Both running checks read a pid file and then ask CProcessChecks about that pid, since the file
 * alone may outlive its process.
 */
#include "CAgentUtility.h"

#include <unistd.h>

#include "CAgentDirectories.h"
#include "CAgentSettings.h"
#include "CPidFile.h"
#include "CProcessChecks.h"
#include "CProcessTable.h"
#include "CSystemLogBridge.h"

namespace {

CStdStrW WideOfUtf8(const std::string& narrow)
{
    CStdStrA utf8(narrow.c_str());
    CStdStrW wide;
    FromUTF8W(&utf8, &wide);
    return wide;
}

std::string PidFilePath(const char* name)
{
    CStdStrW dir;
    CAgentUtility::GetMyDirectory(dir);
    dir += L"/";
    CStdStrA path;
    ToUTF8(dir.c_str(), &path);
    return std::string(path.c_str()) + name;
}

}  // namespace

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

void CAgentUtility::GetMyFileName(CStdStrW& out)
{
    const std::string exe = CProcessTable::ExecutableOf(getpid());
    if (exe.empty()) return;
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is kept.
    out = WideOfUtf8(exe.substr(exe.rfind('/') + 1));
}

void CAgentUtility::GetStreamerPath(CStdStrW& out)
{
    out = CAgentDirectories::Instance().streamerPath();
}

void CAgentUtility::GetAgentPath(CStdStrW& out)
{
    out = WideOfUtf8(CAgentSettings::Settings().httpHelperPath);
}

int CAgentUtility::CmpVerInfo(const wchar_t*, const wchar_t*, const wchar_t*)
{
    return 0;
}

bool CAgentUtility::IsTKRRunning(int* pid)
{
    int found = 0;
    if (!CPidFile::Read(PidFilePath("tkr.pid"), &found)) return false;
    // A stale file may name a pid that is now our own: that is no other copy.
    const bool running = found != getpid() && CProcessChecks::isTKRProcessExist(found);
    CSystemLogBridge::log(__func__, __LINE__, L"TKR (pid: %d) is %sexist.", found, running ? "" : "not ");
    // Set even when the answer is false, so a filled-in pid is no proof of a running process.
    if (pid != nullptr) *pid = found;
    return running;
}

bool CAgentUtility::IsRTMPRunning(int* pid)
{
    const std::string path = PidFilePath("rtmp.pid");
    CSystemLogBridge::log(__func__, __LINE__, L"RTMPPath: %s", path.c_str());
    int found = 0;
    if (!CPidFile::Read(path, &found)) return false;
    // Unlike the check for the agent's own program, this one does not compare the pid with ours.
    const bool running = CProcessChecks::isRTMPProcessExist(found);
    CSystemLogBridge::log(__func__, __LINE__, L"ZorvRtmp (pid: %d) is %sexist.", found, running ? "" : "not ");
    if (pid != nullptr) *pid = found;
    return running;
}
