// The walk over a QRX service reply (JSON): a top-level object whose member
// "status" (a number) is only logged and whose member "data" is one object or
// an array of them; members of other names are ignored. Shared by the
// service-parameter and the sub-profile readers. Pure; no I/O, no lock.
#pragma once

#include <functional>

struct cJSON;

namespace service_reply {

// Calls onData for the "data" object, or for each element of a "data" array
// in order (whatever its type; a caller skips what it cannot use), for every
// "data" member in document order. A "data" of another type logs
// "unknown type(%s,%d,%s)" and stops the walk; what was handed over before
// stays handed over. False, with nothing handed over, for a null text
// ("invalid param"), an unparseable one ("invalid json") or a document
// without members ("no child").
bool WalkData(const char* text, const std::function<void(const cJSON* element)>& onData);

}  // namespace service_reply
