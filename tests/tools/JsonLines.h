// A reader of the programs' JSON-lines files for the tests: one object per
// line whose values are numbers, strings or objects of those (one level).
// Strict enough to catch a malformed line: anything else fails the parse.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace jsonlines {

// Numbers stay as text until Num converts them. A key with an object value is found only in
// objects, so Has and Text do not see it.
struct Object {
    std::map<std::string, std::string> values;  // numbers as text, strings unescaped
    std::map<std::string, std::map<std::string, std::string>> objects;

    bool Has(const std::string& k) const { return values.count(k) != 0; }
    std::string Text(const std::string& k) const {
        auto it = values.find(k);
        return it == values.end() ? std::string() : it->second;
    }
    // An absent key reads as empty text and so gives 0; where 0 and absent must differ, ask Has
    // first. Conversion stops at the first non-digit, so "3.5" gives 3.
    long long Num(const std::string& k) const { return std::strtoll(Text(k).c_str(), nullptr, 10); }
};

class Parser {
public:
    explicit Parser(const std::string& s) : s_(s) {}
    bool Parse(Object* out) {
        if (!Members(&out->values, &out->objects, true)) return false;
        // Bytes left after the closing brace, even a space, fail the line.
        return i_ == s_.size();
    }

private:
    bool Eat(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool String(std::string* out) {
        if (!Eat('"')) return false;
        out->clear();
        while (i_ < s_.size() && s_[i_] != '"') {
            char c = s_[i_++];
            if (c == '\\') {
                if (i_ >= s_.size()) return false;
                char e = s_[i_++];
                if (e == 'u') {
                    if (i_ + 4 > s_.size()) return false;
                    *out += char(std::strtol(s_.substr(i_, 4).c_str(), nullptr, 16));
                    i_ += 4;
                } else if (e == '"' || e == '\\' || e == '/') {
                    *out += e;
                } else {
                    return false;
                }
            } else if (static_cast<unsigned char>(c) < 0x20) {
                return false;
            } else {
                *out += c;
            }
        }
        // The loop also ends when the text runs out, and then there is no quote to eat: an
        // unterminated string fails.
        return Eat('"');
    }
    bool Number(std::string* out) {
        size_t start = i_;
        if (i_ < s_.size() && s_[i_] == '-') ++i_;
        while (i_ < s_.size() && ((s_[i_] >= '0' && s_[i_] <= '9') || s_[i_] == '.')) ++i_;
        *out = s_.substr(start, i_ - start);
        // Values such as true, null or [ match no digit, leave the text empty and are refused
        // here.
        return !out->empty() && *out != "-";
    }
    bool Members(std::map<std::string, std::string>* values,
                 std::map<std::string, std::map<std::string, std::string>>* objects, bool top) {
        if (!Eat('{')) return false;
        if (Eat('}')) return true;
        do {
            std::string key, v;
            if (!String(&key) || !Eat(':')) return false;
            if (i_ < s_.size() && s_[i_] == '"') {
                if (!String(&v)) return false;
                (*values)[key] = v;
            } else if (i_ < s_.size() && s_[i_] == '{') {
                // The nested call gets a null objects pointer, so this check must come before it
                // is dereferenced below.
                if (!top) return false;
                if (!Members(&(*objects)[key], nullptr, false)) return false;
            } else {
                if (!Number(&v)) return false;
                (*values)[key] = v;
            }
        } while (Eat(','));
        // After a comma the loop demands another key, so {"a":1,} fails in String.
        return Eat('}');
    }

    // Only a reference: the text must outlive the parser.
    const std::string& s_;
    size_t i_ = 0;
};

// Every line of the file; *bad counts the lines that did not parse.
inline std::vector<Object> ReadFile(const std::string& path, size_t* bad) {
    std::vector<Object> out;
    *bad = 0;
    std::ifstream f(path);
    std::string line;
    // A file that cannot be opened yields no lines: an empty result with *bad at 0. An empty line
    // counts as bad.
    while (std::getline(f, line)) {
        Object o;
        if (Parser(line).Parse(&o))
            out.push_back(std::move(o));
        else
            ++*bad;
    }
    return out;
}

}  // namespace jsonlines
