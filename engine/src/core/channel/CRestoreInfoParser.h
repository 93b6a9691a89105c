// Readers of the station lists the service answers when a viewer channel is to
// be restored (the stations where its program is accessible now) or migrated
// (the stations to move to): the QRX JSON replies and the ZVP XML replies.
// Pure functions of the reply text; no I/O, no lock.
//
// Numbers are read by the shared member readers (core/services/CJsonMembers.h:
// saturating, 64-bit ids exact from the number's own text); a port outside
// 1..65535 leaves the default.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "MoxResult.h"
#include "core/services/CJsonMembers.h"

struct cJSON;

// One station of a restore reply.
struct _RESTORE_CHANNEL_INFO {
    std::string stationip;
    std::string stationipv6;
    uint16_t port = 3300;
    int64_t prgmid = -1;   // the channel id to switch to
    int64_t pprgmid = -1;  // its parent id
    int64_t rprgmid = -1;  // its root id
    std::string uniqid;
};

// One station of a migrate reply: the same fields and defaults.
struct _MIGRATE_SVR_INFO : _RESTORE_CHANNEL_INFO {};

// The restore query's path version.
enum RestoreOption : int { RESTORE_OPTION_V1 = 1, RESTORE_OPTION_V2 = 2, RESTORE_OPTION_V3 = 3 };

// Raised and caught inside QRX_GetRestoreInfo only; carries the result code.
class channel_info_error : public std::runtime_error {
public:
    channel_info_error(const char* what, uint32_t code) : std::runtime_error(what), code_(code) {}
    uint32_t code() const { return code_; }

private:
    uint32_t code_;
};

namespace restore_info {

constexpr uint16_t kDefaultPort = 3300;
// parseChannelInfo / parseMigrateInfo: an unusable reply.
constexpr MoxResult kUnusable = 0xFFFFFFFF;
// The ZVP station-list reader's failure.
constexpr MoxResult kErrStationList = 0xE0000000;

using json_members::SaturatingInt;
using json_members::SaturatingInt64;
// The port of a reply field, or the default when v is outside 1..65535.
uint16_t PortOrDefault(int64_t v);

// A parsed JSON reply whose number members also keep their source text, so
// that getJSONValueInt64 reads ids exactly. Null (nothing to free) when the
// text is null or not JSON.
cJSON* ParseJSONKeepingNumbers(const char* text);

// The ZVP reply: root "result", optional "code" (logged), list element
// listName with items itemName, each needing "ip", "ipv6", "port" and
// "prgmid"; the first complete item is stored in entry. 0, or 0xE0000000.
// what names the entry in the log ("chInfo" or "migInfo").
MoxResult ParseStationXml(const wchar_t* text, const wchar_t* listName, const wchar_t* itemName, const char* what,
                          _RESTORE_CHANNEL_INFO& entry);

}  // namespace restore_info

// Append the reply's stations. parseChannelInfo: 0, the reply's status when
// outside 200..299, or 0xFFFFFFFF for an unusable reply. parseMigrateInfo: 0
// or 0xFFFFFFFF (its status is only logged).
MoxResult parseChannelInfo(const char* text, std::vector<_RESTORE_CHANNEL_INFO>& entries);
MoxResult parseMigrateInfo(const char* text, std::vector<_MIGRATE_SVR_INFO>& entries);
