// The framework's one log. Lines: "[time] |MARK| (tid)(file::func:line) message".
// g_pLog is set when the library loads and never becomes null: after
// finalize() the log writes nothing.
#pragma once

#include <atomic>
#include <cstdio>
#include <ctime>

#include "MoxExport.h"

class CMoxCritSec;

enum {
    MOX_LOG_NONE = 0,
    MOX_LOG_EOPR = 1,  // errors
    MOX_LOG_WARN = 2,  // warnings
    MOX_LOG_INFO = 3,  // state changes and trace lines
    MOX_LOG_DBGX = 4,  // debugging detail
};

class MOX_API CMoxLog {
public:
    // Source of the current time in seconds (time stamps and the periodic flush).
    using ClockFn = time_t (*)();

    static CMoxLog* Instance();
    virtual ~CMoxLog();

    // Lines above the level are dropped; 0 drops every line.
    void setLevel(int level);
    int getLevel() const { return level_.load(std::memory_order_relaxed); }
    bool isEnabled(int level) const { return level <= getLevel(); }

    // Opens the log file once (created 0600, never through a symbolic link).
    void openFile(const wchar_t* path);
    void flush();
    // Closes the file and drops every later line; the object stays valid.
    void finalize();

    // Wide format: each "%s" takes a wide string. 0, or -1 when the line was
    // dropped (level above the configured one, or a message of 1023 or more
    // characters).
    int logOut(int level, const char* file, const char* func, int line, const wchar_t* fmt, ...);
    // Narrow format; a message longer than 8190 bytes is cut.
    int logOutA(int level, const char* file, const char* func, int line, const char* fmt, ...)
        __attribute__((format(printf, 6, 7)));

    // Tests only: replaces the clock (null restores the system clock) and
    // counts the periodic flush from the new clock's present.
    void setClockForTest(ClockFn now);

    CMoxLog(const CMoxLog&) = delete;
    CMoxLog& operator=(const CMoxLog&) = delete;

private:
    CMoxLog();
    void writeLine(int level, const char* file, const char* func, int line, const char* msg);

    FILE* file_;                     // guarded by lock_
    bool opened_;                    // guarded by lock_
    std::atomic<int> level_;
    std::atomic<bool> finalized_;
    char timeStamp_[24];             // guarded by lock_
    CMoxCritSec* lock_;
    time_t lastFlush_;               // guarded by lock_
    ClockFn now_;                    // guarded by lock_
};

MOX_C_API CMoxLog* g_pLog;

#define MOX_LOG(level, fmt, ...)                                                            \
    do {                                                                                    \
        if (g_pLog->isEnabled(level))                                                       \
            g_pLog->logOut((level), __FILE__, __func__, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)

#define MOX_LOGA(level, fmt, ...)                                                            \
    do {                                                                                     \
        if (g_pLog->isEnabled(level))                                                        \
            g_pLog->logOutA((level), __FILE__, __func__, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)
