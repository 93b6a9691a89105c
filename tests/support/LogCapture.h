// Sends the process's log to a file of its own (opened once, removed at exit)
// and returns what was written since a capture began.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "CMoxLog.h"

namespace testlog {

class LogCapture {
public:
    explicit LogCapture(int level = MOX_LOG_DBGX)
    {
        static const std::string path = OpenOnce();
        path_ = path;
        g_pLog->setLevel(level);
        g_pLog->flush();
        start_ = Contents().size();
    }
    std::string Added()
    {
        g_pLog->flush();
        const std::string all = Contents();
        return all.size() > start_ ? all.substr(start_) : std::string();
    }

private:
    static std::string OpenOnce()
    {
        const char* dir = std::getenv("TMPDIR");
        static std::string p;
        p = std::string(dir && *dir ? dir : "/tmp") + "/zqrx_test_" + std::to_string(getpid()) + ".log";
        std::wstring wide(p.begin(), p.end());
        g_pLog->openFile(wide.c_str());
        std::atexit([] { std::remove(p.c_str()); });
        return p;
    }
    std::string Contents() const
    {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string path_;
    size_t start_ = 0;
};

}  // namespace testlog
