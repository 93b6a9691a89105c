// The machine-wide port table as any process on the machine may have written
// it, and gateway port texts: the claim must drop whatever is not a valid live
// claim and hand out only a free block base.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "CLocalPortMap.h"
#include "CMappedPortInfo.h"
#include "CPortBlockTable.h"

// Checked in every build type.
#define FUZZ_CHECK(x) \
    do {                \
        if (!(x))       \
            __builtin_trap(); \
    } while (0)

namespace {

constexpr uint32_t kSelf = 4242;

bool FakeAlive(uint32_t pid)
{
    return pid % 3 != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<unsigned char> mem(CPortBlockTable::kTableBytes, 0);
    size_t tableBytes = size < mem.size() ? size : mem.size();
    if (tableBytes > 0)
        std::memcpy(mem.data(), data, tableBytes);

    // The rest: gateway port texts, one a line, forwarded to another machine.
    std::vector<CMappedPortInfo> mapped;
    CStdStr<wchar_t> text;
    for (size_t i = tableBytes; i <= size && mapped.size() < 64; ++i) {
        if (i == size || data[i] == '\n') {
            CMappedPortInfo m;
            m.extPort = text;
            m.intClient = L"10.0.0.9";
            unsigned short port = 0;
            if (CMappedPortInfo::ParsePort(text, &port))
                FUZZ_CHECK(m.HasExtPort(port));
            mapped.push_back(m);
            text.clear();
        } else {
            text += static_cast<wchar_t>(data[i]);
        }
    }

    CPortBlockTable table(mem.data(), mem.size(), FakeAlive);
    bool ownBefore = false;
    for (int i = 0; i < CPortBlockTable::kEntryCount; ++i) {
        CPortBlockTable::Entry e = table.Read(i);
        ownBefore = ownBefore || (e.pid == kSelf && CPortBlockTable::IsBlockBase(e.port));
    }
    uint16_t base = table.Claim(kSelf, [&](uint16_t b) {
        for (int i = 0; i < CPortBlockTable::kBlockPorts; ++i) {
            if (CLocalPortMap::isMemberOf(static_cast<unsigned short>(b + i), mapped, L"10.0.0.2"))
                return false;
        }
        return true;
    });
    FUZZ_CHECK(base == 0 || CPortBlockTable::IsBlockBase(base));

    for (int i = 0; i < CPortBlockTable::kEntryCount; ++i) {
        CPortBlockTable::Entry e = table.Read(i);
        if (e.pid == 0 && e.port == 0)
            continue;
        // Only valid claims are left, and a claimed block is nobody else's.
        FUZZ_CHECK(CPortBlockTable::IsBlockBase(e.port));
        FUZZ_CHECK(e.pid != 0 && e.pid <= 0x7FFFFFFFu);
        if (!ownBefore && base != 0 && e.pid != kSelf && FakeAlive(e.pid))
            FUZZ_CHECK(e.port != base);
    }
    table.Set(kSelf, base);
    table.Remove(kSelf);
    for (int i = 0; i < CPortBlockTable::kEntryCount; ++i)
        FUZZ_CHECK(table.Read(i).pid != kSelf);
    return 0;
}
