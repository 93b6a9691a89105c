#include "CSystemLogBridge.h"

#include <syslog.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cwchar>

#include "CStdStr.h"

namespace {

std::atomic<bool> g_mirror{false};

void OpenOnce()
{
    static const bool opened = [] {
        openlog("ondriva", LOG_PID, LOG_USER);
        return true;
    }();
    (void)opened;
}

}  // namespace

void CSystemLogBridge::setMirrorToStderr(bool on)
{
    g_mirror.store(on, std::memory_order_relaxed);
}

void CSystemLogBridge::log(const char* function, int line, const wchar_t* format, ...)
{
    const int savedErrno = errno;
    wchar_t prefix[kBufferChars] = {};
    wchar_t message[kBufferChars] = {};
    swprintf(prefix, kBufferChars, L"%s:%d:", function != nullptr ? function : "", line);
    va_list args;
    va_start(args, format);
    const int n = format != nullptr ? vswprintf(message, kBufferChars, format, args) : 0;
    va_end(args);
    // A message that the C library cannot format (too long, or a narrow text it
    // cannot convert) is not lost: its format is written instead.
    if (n < 0 && format != nullptr) swprintf(message, kBufferChars, L"(unformatted) %ls", format);

    CStdStrA text;
    CStdStrW whole(prefix);
    whole += message;
    ToUTF8(whole.c_str(), &text);
    OpenOnce();
    syslog(LOG_NOTICE, "%s", text.c_str());
    if (g_mirror.load(std::memory_order_relaxed)) fprintf(stderr, "%s\n", text.c_str());
    errno = savedErrno;
}
