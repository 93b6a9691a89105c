// The autostart entry reader on arbitrary file texts: no read past the given
// length, a text over the bound is refused, and an entry that was read
// writes a text that reads back to the same program and arguments.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "CAutostartEntry.h"

namespace {

void check(bool ok)
{
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Exactly size bytes on the heap, so that the sanitizer sees any byte beyond.
    std::unique_ptr<char[]> text(new char[size == 0 ? 1 : size]);
    if (size != 0) memcpy(text.get(), data, size);
    CAutostartEntry entry;
    const MoxResult rc = CAutostartEntry::Parse(text.get(), size, &entry);
    if (size > CAutostartEntry::kMaxBytes) check(rc == mox::kErrBadLength);
    if (rc != 0) return 0;
    // Names and types holding a line feed or a leading blank cannot round-trip
    // as key values; the program and its arguments always must.
    CAutostartEntry again;
    const std::string written = entry.Text();
    check(CAutostartEntry::Parse(written.data(), written.size(), &again) == 0);
    check(again.program == entry.program);
    check(again.arguments == entry.arguments);
    return 0;
}
