// The HTTP side of the service-parameter and sub-profile queries of both
// generations: one GET over its own client with a 5-second time-out and a
// bounded body, the building of their query strings from caller texts, and
// the sub-profile flow. Runs on the caller's thread (the parameter task's or
// an outside caller's) and holds no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "CMoxSockWait.h"
#include "CStdStr.h"
#include "zorvqrx/zorvqrx_service.h"

namespace service_query {

constexpr int kTimeoutSec = 5;
// A reply longer than this fails the query (the replies are a few hundred
// bytes).
constexpr uint32_t kBodyLimit = 256 * 1024;

// Logs "query=%s" and GETs target from host ("name[:port]", 80 without one).
// The HTTP result (0, the status, or -1; a failure logged as "error[%d]:get
// service parameter"); on 0 the body, whose non-empty text is logged as
// "content=%s". With abort (asked while the request waits) a stopping owner
// ends the request early (-1).
int Get(const CStdStrA& host, const std::string& target, CStdStrA* body, MoxSockAbortCB abort = nullptr,
        void* abortParam = nullptr);

// Appends a caller's text to a query string as UTF-8, percent-encoded, so
// that it cannot add keys or end the request line. False, with nothing
// appended, for a text holding CR or LF (or one that cannot be encoded).
bool AppendQueryText(std::string& target, const wchar_t* text);

// host as UTF-8, with ":" and port behind it when it names no port of its own.
CStdStrA WithPort(const CStdStrW& host, const CStdStrA& port);

// The sub-profile arguments: false, logging "error:invalid param", for a null
// out or a max below 1 (checked first, before any target is built).
bool ValidProfileArgs(const _PROFILE_INFO* out, int max);
// The sub-profile flow after that check: -1 for an empty target (a refused
// caller text), a failed GET or an empty body; else what read answers for
// the body.
using ProfileReader = std::function<int(const CStdStrA& body, _PROFILE_INFO* out, int max)>;
int FetchProfiles(const CStdStrA& host, const std::string& target, _PROFILE_INFO* out, int max,
                  const ProfileReader& read);

}  // namespace service_query
