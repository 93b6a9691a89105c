/*
 * Works out the agent's directories and the streamer's path on first request and keeps them as
 * wide strings. The three getters share one pattern: take lock_, return the slot if it is filled,
 * otherwise build a narrow path and let cache() convert, check and store it. A path that could not
 * be created or found is still cached and returned, so it is not retried.
 */
#include "CAgentDirectories.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "CDirectoryLocator.h"
#include "CStdStr.h"
#include "CSystemLogBridge.h"

namespace {

std::wstring Wide(const std::string& narrow)
{
    CStdStrA utf8(narrow.c_str());
    CStdStrW wide;
    FromUTF8W(&utf8, &wide);
    return wide.c_str();
}

}  // namespace

CAgentDirectories& CAgentDirectories::Instance()
{
    // The object is not deleted, so pointers returned earlier stay usable during static
    // destruction at exit.
    static CAgentDirectories* const instance = new CAgentDirectories(CAgentSettings::Settings());
    return *instance;
}

// Call with lock_ held. The returned pointer leads into slot, so slot must be a member that does
// not change afterwards.
const wchar_t* CAgentDirectories::cache(std::wstring& slot, const std::string& narrow, const wchar_t* what)
{
    slot = Wide(narrow);
    if (!fileExistsAtPath(slot.c_str()))
        CSystemLogBridge::log(__func__, __LINE__, L"%S not found: %S", what, slot.c_str());
    return slot.c_str();
}

const wchar_t* CAgentDirectories::applicationSupportDirectory()
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!appSupport_.empty()) return appSupport_.c_str();
    const std::string base = CDirectoryLocator::UserDataHome();
    const std::string path = base.empty() ? std::string("Ondriva") : base + "/Ondriva";
    std::string error;
    if (!CDirectoryLocator::CreateDirectories(path, &error))
        CSystemLogBridge::log(__func__, __LINE__, L"Unable to find or create application support directory:\n%s",
                              error.c_str());
    return cache(appSupport_, path, L"Application support directory");
}

std::string CAgentDirectories::lookUpResourceDirectory() const
{
    if (!settings_.resourceDir.empty()) return settings_.resourceDir;
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return std::string();
    // readlink adds no terminator, so n has to bound the copy.
    const std::string program(exe, static_cast<size_t>(n));
    const size_t slash = program.rfind('/');
    // "/usr/bin/agent" gives "/usr/bin"; a program directly under the root gives "/".
    return slash == std::string::npos || slash == 0 ? std::string("/") : program.substr(0, slash);
}

const wchar_t* CAgentDirectories::resourceDirectory()
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!resource_.empty()) return resource_.c_str();
    return cache(resource_, lookUpResourceDirectory(), L"Resource directory");
}

const wchar_t* CAgentDirectories::streamerPath()
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!streamer_.empty()) return streamer_.c_str();
    // Calls the lookup rather than resourceDirectory(), which would take the non-recursive lock_
    // again and deadlock.
    return cache(streamer_, lookUpResourceDirectory() + settings_.streamerSuffix, L"Streamer file");
}

bool CAgentDirectories::fileExistsAtPath(const wchar_t* path)
{
    if (path == nullptr) return false;
    CStdStrA narrow;
    ToUTF8(path, &narrow);
    struct stat st{};
    return stat(narrow.c_str(), &st) == 0;
}
