// The agent's version document on arbitrary bytes: the decoder (XOR layer,
// then zlib or gzip under the inflation cap) and the version reader behind
// it, and the reader alone on the bytes as text.
#include <cstdint>
#include <string>

#include "AMUpdateL.h"
#include "CAgentSettings.h"
#include "CSALog.h"
#include "CStdStr.h"
#include "CUpdateInfoDecoder.h"

namespace {

constexpr uint32_t kInflateCap = 256 * 1024;

void ReadChecked(AMUpdateL& updater, const std::string& bytes)
{
    CStdStrA utf8(bytes.c_str(), bytes.size());
    CStdStrW text;
    FromUTF8W(&utf8, &text);
    CStdStrW major, minor, file, mode;
    updater.GetXMLVersionInfo(text, &major, &minor, &file, &mode);
    updater.GetXMLVersionInfo(text, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_saLog->setLevel(0);
    CAgentSettings::Settings().maxInflateBytes = kInflateCap;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static AMUpdateL updater{AMUpdateL::Options()};
    std::string text = "untouched";
    const int rc = CUpdateInfoDecoder::Decode(data, size, &text);
    if (rc == CUpdateInfoDecoder::kOk) {
        if (text.size() > kInflateCap) __builtin_trap();
        ReadChecked(updater, text);
    } else if (text != "untouched") {
        __builtin_trap();
    }
    ReadChecked(updater, std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
