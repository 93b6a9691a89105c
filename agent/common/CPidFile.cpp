/*
 * Gets a pid from the first line of a small text file: Read collects that line and
 * ParseLeadingDigits converts its leading digits.
 */
#include "CPidFile.h"

#include <climits>
#include <cstdio>

bool CPidFile::Read(const std::string& path, int* pid)
{
    FILE* f = fopen(path.c_str(), "re");
    if (f == nullptr) return false;
    char line[kMaxLine + 1];
    size_t len = 0;
    int c = 0;
    while (len < kMaxLine && (c = fgetc(f)) != EOF && c != '\n') line[len++] = static_cast<char>(c);
    // A blank first line is still a line: "\n" gives true with pid 0, an empty file false.
    const bool hasLine = len > 0 || c == '\n';
    fclose(f);
    if (!hasLine) return false;
    if (pid != nullptr) *pid = ParseLeadingDigits(line, len);
    return true;
}

int CPidFile::ParseLeadingDigits(const char* text, size_t len)
{
    if (text == nullptr) return 0;
    long long value = 0;
    for (size_t i = 0; i < len && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Tested after each digit, so value cannot overflow however long the number is.
        if (value > INT_MAX) return 0;
    }
    return static_cast<int>(value);
}
