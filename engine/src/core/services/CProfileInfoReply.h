// Readers of the sub-profile replies into _PROFILE_INFO records. Pure; no
// I/O, no lock.
//
// QRX (JSON, the service-reply walk of CServiceReplyJson.h): each "data"
// object, or each element of a "data" array, yields one whole record from
// the members "id", "width", "height", "fps", "videokbps", "smode", "freq"
// and "audiokbps"; a missing member, and every member of an element that is
// not an object, is 0, and so is the reserved field.
//
// ZVP (text): records separated by ";", fields by "&", each field one of
// "id=", "width=", "height=", "fps=", "videokbps=", "smode=", "freq=",
// "audiokbps=" and a decimal number; record i is written into out[i], only
// the fields present (the others keep the caller's values).
#pragma once

#include <vector>

#include "zorvqrx/zorvqrx_service.h"

// Appends the records of a QRX reply; nothing for a null text ("invalid
// param"), an unparseable one ("invalid json") or one without members ("no
// child").
void parseProfileInfo(const char* json, std::vector<_PROFILE_INFO>& profiles);

namespace profile_info {

// parseProfileInfo, then at most max records copied into out: the count.
int ReadJson(const char* json, _PROFILE_INFO* out, int max);
// The ZVP reply into out[0, max): the number of records written, stopping at
// the first empty record text.
int ReadText(const wchar_t* text, _PROFILE_INFO* out, int max);

}  // namespace profile_info
