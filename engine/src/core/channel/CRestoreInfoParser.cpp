/*
 * Turns station replies into entry records, by two separate routes. JSON text goes through
 * ParseJSONKeepingNumbers, which attaches the source digits to the number nodes, then
 * ParseStations walks the members of the root and ReadEntry appends one record per station. XML
 * text goes through ParseStationXml, which stops at the first complete item and fills a single
 * record. Both routes send ports through PortOrDefault. The JSON tree belongs to ParseStations,
 * which has to delete it on each way out once parsing has succeeded.
 */
#include "core/channel/CRestoreInfoParser.h"

#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>

#include "CStdStr.h"
#include "QRXXML.h"
#include "core/wire/MsgLog.h"

// The two macros differ in the source name they log. __func__ expands where the macro is used, so
// a line logged in ReadEntry carries that name, and __VA_OPT__ drops the comma when there are no
// arguments.
#define JSON_LOG(level, fmt, ...) MSG_LOGA(level, "CQRXChannelList", __func__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define XML_LOG(level, fmt, ...) MSG_LOGA(level, "CZVPChannelList", __func__, fmt __VA_OPT__(, ) __VA_ARGS__)

namespace restore_info {

namespace {

// The number tokens of text[0, end) in document order (JSON strings skipped).
std::vector<std::string> NumberTokens(const char* text, const char* end)
{
    std::vector<std::string> tokens;
    for (const char* p = text; p < end;) {
        if (*p == '"') {
            // A backslash takes the next character with it, so the escaped quote in "a\"1" does
            // not end the string and the 1 is not taken for a number.
            for (++p; p < end && *p != '"'; ++p)
                if (*p == '\\' && p + 1 < end) ++p;
            ++p;
        } else if (*p == '-' || (*p >= '0' && *p <= '9')) {
            // A token runs on over signs, dots and exponents, so -12.5e3 is one token and not
            // three.
            const char* start = p;
            while (p < end && (std::strchr("0123456789+-.eE", *p) != nullptr && *p != '\0')) ++p;
            tokens.emplace_back(start, p);
        } else {
            ++p;
        }
    }
    return tokens;
}

// Pre-order walk: the order in which the parser met the numbers.
void CollectNumbers(cJSON* item, std::vector<cJSON*>& out)
{
    for (; item != nullptr; item = item->next) {
        if (cJSON_IsNumber(item)) out.push_back(item);
        CollectNumbers(item->child, out);
    }
}

std::string Narrow(const CStdStrW& w)
{
    CStdStrA out;
    (void)ToUTF8(w.c_str(), &out);
    return std::string(out.c_str());
}

}  // namespace

// The range is tested on the 64-bit value before the cast; 65536 cast first would become 0, while
// here it gives 3300.
uint16_t PortOrDefault(int64_t v) { return v >= 1 && v <= 65535 ? static_cast<uint16_t>(v) : kDefaultPort; }

cJSON* ParseJSONKeepingNumbers(const char* text)
{
    if (text == nullptr) return nullptr;
    const char* end = nullptr;
    // The last argument lets text follow the JSON value. end marks where the value stopped, and
    // the token scan stops there too, so digits in trailing text don't upset the count.
    cJSON* root = cJSON_ParseWithOpts(text, &end, 0);
    if (root == nullptr || end == nullptr) return root;
    std::vector<cJSON*> numbers;
    CollectNumbers(root, numbers);
    // Tokens and nodes are paired by position alone, which works because both are gathered in
    // document order. A double holds integers exactly only up to 2^53: the id 9007199254740993
    // would turn into 9007199254740992, so its digits are kept as text.
    std::vector<std::string> tokens = NumberTokens(text, end);
    // Only when both sides agree; otherwise the values stay doubles.
    if (tokens.size() != numbers.size()) return root;
    for (size_t i = 0; i < numbers.size(); ++i) {
        // cJSON_Delete frees a number's valuestring like a string's.
        char* copy = static_cast<char*>(std::malloc(tokens[i].size() + 1));
        // Without memory this one number keeps just its double; the others still get their text.
        if (copy == nullptr) continue;
        std::memcpy(copy, tokens[i].c_str(), tokens[i].size() + 1);
        numbers[i]->valuestring = copy;
    }
    return root;
}

MoxResult ParseStationXml(const wchar_t* text, const wchar_t* listName, const wchar_t* itemName, const char* what,
                          _RESTORE_CHANNEL_INFO& entry)
{
    if (text == nullptr) {
        XML_LOG(MOX_LOG_EOPR, "error:parsing");
        return kErrStationList;
    }
    QRXXML::_tagXMLNode root;
    QRXXML::_tagParseInfo pi;
    if (root.Load(text, &pi) == nullptr || pi.error_occur) {
        XML_LOG(MOX_LOG_EOPR, "error:parsing");
        return kErrStationList;
    }
    if (std::wcscmp(root.name.c_str(), L"result") != 0) {
        XML_LOG(MOX_LOG_EOPR, "error:no result");
        return kErrStationList;
    }
    // The code is logged and has no influence on the result.
    if (const QRXXML::_tagXMLNode* code = root.GetChild(L"code"))
        XML_LOG(MOX_LOG_INFO, "code=%d", SaturatingInt(Narrow(code->value).c_str()));
    const QRXXML::_tagXMLNode* list = root.GetChild(listName);
    if (list == nullptr) {
        XML_LOG(MOX_LOG_EOPR, std::wcscmp(listName, L"channels") == 0 ? "error:no channels" : "error:no infos");
        return kErrStationList;
    }
    // An item that lacks one of the four children is skipped with a log line, and the search goes
    // on with the next item.
    for (const QRXXML::_tagXMLNode* item : list->GetChilds(itemName)) {
        const QRXXML::_tagXMLNode* ip = item->GetChild(L"ip");
        const QRXXML::_tagXMLNode* ipv6 = item->GetChild(L"ipv6");
        const QRXXML::_tagXMLNode* port = item->GetChild(L"port");
        const QRXXML::_tagXMLNode* prgmid = item->GetChild(L"prgmid");
        if (ip == nullptr) {
            XML_LOG(MOX_LOG_EOPR, "error:no svr ip");
            continue;
        }
        if (ipv6 == nullptr) {
            XML_LOG(MOX_LOG_EOPR, "error:no svr ipv6");
            continue;
        }
        if (port == nullptr) {
            XML_LOG(MOX_LOG_EOPR, "error:no svr port");
            continue;
        }
        if (prgmid == nullptr) {
            XML_LOG(MOX_LOG_EOPR, "error:no prgmid");
            continue;
        }
        // The entry is first written here, so a failed call leaves the caller's record as it was.
        // The reset also clears old values from the fields this reply does not fill: pprgmid and
        // rprgmid go back to -1 and uniqid to empty.
        entry = _RESTORE_CHANNEL_INFO{};
        entry.stationip = Narrow(ip->value);
        entry.stationipv6 = Narrow(ipv6->value);
        // Reading the port as 64 bits keeps a large number out of range instead of wrapping it
        // into range: 70000 ends as 3300.
        entry.port = PortOrDefault(SaturatingInt64(Narrow(port->value).c_str()));
        entry.prgmid = SaturatingInt64(Narrow(prgmid->value).c_str());
        XML_LOG(MOX_LOG_INFO, "%s=%lld@[%s(%s)]:%d", what, static_cast<long long>(entry.prgmid),
                entry.stationip.c_str(), entry.stationipv6.c_str(), entry.port);
        return mox::kOk;
    }
    XML_LOG(MOX_LOG_EOPR, "error:no valid station");
    return kErrStationList;
}

}  // namespace restore_info

