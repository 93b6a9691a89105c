#include "CDirectoryLocator.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

std::string CDirectoryLocator::UserDataHome()
{
    const char* xdg = getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') return xdg;
    std::string home;
    const char* env = getenv("HOME");
    if (env != nullptr && env[0] == '/') {
        home = env;
    } else {
        std::vector<char> buf(16384);
        passwd pw{};
        passwd* found = nullptr;
        if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr)
            home = found->pw_dir;
    }
    return home.empty() ? std::string() : home + "/.local/share";
}

bool CDirectoryLocator::CreateDirectories(const std::string& path, std::string* error)
{
    if (path.empty()) {
        if (error != nullptr) *error = "no path";
        return false;
    }
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        const std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            if (error != nullptr) *error = part + ": " + strerror(errno);
            return false;
        }
    }
    struct stat st{};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (error != nullptr) *error = path + ": not a directory";
        return false;
    }
    return true;
}
