/*
 * Converts sub-profile replies, either JSON or delimited wide text, into profile records. One
 * field table drives both readers, pairing each key with the record member it fills. The JSON path
 * builds fresh zeroed records in a vector and then copies as many as fit, whereas the text path
 * writes straight into the caller's array.
 */
#include "core/services/CProfileInfoReply.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "CMoxLog.h"
#include "core/services/CJsonMembers.h"
#include "core/services/CServiceReplyJson.h"
#include "core/services/CServiceText.h"

namespace {

// The fields by their key, in matching order (the ZVP text's order).
struct Field {
    const char* json;
    const wchar_t* text;
    int32_t _PROFILE_INFO::*member;
};

// A row added here is picked up by both readers; LogProfile lists its members separately.
constexpr Field kFields[] = {
    {"id", L"id=", &_PROFILE_INFO::id},
    {"width", L"width=", &_PROFILE_INFO::width},
    {"height", L"height=", &_PROFILE_INFO::height},
    {"fps", L"fps=", &_PROFILE_INFO::fps},
    {"videokbps", L"videokbps=", &_PROFILE_INFO::videokbps},
    {"smode", L"smode=", &_PROFILE_INFO::smode},
    {"freq", L"freq=", &_PROFILE_INFO::freq},
    {"audiokbps", L"audiokbps=", &_PROFILE_INFO::audiokbps},
};

void LogProfile(const _PROFILE_INFO& p)
{
    MOX_LOGA(MOX_LOG_INFO, "[%d]width=%d,height=%d,fps=%d,vkbps=%d,smode=%d,freq=%d,akbps=%d", p.id, p.width,
             p.height, p.fps, p.videokbps, p.smode, p.freq, p.audiokbps);
}

_PROFILE_INFO FromObject(const cJSON* element)
{
    _PROFILE_INFO p{};
    if (!cJSON_IsObject(element)) return p;
    for (const cJSON* m = element->child; m != nullptr; m = m->next) {
        if (m->string == nullptr) continue;
        for (const Field& f : kFields) {
            if (std::strcmp(m->string, f.json) == 0) {
                // A key that occurs twice keeps its last value. A member of the wrong type is
                // logged by the reader and stored as 0.
                p.*f.member = getJSONValueInt(m);
                break;
            }
        }
    }
    return p;
}

}  // namespace

void parseProfileInfo(const char* json, std::vector<_PROFILE_INFO>& profiles)
{
    (void)service_reply::WalkData(json, [&profiles](const cJSON* element) {
        // Appends without clearing, so records already in the vector stay in front.
        profiles.push_back(FromObject(element));
        LogProfile(profiles.back());
    });
}

namespace profile_info {

int ReadJson(const char* json, _PROFILE_INFO* out, int max)
{
    std::vector<_PROFILE_INFO> profiles;
    parseProfileInfo(json, profiles);
    // A negative max is raised to 0 first, because as size_t it would become huge and lift the
    // limit. Five records with max 3 copy three, though all five are parsed and logged.
    const size_t n = std::min(profiles.size(), static_cast<size_t>(std::max(max, 0)));
    std::copy_n(profiles.begin(), n, out);
    return static_cast<int>(n);
}

int ReadText(const wchar_t* text, _PROFILE_INFO* out, int max)
{
    std::wstring_view records = text != nullptr ? std::wstring_view(text) : std::wstring_view();
    int written = 0;
    // A max of zero or less writes nothing. With max 4, "id=1&width=640;id=2" fills two records
    // and returns 2; the second keeps the caller's width.
    while (written < max) {
        std::wstring_view fields = service_text::NextToken(records, L';');
        if (fields.empty()) break;
        _PROFILE_INFO& p = out[written++];
        // An empty field ends the record, so fields after it are not read.
        for (std::wstring_view field = service_text::NextToken(fields, L'&'); !field.empty();
             field = service_text::NextToken(fields, L'&')) {
            for (const Field& f : kFields) {
                std::wstring_view value;
                if (service_text::ValueOf(field, f.text, value)) {
                    p.*f.member = service_text::Int(value);
                    break;
                }
            }
        }
        LogProfile(p);
    }
    return written;
}

}  // namespace profile_info