namespace {

// Gives strcmp an empty string for a member without a name.
const char* NameOf(const cJSON* item) { return item != nullptr && item->string != nullptr ? item->string : ""; }

// Works for both entry types, as they share their fields. Members with other names are ignored,
// and when a name occurs twice the later value wins. The entry is appended even if no known member
// was found, with its defaults left in place.
template <class Entry>
void ReadEntry(const cJSON* object, std::vector<Entry>& entries)
{
    Entry e;
    for (const cJSON* m = object->child; m != nullptr; m = m->next) {
        const char* name = m->string;
        if (name == nullptr) continue;
        if (std::strcmp(name, "prgmid") == 0) {
            e.prgmid = getJSONValueInt64(m);
        } else if (std::strcmp(name, "pprgmid") == 0) {
            e.pprgmid = getJSONValueInt64(m);
        } else if (std::strcmp(name, "rprgmid") == 0) {
            e.rprgmid = getJSONValueInt64(m);
        } else if (std::strcmp(name, "port") == 0) {
            e.port = restore_info::PortOrDefault(getJSONValueInt(m));
        } else if (std::strcmp(name, "uniqid") == 0) {
            e.uniqid = getJSONValueString(m);
        } else if (std::strcmp(name, "stationip") == 0) {
            e.stationip = getJSONValueString(m);
        } else if (std::strcmp(name, "stationipv6") == 0) {
            e.stationipv6 = getJSONValueString(m);
        }
    }
    JSON_LOG(MOX_LOG_INFO, "[%s(%lld/%lld/%lld)]@[%s(%s)]:%d", e.uniqid.c_str(), static_cast<long long>(e.prgmid),
             static_cast<long long>(e.pprgmid), static_cast<long long>(e.rprgmid), e.stationip.c_str(),
             e.stationipv6.c_str(), e.port);
    entries.push_back(std::move(e));
}

// Existing entries are kept and new ones go behind them. The members may come in either order,
// since a bad status is only remembered and does not stop the walk: a reply with status 404 and a
// data array returns 404 and still delivers its stations.
template <class Entry>
MoxResult ParseStations(const char* text, std::vector<Entry>& entries, bool statusIsResult)
{
    if (text == nullptr) {
        JSON_LOG(MOX_LOG_EOPR, "invalid param");
        return restore_info::kUnusable;
    }
    cJSON* root = restore_info::ParseJSONKeepingNumbers(text);
    if (root == nullptr) {
        JSON_LOG(MOX_LOG_EOPR, "invalid json");
        return restore_info::kUnusable;
    }
    if (!cJSON_IsObject(root) || root->child == nullptr) {
        JSON_LOG(MOX_LOG_EOPR, "no child");
        cJSON_Delete(root);
        return restore_info::kUnusable;
    }
    MoxResult result = mox::kOk;
    for (const cJSON* m = root->child; m != nullptr; m = m->next) {
        const char* name = NameOf(m);
        if (std::strcmp(name, "status") == 0) {
            const int32_t status = getJSONValueInt(m);
            JSON_LOG(MOX_LOG_INFO, "%s=%d", name, status);
            if (statusIsResult && (status < 200 || status > 299)) result = static_cast<MoxResult>(status);
        } else if (std::strcmp(name, "data") == 0) {
            if (cJSON_IsArray(m)) {
                // An array gives one entry per element, while a single object counts as one
                // station.
                for (const cJSON* e = m->child; e != nullptr; e = e->next) ReadEntry(e, entries);
            } else if (cJSON_IsObject(m)) {
                ReadEntry(m, entries);
            } else {
                JSON_LOG(MOX_LOG_EOPR, "unknown type(%s,%d,%s)", name, m->type & 0xFF,
                         cJSON_IsString(m) ? m->valuestring : "");
                // Entries appended from an earlier data member stay in the caller's vector despite
                // the failure result.
                cJSON_Delete(root);
                return restore_info::kUnusable;
            }
        }
    }
    cJSON_Delete(root);
    return result;
}

}  // namespace

MoxResult parseChannelInfo(const char* text, std::vector<_RESTORE_CHANNEL_INFO>& entries)
{
    return ParseStations(text, entries, true);
}

MoxResult parseMigrateInfo(const char* text, std::vector<_MIGRATE_SVR_INFO>& entries)
{
    // With false here, a reply with status 404 and usable data still returns 0.
    return ParseStations(text, entries, false);
}
