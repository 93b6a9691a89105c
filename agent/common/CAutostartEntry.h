// One XDG autostart entry (a .desktop file): its Name, Type and the program
// and arguments of its Exec line. Parse reads the text of a file bounded by
// kMaxBytes; only the "[Desktop Entry]" group counts and the first of each
// key wins. Exec is unescaped as a desktop string, then split into arguments
// unquoted by the Desktop Entry rules. Text writes the entry back in the same
// rules, so a program path or an argument with spaces, quotes, "%", "$" or
// backslashes round-trips.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "MoxResult.h"

class CAutostartEntry {
public:
    static constexpr size_t kMaxBytes = 64 * 1024;

    std::string name;
    std::string type;
    std::string program;  // the first argument of Exec; empty when none
    std::vector<std::string> arguments;  // the ones after it

    // 0; mox::kErrBadLength when the text is longer than kMaxBytes or an
    // Exec's quoting is not closed.
    static MoxResult Parse(const char* data, size_t size, CAutostartEntry* out);
    // The file's text: the group, Type, Name and Exec with the program and
    // its arguments.
    std::string Text() const;

    // An argument of an Exec line, quoted where the rules ask for it.
    static std::string QuoteArgument(const std::string& argument);
};
