/*
 * Creates, closes and ages out the files in the agent's log directory. openLogFile builds a name
 * from the local time and the pid, then sets the level and opens the file through g_saLog. As that
 * object keeps a file that is already open, a rotation must call closeLogFile first.
 * deleteOldLogFile adds the directory and the present time and leaves the work to
 * deleteOldLogFilesIn.
 */
#include "CSALogFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "CAgentParam.h"
#include "CAgentUtility.h"
#include "CSALog.h"
#include "CSystemLogBridge.h"

namespace {

std::string LogDirectory()
{
    CStdStrW wide;
    CAgentUtility::GetLogDir(wide);
    CStdStrA narrow;
    ToUTF8(wide.c_str(), &narrow);
    // The directory usually exists, so the result is ignored; missing parent directories are not
    // created.
    mkdir(narrow.c_str(), 0777);
    return narrow.c_str();
}

bool EndsWith(const char* name, const char* suffix)
{
    const size_t n = strlen(name), s = strlen(suffix);
    return n >= s && memcmp(name + n - s, suffix, s) == 0;
}

}  // namespace

void openLogFile()
{
    const std::string dir = LogDirectory();
    const int level = CAgentParam::Instance()->loglevel;
    if (level <= 0) return;
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char name[64];
    snprintf(name, sizeof name, "zorvTKR_%04d%02d%02d_%02d%02d%02d_%d.log", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(getpid()));
    CStdStrA narrowPath((dir + name).c_str());
    CStdStrW path;
    FromUTF8W(&narrowPath, &path);
    g_saLog->setLevel(level);
    g_saLog->openFile(path.c_str());
    CSystemLogBridge::log(__func__, __LINE__, L"Log file: %S", path.c_str());
    g_saLog->setInstantFlush(true);
}

void closeLogFile()
{
    g_saLog->closeFile();
}

void deleteOldLogFile(int days)
{
    if (days < 0) return;
    deleteOldLogFilesIn(LogDirectory(), days, time(nullptr));
}

void deleteOldLogFilesIn(const std::string& dir, int days, time_t now)
{
    if (days < 0) return;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    const int dirFd = dirfd(d);
    while (dirent* e = readdir(d)) {
        const char* name = e->d_name;
        if (strchr(name, '.') == nullptr || EndsWith(name, ".xml") || EndsWith(name, ".dmp")) continue;
        struct stat st{};
        // "." and ".." contain a dot and get this far; the directory test drops them. A link is
        // judged by its own age, not its target's.
        if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
        // Both divisions round down: a file 47 h 59 min old has 2879 minutes, which is 1 day, so
        // days = 2 keeps it for one more minute.
        const long long ageDays = (static_cast<long long>(now - st.st_mtime) / 60) / 1440;
        if (ageDays >= days) unlinkat(dirFd, name, 0);
    }
    closedir(d);
}
