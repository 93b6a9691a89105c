#include "CMoxLog.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <string>
#include <unistd.h>

#include "CMoxCritSec.h"
#include "CStdStr.h"

CMoxLog* g_pLog = nullptr;

namespace {

const char* const LOG_MARK[] = {"", "EOPR", "WARN", "INFO", "DBGX"};
constexpr int kMaxLevel = MOX_LOG_DBGX;

constexpr size_t kWideChars = 1024;    // message buffer of logOut
constexpr size_t kNarrowBytes = 8192;  // message buffer of logOutA
constexpr time_t kFlushPeriodSec = 1000;

// Callers test errno after failed calls and log in between: a log call must
// leave it as it found it.
class ErrnoKeeper {
public:
    ErrnoKeeper() : saved_(errno) {}
    ~ErrnoKeeper() { errno = saved_; }
    ErrnoKeeper(const ErrnoKeeper&) = delete;
    ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

private:
    int saved_;
};

time_t systemNow()
{
    return time(nullptr);
}

const char* baseName(const char* path)
{
    if (path == nullptr)
        return "";
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// The library sets g_pLog as it loads, before the initialisers of other files
// can log.
__attribute__((constructor(101))) void installLog()
{
    g_pLog = CMoxLog::Instance();
}

}  // namespace

CMoxLog::CMoxLog()
    : file_(nullptr),
      opened_(false),
      level_(MOX_LOG_NONE),
      finalized_(false),
      timeStamp_{},
      lock_(new CMoxCritSec()),
      lastFlush_(0),
      now_(&systemNow)
{
    lastFlush_ = now_();
}

CMoxLog::~CMoxLog()
{
    if (file_ != nullptr) {
        fclose(file_);
        file_ = nullptr;
    }
    delete lock_;
    lock_ = nullptr;
}

CMoxLog* CMoxLog::Instance()
{
    // Never deleted: every subsystem calls through g_pLog without testing it.
    static CMoxLog* const instance = new CMoxLog();
    return instance;
}

void CMoxLog::setLevel(int level)
{
    if (finalized_.load(std::memory_order_acquire))
        return;
    level_.store(level, std::memory_order_relaxed);
}

void CMoxLog::openFile(const wchar_t* path)
{
    ErrnoKeeper keepErrno;
    CMoxAutoLock hold(*lock_);
    if (opened_ || finalized_.load(std::memory_order_relaxed))
        return;
    opened_ = true;
    if (path == nullptr || *path == L'\0')
        return;
    CStdStr<char> narrowPath;
    ToUTF8(path, &narrowPath);
    // 0600: the log may show addresses and ids of the user's sessions. No
    // symbolic link is followed, so nobody can point the log at another file.
    int fd = open(narrowPath.c_str(), O_CREAT | O_TRUNC | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    FILE* f = fdopen(fd, "w+");
    if (f == nullptr) {
        close(fd);
        return;
    }
    file_ = f;
}

void CMoxLog::flush()
{
    ErrnoKeeper keepErrno;
    CMoxAutoLock hold(*lock_);
    if (file_ != nullptr)
        fflush(file_);
}

void CMoxLog::finalize()
{
    ErrnoKeeper keepErrno;
    CMoxAutoLock hold(*lock_);
    finalized_.store(true, std::memory_order_release);
    level_.store(MOX_LOG_NONE, std::memory_order_relaxed);
    opened_ = true;
    if (file_ != nullptr) {
        fclose(file_);
        file_ = nullptr;
    }
}

void CMoxLog::setClockForTest(ClockFn now)
{
    CMoxAutoLock hold(*lock_);
    now_ = now != nullptr ? now : &systemNow;
    lastFlush_ = now_();
}

int CMoxLog::logOut(int level, const char* file, const char* func, int line, const wchar_t* fmt, ...)
{
    if (level > level_.load(std::memory_order_relaxed) || level < MOX_LOG_EOPR || level > kMaxLevel)
        return -1;
    ErrnoKeeper keepErrno;

    // A plain "%s" in a wide format takes a wide string.
    std::wstring wideFmt;
    MoxRewriteWideFormat(fmt, wideFmt);

    wchar_t msg[kWideChars] = {};
    va_list args;
    va_start(args, fmt);
    int n = vswprintf(msg, kWideChars - 1, wideFmt.c_str(), args);
    va_end(args);
    // An over-long message is dropped whole rather than cut.
    if (n < 0)
        return -1;

    CStdStr<char> utf8;
    ToUTF8(msg, &utf8);
    writeLine(level, file, func, line, utf8.c_str());
    return 0;
}

int CMoxLog::logOutA(int level, const char* file, const char* func, int line, const char* fmt, ...)
{
    if (level > level_.load(std::memory_order_relaxed) || level < MOX_LOG_EOPR || level > kMaxLevel)
        return -1;
    ErrnoKeeper keepErrno;

    char msg[kNarrowBytes] = {};
    if (fmt != nullptr) {
        va_list args;
        va_start(args, fmt);
        // A longer message is cut after kNarrowBytes - 2 bytes.
        vsnprintf(msg, kNarrowBytes - 1, fmt, args);
        va_end(args);
    }
    writeLine(level, file, func, line, msg);
    return 0;
}

void CMoxLog::writeLine(int level, const char* file, const char* func, int line, const char* msg)
{
    const int tid = static_cast<int>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pthread_self())));
    const char* fileName = baseName(file);
    if (func == nullptr)
        func = "";

    CMoxAutoLock hold(*lock_);
    const time_t now = now_();
    tm local{};
    localtime_r(&now, &local);
    // The fields are taken modulo their width so that the text always fits.
    snprintf(timeStamp_, sizeof timeStamp_, "%04u/%02u/%02u %02u:%02u:%02u",
             static_cast<unsigned>(local.tm_year + 1900) % 10000u, static_cast<unsigned>(local.tm_mon + 1) % 100u,
             static_cast<unsigned>(local.tm_mday) % 100u, static_cast<unsigned>(local.tm_hour) % 100u,
             static_cast<unsigned>(local.tm_min) % 100u, static_cast<unsigned>(local.tm_sec) % 100u);
    if (now - lastFlush_ >= kFlushPeriodSec) {
        flush();
        lastFlush_ = now;
    }
    if (file_ == nullptr)
        return;

    // One write per line under the lock keeps lines of different threads whole.
    char head[128];
    int headLen = snprintf(head, sizeof head, "[%s] |%s| (%d)(", timeStamp_, LOG_MARK[level], tid);
    if (headLen < 0)
        return;
    char tail[32];
    int tailLen = snprintf(tail, sizeof tail, ":%d) ", line);
    if (tailLen < 0)
        return;
    std::string text;
    const size_t msgLen = strlen(msg);
    text.reserve(static_cast<size_t>(headLen) + strlen(fileName) + strlen(func) + static_cast<size_t>(tailLen) +
                 msgLen + 3);
    text.append(head, static_cast<size_t>(headLen));
    text.append(fileName);
    text.append("::");
    text.append(func);
    text.append(tail, static_cast<size_t>(tailLen));
    text.append(msg, msgLen);
    text.push_back('\n');
    fwrite(text.data(), 1, text.size(), file_);
    // Errors must reach the file even when the process dies right after.
    if (level == MOX_LOG_EOPR)
        fflush(file_);
}
