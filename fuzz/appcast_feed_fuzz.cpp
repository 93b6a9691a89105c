// The appcast feed reader on arbitrary bytes: it never reads past them, and a
// version it accepts is short printable text without blanks.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "CAppcastFeed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so reading past the input is caught.
    std::vector<char> bytes(data, data + size);
    std::string version = "untouched";
    const int rc = CAppcastFeed::ReadLatestVersion(bytes.data(), bytes.size(), &version);
    if (rc == CAppcastFeed::kOk) {
        if (version.empty() || version.size() > CAppcastFeed::kMaxVersionChars) __builtin_trap();
        for (char c : version)
            if (c <= ' ' || c > '~') __builtin_trap();
    } else if (version != "untouched" || rc < CAppcastFeed::kBadVersion || rc > CAppcastFeed::kOk) {
        __builtin_trap();
    }
    if (size > CAppcastFeed::kMaxFeedBytes && rc != CAppcastFeed::kTooLarge) __builtin_trap();
    return 0;
}
