#include "CProcessSpawner.h"

#include <spawn.h>

#include <cerrno>
#include <csignal>

extern char** environ;

namespace {

// Owns the attribute objects of one spawn.
class CSpawnSetup {
public:
    CSpawnSetup() { ok_ = posix_spawnattr_init(&attr_) == 0 && posix_spawn_file_actions_init(&actions_) == 0; }
    ~CSpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    // Empty mask, default dispositions, nothing beyond stdio.
    int Prepare()
    {
        if (!ok_) return ENOMEM;
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        int r = posix_spawnattr_setsigmask(&attr_, &none);
        if (r == 0) r = posix_spawnattr_setsigdefault(&attr_, &all);
        if (r == 0) r = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        if (r == 0) r = posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
        return r;
    }
    posix_spawnattr_t* attr() { return &attr_; }
    posix_spawn_file_actions_t* actions() { return &actions_; }

    CSpawnSetup(const CSpawnSetup&) = delete;
    CSpawnSetup& operator=(const CSpawnSetup&) = delete;

private:
    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
    bool ok_ = false;
};

}  // namespace

int CProcessSpawner::Spawn(const std::string& path, const std::vector<std::string>& argv, pid_t* pid)
{
    if (path.empty() || argv.empty() || pid == nullptr) return EINVAL;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    CSpawnSetup setup;
    const int prepared = setup.Prepare();
    if (prepared != 0) return prepared;
    pid_t child = 0;
    // glibc reports a failed exec here and has then reaped that child.
    const int r = posix_spawn(&child, path.c_str(), setup.actions(), setup.attr(), args.data(), environ);
    if (r != 0) return r;
    *pid = child;
    return 0;
}
