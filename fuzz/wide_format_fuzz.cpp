// The wide-format rewrite on arbitrary text: same length, and the only change
// is 's' -> 'S' right after a '%' (the pairs cannot overlap, so this is every
// "%s" pair). Formats are never run here.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CStdStr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::wstring fmt(size / sizeof(wchar_t), L'\0');
    if (!fmt.empty()) memcpy(fmt.data(), data, fmt.size() * sizeof(wchar_t));
    // Bias towards the interesting characters: values beyond Unicode (most
    // random words) become one of them; real text in the seeds stays as it is.
    static const wchar_t kPick[] = {L'%', L's', L'S', L'l', L'%', L's', L'1', L'x'};
    for (wchar_t& c : fmt)
        if (static_cast<uint32_t>(c) > 0x10FFFF) c = kPick[static_cast<uint32_t>(c) % 8];
    const size_t nul = fmt.find(L'\0');
    if (nul != std::wstring::npos) fmt.resize(nul);

    std::wstring out;
    MoxRewriteWideFormat(fmt.c_str(), out);
    if (out.size() != fmt.size()) abort();
    for (size_t i = 0; i < fmt.size(); ++i) {
        const bool rewritten = fmt[i] == L's' && i > 0 && fmt[i - 1] == L'%';
        if (rewritten) {
            if (out[i] != L'S') abort();
        } else if (out[i] != fmt[i]) {
            abort();
        }
    }
    // Idempotent: a second pass changes nothing.
    std::wstring again;
    MoxRewriteWideFormat(out.c_str(), again);
    if (again != out) abort();
    return 0;
}
