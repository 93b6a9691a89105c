/*
 * Parses the reply into a cJSON tree and hands its data elements to the callback while walking the
 * members once. The tree is freed when the walk returns, so a callback must copy whatever it wants
 * to keep.
 */
#include "core/services/CServiceReplyJson.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <memory>

#include "CMoxLog.h"
#include "core/services/CJsonMembers.h"

namespace service_reply {

bool WalkData(const char* text, const std::function<void(const cJSON* element)>& onData)
{
    if (text == nullptr) {
        MOX_LOGA(MOX_LOG_EOPR, "invalid param");
        return false;
    }
    const std::unique_ptr<cJSON, void (*)(cJSON*)> root(cJSON_Parse(text), cJSON_Delete);
    if (root == nullptr) {
        MOX_LOGA(MOX_LOG_EOPR, "invalid json");
        return false;
    }
    // A top-level array is refused here too, as is "{}".
    if (!cJSON_IsObject(root.get()) || root->child == nullptr) {
        MOX_LOGA(MOX_LOG_EOPR, "no child");
        return false;
    }
    for (const cJSON* m = root->child; m != nullptr; m = m->next) {
        const char* name = m->string != nullptr ? m->string : "";
        if (std::strcmp(name, "status") == 0) {
            MOX_LOGA(MOX_LOG_INFO, "%s=%d", name, getJSONValueInt(m));
        } else if (std::strcmp(name, "data") == 0) {
            if (cJSON_IsArray(m)) {
                // An empty array calls nothing, and the result is still true.
                for (const cJSON* e = m->child; e != nullptr; e = e->next) onData(e);
            } else if (cJSON_IsObject(m)) {
                onData(m);
            } else {
                // The mask drops cJSON's flag bits above the low byte, leaving the plain type
                // number.
                MOX_LOGA(MOX_LOG_EOPR, "unknown type(%s,%d,%s)", name, m->type & 0xFF,
                         cJSON_IsString(m) && m->valuestring != nullptr ? m->valuestring : "");
                // Leaves the member loop, not the function: the result stays true.
                break;
            }
        }
    }
    return true;
}

}  // namespace service_reply
