// The agent's trace channel to the system log (syslog, ident "ondriva"),
// mirrored to stderr on request. Its wide format follows the C library:
// "%s" takes a narrow text, "%S" (or "%ls") a wide one. Callable from any
// thread; buffers live on the caller's stack.
#pragma once

class CSystemLogBridge {
public:
    static constexpr int kBufferChars = 2048;

    // Writes "function:line:" followed by the message as one entry.
    static void log(const char* function, int line, const wchar_t* format, ...);
    static void setMirrorToStderr(bool on);
};
