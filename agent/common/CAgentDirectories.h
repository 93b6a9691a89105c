// Where the agent keeps its data and finds its programs: the application
// data directory ($XDG_DATA_HOME/Ondriva, created on first use), the resource
// directory (beside the running program, or the resource_dir setting) and the
// streaming helper's program (resource directory plus the streamer_suffix
// setting, not normalised). Each path is looked up once under the lock and
// then cached for the life of the object; the returned pointers stay valid as
// long as it. A missing path is logged; telling the user is the GUI shell's.
#pragma once

#include <mutex>
#include <string>

#include "CAgentSettings.h"

class CAgentDirectories {
public:
    explicit CAgentDirectories(const CAgentSettings& settings) : settings_(settings) {}

    static CAgentDirectories& Instance();

    const wchar_t* applicationSupportDirectory();
    const wchar_t* resourceDirectory();
    const wchar_t* streamerPath();

    // true when a file or directory exists at path.
    static bool fileExistsAtPath(const wchar_t* path);

    CAgentDirectories(const CAgentDirectories&) = delete;
    CAgentDirectories& operator=(const CAgentDirectories&) = delete;

private:
    std::string lookUpResourceDirectory() const;
    const wchar_t* cache(std::wstring& slot, const std::string& narrow, const wchar_t* what);

    const CAgentSettings& settings_;
    std::mutex lock_;
    std::wstring appSupport_;  // guarded by lock_; fixed once set
    std::wstring resource_;    // guarded by lock_; fixed once set
    std::wstring streamer_;    // guarded by lock_; fixed once set
};
