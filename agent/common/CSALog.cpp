/*
 * Formats log lines and appends them to one file shared by the whole process. logOut and logOutA
 * drop lines above the current level, format the rest into a stack buffer and hand UTF-8 text to
 * writeLine, which adds time, thread and place. The file, the level and the flush settings are
 * shared state behind lock_. Level and file are set separately, and a line is stored only when the
 * level admits it and a file is open.
 */
#include "CSALog.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>

#include "CMoxCritSec.h"
#include "CStdStr.h"

// Initialised with a constant, so no initialiser runs later and overwrites what InstallSALog
// stores before main.
CSALog* g_saLog = nullptr;

namespace {

constexpr time_t kFlushPeriodSec = 1000;

// Before main, so that every thread finds the log ready.
__attribute__((constructor)) void InstallSALog()
{
    g_saLog = CSALog::Instance();
}

// A log file may show the user's sessions: only the user reads it, and a link
// planted in its place is refused rather than followed.
FILE* CreatePrivateFile(const wchar_t* path)
{
    CStdStrA utf8;
    ToUTF8(path, &utf8);
    const int fd = open(utf8.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE* stream = fdopen(fd, "w+");
    // Once fdopen succeeds the stream owns fd and fclose closes it; after a failure fd is still
    // ours to close.
    if (stream == nullptr) close(fd);
    return stream;
}

}  // namespace

CSALog::CSALog()
    : file_(nullptr),
      opened_(0),
      level_(0),
      timeStamp_{},
      lock_(new CMoxCritSec()),
      instantFlush_(false),
      lastFlush_(time(nullptr))
{
}

CSALog::~CSALog()
{
    if (file_ != nullptr) fclose(file_);
    delete lock_;
}

CSALog* CSALog::Instance()
{
    // Allocated and never deleted, so code that runs during process exit can still log.
    static CSALog* const instance = new CSALog();
    return instance;
}

void CSALog::setLevel(int level)
{
    CMoxAutoLock hold(*lock_);
    level_ = level;
}

int CSALog::levelNow()
{
    CMoxAutoLock hold(*lock_);
    return level_;
}

void CSALog::setInstantFlush(bool on)
{
    CMoxAutoLock hold(*lock_);
    instantFlush_ = on;
}

void CSALog::openFile(const wchar_t* path)
{
    CMoxAutoLock hold(*lock_);
    // An open file is kept and the new path ignored, so switching files needs closeFile first.
    if (file_ == nullptr && path != nullptr && *path != L'\0') file_ = CreatePrivateFile(path);
    opened_ = 1;
}

void CSALog::closeFile()
{
    CMoxAutoLock hold(*lock_);
    if (opened_ != 0 && file_ != nullptr) {
        fclose(file_);
        file_ = nullptr;
    }
    opened_ = 0;
}

void CSALog::flush()
{
    CMoxAutoLock hold(*lock_);
    if (file_ != nullptr) fflush(file_);
}

int CSALog::logOut(int level, const char* file, const char* function, int line, const wchar_t* format, ...)
{
    // levelNow releases the lock before it is taken again below, so a level changed in between
    // applies from the next line on.
    if (level > levelNow()) return -1;
    CMoxAutoLock hold(*lock_);
    std::wstring wideFormat;
    // In standard wide formats a plain "%s" means narrow text; the rewritten format gives it the
    // wide meaning callers rely on.
    MoxRewriteWideFormat(format, wideFormat);
    wchar_t message[kMessageChars] = {};
    va_list args;
    va_start(args, format);
    const int n = vswprintf(message, kMessageChars - 1, wideFormat.c_str(), args);
    va_end(args);
    // vswprintf returns a negative value for a message that does not fit, instead of cutting it as
    // vsnprintf does.
    if (n < 0) return -1;
    CStdStrA utf8;
    ToUTF8(message, &utf8);
    writeLine(file, function, line, utf8.c_str());
    return 0;
}

int CSALog::logOutA(int level, const char* file, const char* function, int line, const char* format, ...)
{
    if (level > levelNow()) return -1;
    CMoxAutoLock hold(*lock_);
    // A longer message is cut to kMessageChars - 2 bytes.
    char message[kMessageChars] = {};
    va_list args;
    va_start(args, format);
    // With a null format the zeroed buffer stays empty and the line is written without a message.
    if (format != nullptr) vsnprintf(message, kMessageChars - 1, format, args);
    va_end(args);
    writeLine(file, function, line, message);
    return 0;
}

void CSALog::writeLine(const char* file, const char* function, int line, const char* message)
{
    const char* slash = file != nullptr ? strrchr(file, '/') : nullptr;
    const char* fileName = slash != nullptr ? slash + 1 : (file != nullptr ? file : "");
    // The pthread handle cut to an int: a label to tell threads apart, not the kernel's thread id,
    // and possibly negative.
    const int tid = static_cast<int>(reinterpret_cast<uintptr_t>(pthread_self()));

    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    if (strftime(timeStamp_, sizeof timeStamp_, "%Y/%m/%d %H:%M:%S", &local) == 0) timeStamp_[0] = '\0';
    // This flushes what earlier lines left in the buffer; the current line is written afterwards
    // and stays buffered unless instantFlush_ is on.
    if (now - lastFlush_ >= kFlushPeriodSec) {
        if (file_ != nullptr) fflush(file_);
        lastFlush_ = now;
    }
    if (file_ == nullptr) return;
    fprintf(file_, "[%s](%d)(%s::%s:%d) %s\n", timeStamp_, tid, fileName, function != nullptr ? function : "", line,
            message);
    if (instantFlush_) fflush(file_);
}
