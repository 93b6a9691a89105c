// The agent's local log: one process-wide object writing
// "[time](tid)(file::function:line) message" lines into the file opened last.
// g_saLog is set before main runs and is never null. Any thread may log; each
// line is formatted and written under the recursive lock, so lines never
// interleave, and openFile/closeFile/setLevel take the same lock.
//
// Two forms: logOut takes a wide format in which a plain "%s" is a wide text
// (the message must fit in 1023 wide characters or the line is dropped);
// logOutA a narrow format, cut to 1022 bytes. A line is written when its level
// is not above the log's level (initially 0: nothing is written).
#pragma once

#include <cstdio>
#include <ctime>

class CMoxCritSec;

class CSALog {
public:
    static constexpr int kMessageChars = 1024;

    static CSALog* Instance();
    virtual ~CSALog();

    void setLevel(int level);
    void setInstantFlush(bool on);
    // Opens path unless a file is open (created 0600, truncated, never through
    // a symbolic link); marks the log opened either way.
    void openFile(const wchar_t* path);
    void closeFile();
    void flush();

    int logOut(int level, const char* file, const char* function, int line, const wchar_t* format, ...);
    int logOutA(int level, const char* file, const char* function, int line, const char* format, ...)
        __attribute__((format(printf, 6, 7)));

    CSALog(const CSALog&) = delete;
    CSALog& operator=(const CSALog&) = delete;

private:
    CSALog();
    int levelNow();
    void writeLine(const char* file, const char* function, int line, const char* message);

    FILE* file_;          // guarded by lock_
    int opened_;          // guarded by lock_
    int level_;           // guarded by lock_
    char timeStamp_[24];  // guarded by lock_
    CMoxCritSec* lock_;
    bool instantFlush_;   // guarded by lock_
    time_t lastFlush_;    // guarded by lock_
};

extern CSALog* g_saLog;

#define SA_LOG(level, fmt, ...) g_saLog->logOut((level), __FILE__, __func__, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define SA_LOGA(level, fmt, ...) g_saLog->logOutA((level), __FILE__, __func__, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)
