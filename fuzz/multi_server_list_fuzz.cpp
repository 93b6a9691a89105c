// The "|" server lists a caller gives a multi-source broadcast: the input is
// split at its first NUL into the IPv4 and the IPv6 list. Both lists come out
// of one length, never longer than the bound, never empty; every entry is a
// piece of its list without a separator (or the fallback, or padding); every
// sub-channel's pick lies inside the lists.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/channel/CMultiSourceRules.h"

// Checked in every build type.
#define FUZZ_CHECK(x)         \
    do {                      \
        if (!(x))             \
            __builtin_trap(); \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const size_t nul = in.find('\0');
    const std::string_view v4 = in.substr(0, nul);
    const std::string_view v6 = nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);
    const std::string fallback = "redir.example";
    const multisource::ServerLists s = multisource::SplitServerLists(v4, v6, fallback);
    const size_t n = s.Count();
    FUZZ_CHECK(n >= 1 && n <= multisource::kMaxServers);
    FUZZ_CHECK(s.ipv6.size() == n);
    bool anyV4 = false;
    for (const std::string& e : s.ipv4) {
        FUZZ_CHECK(e.find('|') == std::string::npos);
        FUZZ_CHECK(e.empty() || e == fallback || v4.find(e) != std::string_view::npos);
        anyV4 = anyV4 || !e.empty();
    }
    FUZZ_CHECK(anyV4);
    FUZZ_CHECK(!s.ipv4.front().empty());
    for (const std::string& e : s.ipv6) {
        FUZZ_CHECK(e.find('|') == std::string::npos);
        FUZZ_CHECK(e.empty() || v6.find(e) != std::string_view::npos);
    }
    for (size_t k = 0; k < 2 * n + 3; ++k) {
        const multisource::ServerPick p = multisource::PickServer(k, n);
        FUZZ_CHECK(p.ipv4 < n && p.ipv6 < n);
        FUZZ_CHECK(p.ipv6 == (p.ipv4 + 1) % n);
    }
    return 0;
}
