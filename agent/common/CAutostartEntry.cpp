/*
 * Turns desktop entry text into fields and back. Exec carries two layers of escaping, and their
 * order matters: Text quotes each argument and then escapes the whole value, while Parse unescapes
 * the value first and then splits it. The argument a$b becomes "a\$b" when quoted and "a\\$b" in
 * the file, and the two reading steps undo that in reverse. A change to one side needs the
 * matching change on the other.
 */
#include "CAutostartEntry.h"

#include <cstring>
#include <vector>

namespace {

// Characters that make an Exec argument need double quotes.
constexpr const char* kReserved = " \t\n\"'\\><~|&;$*?#()`";

// The characters a backslash escapes inside a quoted argument (strchr would
// also find the terminator for a NUL byte).
bool QuotedEscape(char c)
{
    return c == '"' || c == '`' || c == '$' || c == '\\';
}

// A desktop string value: "\s", "\n", "\t", "\r" and "\\" stand for their
// characters; any other backslash stays as it is.
std::string UnescapeValue(const std::string& value)
{
    // Each pair is consumed in one pass, so an escaped backslash followed by n gives a backslash
    // and an n, not a newline. A backslash at the very end has no partner and is kept.
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        switch (next) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default:
            out += '\\';
            out += next;
        }
    }
    return out;
}

std::string EscapeValue(const std::string& value)
{
    std::string out;
    for (char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// The arguments of an unescaped Exec value; false when a quote is not
// closed. "%%" is a literal "%".
bool SplitArguments(const std::string& exec, std::vector<std::string>* out)
{
    out->clear();
    for (size_t i = 0;;) {
        i = exec.find_first_not_of(" \t", i);
        if (i == std::string::npos) return true;
        // Only a quote at the start of an argument opens quoting; a later one in an unquoted
        // argument is an ordinary character. A closing quote ends the argument at once, so "a"b
        // gives the two arguments a and b.
        const bool quoted = exec[i] == '"';
        if (quoted) ++i;
        bool closed = !quoted;
        std::string argument;
        for (; i < exec.size(); ++i) {
            const char c = exec[i];
            if (quoted && c == '"') {
                closed = true;
                ++i;
                break;
            }
            if (!quoted && (c == ' ' || c == '\t')) break;
            if (quoted && c == '\\' && i + 1 < exec.size() && QuotedEscape(exec[i + 1])) {
                argument += exec[++i];
            } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
                argument += '%';
                ++i;
            } else {
                // A lone % lands here too, so a field code such as %u stays as plain text.
                argument += c;
            }
        }
        if (!closed) return false;
        out->push_back(std::move(argument));
    }
}

}  // namespace

MoxResult CAutostartEntry::Parse(const char* data, size_t size, CAutostartEntry* out)
{
    // Input that is too long returns before out is reset, but an unclosed quote returns later,
    // when out may already hold Name and Type.
    if (size > kMaxBytes || (data == nullptr && size != 0)) return mox::kErrBadLength;
    *out = CAutostartEntry();
    // The flags, not the emptiness of a field, mark a key as seen, so an empty first Name still
    // wins over a later one.
    bool inMain = false, haveName = false, haveType = false, haveExec = false;
    size_t at = 0;
    while (at < size) {
        const char* end = static_cast<const char*>(memchr(data + at, '\n', size - at));
        const size_t lineEnd = end != nullptr ? static_cast<size_t>(end - data) : size;
        std::string line(data + at, lineEnd - at);
        at = lineEnd + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // Any other group header switches reading off until the main one comes again.
            inMain = line == "[Desktop Entry]";
            continue;
        }
        const size_t eq = line.find('=');
        if (!inMain || eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        const size_t valueAt = line.find_first_not_of(" \t", eq + 1);
        const std::string value = UnescapeValue(valueAt == std::string::npos ? std::string() : line.substr(valueAt));
        if (key == "Name" && !haveName) {
            out->name = value;
            haveName = true;
        } else if (key == "Type" && !haveType) {
            out->type = value;
            haveType = true;
        } else if (key == "Exec" && !haveExec) {
            std::vector<std::string> all;
            if (!SplitArguments(value, &all)) return mox::kErrBadLength;
            if (!all.empty()) {
                out->program = all.front();
                out->arguments.assign(all.begin() + 1, all.end());
            }
            haveExec = true;
        }
    }
    return mox::kOk;
}

std::string CAutostartEntry::QuoteArgument(const std::string& argument)
{
    std::string body;
    for (char c : argument) {
        if (c == '%') {
            body += "%%";
            continue;
        }
        if (QuotedEscape(c)) body += '\\';
        body += c;
    }
    // The argument is tested, not the body: every character that gets a backslash is also in
    // kReserved, so such an escape never stands outside quotes. The argument 50% becomes 50%%
    // without quotes, and an empty one becomes "" so that it is not lost when read back.
    const bool needsQuotes = argument.empty() || argument.find_first_of(kReserved) != std::string::npos;
    if (!needsQuotes) return body;
    return "\"" + body + "\"";
}

std::string CAutostartEntry::Text() const
{
    std::string exec = QuoteArgument(program);
    for (const std::string& argument : arguments) exec += " " + QuoteArgument(argument);
    return "[Desktop Entry]\nType=" + EscapeValue(type) + "\nName=" + EscapeValue(name) +
           "\nExec=" + EscapeValue(exec) + "\n";
}
