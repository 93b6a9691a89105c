// Reads a pid file ("tkr.pid", "rtmp.pid"): the first line, at most
// kMaxLine characters, whose leading decimal digits give the pid. Anything
// else on the line is ignored; a line that does not start with a digit, or
// whose number does not fit in an int, gives 0 (no process).
#pragma once

#include <cstddef>
#include <string>

class CPidFile {
public:
    static constexpr size_t kMaxLine = 127;

    // false when the file cannot be opened or has no first line (empty);
    // otherwise true and *pid set (0 for no number).
    static bool Read(const std::string& path, int* pid);
    // The leading decimal digits of text[0..len) as an int, 0 when there are
    // none or the number exceeds INT_MAX.
    static int ParseLeadingDigits(const char* text, size_t len);
};
