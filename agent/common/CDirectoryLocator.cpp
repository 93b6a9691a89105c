/*
 * Works out the user's base directories from the environment or the password database and creates
 * directory trees. UserDataHome and UserConfigHome both go through XdgHome, which asks UserHome
 * only when its own variable gives no absolute path, so an empty result means that neither source
 * had an answer.
 */
#include "CDirectoryLocator.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// $HOME when absolute, else the password database's home; empty when none.
std::string UserHome()
{
    const char* env = getenv("HOME");
    if (env != nullptr && env[0] == '/') return env;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    // getpwuid_r can return 0 and still leave found null when the uid has no entry, so both are
    // checked. The strings of pw lie in buf, and the return copies pw_dir before buf goes.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && found->pw_dir != nullptr)
        return found->pw_dir;
    return std::string();
}

std::string XdgHome(const char* variable, const char* belowHome)
{
    const char* xdg = getenv(variable);
    if (xdg != nullptr && xdg[0] == '/') return xdg;
    const std::string home = UserHome();
    return home.empty() ? std::string() : home + belowHome;
}

}  // namespace

std::string CDirectoryLocator::UserDataHome()
{
    return XdgHome("XDG_DATA_HOME", "/.local/share");
}

std::string CDirectoryLocator::UserConfigHome()
{
    return XdgHome("XDG_CONFIG_HOME", "/.config");
}

bool CDirectoryLocator::CreateDirectories(const std::string& path, std::string* error)
{
    if (path.empty()) {
        if (error != nullptr) *error = "no path";
        return false;
    }
    // Starts at 1 to skip the root slash and cuts at each later one: "/a/b" makes "/a", then
    // "/a/b".
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        const std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            if (error != nullptr) *error = part + ": " + strerror(errno);
            return false;
        }
    }
    // EEXIST above also covers a plain file of that name, so only this test proves a directory.
    struct stat st{};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (error != nullptr) *error = path + ": not a directory";
        return false;
    }
    return true;
}
