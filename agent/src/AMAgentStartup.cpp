#include "AMAgentStartup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "AMNotificationBack.h"
#include "AMOndriva.h"
#include "AMSysParam.h"
#include "AMWebServer.h"
#include "CAgentParam.h"
#include "CAgentUtility.h"
#include "CInstancePurge.h"
#include "CSALog.h"
#include "CSALogFiles.h"
#include "CStartupLock.h"
#include "CSystemLogBridge.h"
#include "CWebRtcServiceLink.h"
#include "MiniWeb.h"

std::mutex& AMAgentStartup::LifeLock()
{
    static std::mutex lock;
    return lock;
}

namespace {

// The first line of a small file; "" when unreadable.
std::string ReadSmallFile(const std::string& path)
{
    char text[32] = {};
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
}

std::vector<std::string>& StoredCommandLine()
{
    static std::vector<std::string> args;
    return args;
}

std::string Utf8(const std::wstring& text)
{
    CStdStrA narrow;
    ToUTF8(text.c_str(), &narrow);
    return std::string(narrow.c_str(), narrow.size());
}

}  // namespace

const std::vector<std::string>& AMAgentStartup::CommandLine()
{
    return StoredCommandLine();
}

std::string AMAgentStartup::DataFilePath(const char* name)
{
    CStdStrW dir;
    CAgentUtility::GetMyDirectory(dir);
    CStdStrA path;
    ToUTF8(dir.c_str(), &path);
    return std::string(path.c_str()) + "/" + name;
}

bool AMAgentStartup::WriteOwnPid(const std::string& path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    char line[32];
    const int n = snprintf(line, sizeof line, "%d\n", static_cast<int>(getpid()));
    const bool ok = write(fd, line, static_cast<size_t>(n)) == n;
    return close(fd) == 0 && ok;
}

bool AMAgentStartup::Run(const std::vector<std::wstring>& args)
{
    std::lock_guard<std::mutex> life(LifeLock());
    // The command line is read first so that the claim below already logs
    // under it; it changes nothing outside this process.
    ParseCommandLine(args);
    if (!ClaimInstance()) return false;

    deleteOldLogFile(AMSysParam::Instance()->Get(TKR_LOG_LIMIT_DAY));
    openLogFile();
    AMSysParam::Instance()->Update();
    if (AMSysParam::Instance()->Get(TKR_UPDATE_MODE) != 0) {
        if (AMOndriva* controller = AMOndriva::Instance()) (void)controller->Update();
    }
    // Before the control server's thread hands the link the page's offers:
    // the service shows and hides the agent's icon through the icon notices.
    CWebRtcServiceLink::Shared().SetIconHook([](bool show) {
        if (show)
            AMNotificationBack::sharedInstance().postSetIcon();
        else
            AMNotificationBack::sharedInstance().postRemoveIcon();
    });
    if (AMWebServer* server = AMWebServer::Instance()) {
        if (server->Start() == 0) serverPort_ = miniweb_BoundPort(kBoundPortWaitMs);
    }
    SA_LOGA(3, "local server port=%u", static_cast<unsigned>(serverPort_));
    return true;
}

void AMAgentStartup::ParseCommandLine(const std::vector<std::wstring>& args)
{
    CAgentParam* param = CAgentParam::Instance();
    StoredCommandLine().clear();
    for (const std::wstring& arg : args) {
        StoredCommandLine().push_back(Utf8(arg));
        param->ParseParam(arg.c_str(), true);
        if (arg == kDisableUpdate) autoUpdateChecks_ = false;
    }
}

bool AMAgentStartup::ClaimInstance()
{
    CStartupLock lock;
    const int rc = lock.Acquire(DataFilePath("startup.lock"), kLockWaitMs);
    if (rc != 0) {
        CSystemLogBridge::log(__func__, __LINE__, L"error[%d]:start-up lock", rc);
        return false;
    }
    // Earlier copies of this program end first: their agent lock goes with them.
    CInstancePurge::KillAllOtherInstances();
    if (!HoldAgentLock()) return false;
    CInstancePurge::KillRTMPInstances();
    // After the purge only an agent that would not end can still be named.
    if (CAgentUtility::IsTKRRunning(nullptr)) return false;
    const std::string pidFile = DataFilePath("tkr.pid");
    if (!WriteOwnPid(pidFile))
        CSystemLogBridge::log(__func__, __LINE__, L"error[%d]:write %s", errno, pidFile.c_str());
    return true;
}

bool AMAgentStartup::HoldAgentLock()
{
    // Held until the process ends, whichever program this is: one agent per
    // user and data directory, where the executable's path tells apart only
    // copies of one program.
    static CStartupLock agentLock;
    const std::string path = DataFilePath(kAgentLockName);
    const int rc = agentLock.Acquire(path, kAgentLockWaitMs);
    if (rc == 0) {
        // For the message of the agent that finds the lock taken.
        (void)WriteOwnPid(path);
        return true;
    }
    const int holder = atoi(ReadSmallFile(path).c_str());
    const std::string dir = DataFilePath("");
    CSystemLogBridge::log(__func__, __LINE__, L"error[%d]:agent lock %s held by pid %d", rc, path.c_str(), holder);
    fprintf(stderr, "%s: another agent (pid %d) runs for the data directory %s; this one ends\n",
            program_invocation_short_name, holder, dir.substr(0, dir.size() - 1).c_str());
    fflush(stderr);
    return false;
}
