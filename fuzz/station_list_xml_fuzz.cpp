// The ZVP station lists (XML, restore and migrate forms) fed arbitrary bytes,
// decoded from UTF-8 as the job decodes a reply.
#include <cstddef>
#include <cstdint>
#include <string>

#include "CStdStr.h"
#include "core/channel/CRestoreInfoParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CStdStrA narrow(std::string(reinterpret_cast<const char*>(data), size).c_str());
    CStdStrW wide;
    if (FromUTF8W(&narrow, &wide) != 0) return 0;
    _RESTORE_CHANNEL_INFO e;
    if (restore_info::ParseStationXml(wide.c_str(), L"channels", L"channel", "chInfo", e) == 0 && e.port == 0)
        __builtin_trap();
    (void)restore_info::ParseStationXml(wide.c_str(), L"infos", L"info", "migInfo", e);
    return 0;
}
