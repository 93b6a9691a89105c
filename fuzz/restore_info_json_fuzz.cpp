// The restore and migrate replies (JSON) fed arbitrary bytes: both readers,
// and the member readers over every member of the parsed document.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/channel/CRestoreInfoParser.h"

namespace {

void Walk(const cJSON* item)
{
    for (; item != nullptr; item = item->next) {
        (void)getJSONValueInt(item);
        (void)getJSONValueInt64(item);
        (void)getJSONValueString(item);
        Walk(item->child);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<_RESTORE_CHANNEL_INFO> restore;
    (void)parseChannelInfo(text.c_str(), restore);
    std::vector<_MIGRATE_SVR_INFO> migrate;
    (void)parseMigrateInfo(text.c_str(), migrate);
    for (const auto& e : restore)
        if (e.port == 0) __builtin_trap();  // never a port outside 1..65535
    if (cJSON* doc = restore_info::ParseJSONKeepingNumbers(text.c_str())) {
        Walk(doc);
        cJSON_Delete(doc);
    }
    return 0;
}
