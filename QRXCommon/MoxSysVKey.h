// Key of a machine-wide System V object: its name read as a decimal number.
#pragma once

#include <sys/ipc.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

// False for a missing name, text that is not a whole decimal number, a value
// outside the key range, and 0: that is IPC_PRIVATE, which would give every
// caller an object of its own instead of the shared one.
inline bool MoxSysVKeyFromName(const char* name, key_t* key)
{
    if (name == nullptr || *name == '\0')
        return false;
    errno = 0;
    char* end = nullptr;
    long value = strtol(name, &end, 10);
    if (errno != 0 || end == name || *end != '\0')
        return false;
    if (value == 0 || value < INT_MIN || value > INT_MAX)
        return false;
    *key = static_cast<key_t>(value);
    return true;
}
