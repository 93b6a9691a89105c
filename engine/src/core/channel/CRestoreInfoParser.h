// Readers of the station lists the service answers when a viewer channel is to
// be restored (the stations where its program is accessible now) or migrated
// (the stations to move to): the QRX JSON replies and the ZVP XML replies.
// Pure functions of the reply text; no I/O, no lock.
//
// Numbers are read without undefined conversions: a JSON number outside a
// field's range saturates, 64-bit ids come from the number's own text (exact
// beyond 2^53), digit strings are read with saturation instead of atoi/atoll,
// and a port outside 1..65535 leaves the default.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "MoxResult.h"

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

// atoi / atoll semantics (leading blanks, a sign, the digits up to the first
// other character; 0 when none) but saturating instead of overflowing.
int32_t SaturatingInt(const char* text);
int64_t SaturatingInt64(const char* text);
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

// Member readers: a number (saturated), a digit string, or 0 / empty with an
// "invalid type" log line for any other type (and for null).
int32_t getJSONValueInt(const cJSON* item);
int64_t getJSONValueInt64(const cJSON* item);
std::string getJSONValueString(const cJSON* item);

// Append the reply's stations. parseChannelInfo: 0, the reply's status when
// outside 200..299, or 0xFFFFFFFF for an unusable reply. parseMigrateInfo: 0
// or 0xFFFFFFFF (its status is only logged).
MoxResult parseChannelInfo(const char* text, std::vector<_RESTORE_CHANNEL_INFO>& entries);
MoxResult parseMigrateInfo(const char* text, std::vector<_MIGRATE_SVR_INFO>& entries);
