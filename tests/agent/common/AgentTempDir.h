// A temporary directory for one test, removed with everything in it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace agenttest {

// Gives a test its own directory under /tmp for the life of one object, with helpers that read and
// write whole files in binary and widen strings for comparison with wide paths.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/ondriva-test-XXXXXX";
        // mkdtemp writes the name it chose over the X's in tmpl, so the copy is taken afterwards.
        // On failure path_ stays empty, and the destructor then removes nothing.
        if (mkdtemp(tmpl) != nullptr) path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code form reports a failed removal through ec rather than by throwing from a
        // destructor.
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

private:
    std::string path_;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Widens char by char without decoding UTF-8, so it suits ASCII text only.
inline std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace agenttest
