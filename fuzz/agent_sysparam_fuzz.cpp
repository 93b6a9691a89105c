// The agent's parameter document on arbitrary bytes: the decoder (XOR layer,
// then zlib under the inflation cap) and the document parser behind it, and
// the parser alone on the bytes as text. A refused document changes nothing.
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "AMSysParam.h"
#include "CAgentSettings.h"
#include "CEncode.h"
#include "CSALog.h"
#include "CStdStr.h"

namespace {

void ParseChecked(CStdStrA bytes)
{
    CStdStrW text;
    FromUTF8W(&bytes, &text);
    AMSysParam::Values values = AMSysParam::Defaults();
    for (auto& v : values) v = 0x5A5A5A5A;
    const AMSysParam::Values before = values;
    const int rc = AMSysParam::ParseInto(text.c_str(), values);
    if (rc != 0 && rc != -1) __builtin_trap();
    if (rc != 0 && values != before) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const uint32_t cap = [] {
        g_saLog->setLevel(0);
        CAgentSettings::Settings().maxInflateBytes = 256 * 1024;
        return CAgentSettings::Settings().maxInflateBytes;
    }();
    if (size > INT_MAX) return 0;
    std::vector<unsigned char> in(data, data + size);
    unsigned char* out = nullptr;
    int length = -1;
    const int rc = CEncode::DecodeEx(in.data(), static_cast<int>(size), &out, &length);
    if (size != 0 && memcmp(in.data(), data, size) != 0) __builtin_trap();
    if (rc == 0) {
        if (out == nullptr || length < 0 || static_cast<uint32_t>(length) > cap) __builtin_trap();
        ParseChecked(CStdStrA(reinterpret_cast<const char*>(out), static_cast<size_t>(length)));
        CEncode::Free(out);
    } else if (rc != -1 || out != nullptr) {
        __builtin_trap();
    }
    ParseChecked(CStdStrA(reinterpret_cast<const char*>(data), size));
    return 0;
}
