// Member readers of the service's JSON replies (cJSON documents), shared by
// every reader of those replies: the service-parameter and sub-profile
// replies and the registry's restore and migrate replies. Pure functions; no
// I/O, no lock.
//
// Numbers are read without undefined conversions: a JSON number outside the
// target's range saturates, and a digit string is read with atoi's rules but
// saturating instead of overflowing. A number whose source text was kept in
// valuestring (restore_info::ParseJSONKeepingNumbers) is read from that text
// when it is an integer, so 64-bit ids stay exact beyond 2^53.
#pragma once

#include <cstdint>
#include <string>

struct cJSON;

namespace json_members {

// atoi / atoll semantics (leading blanks, a sign, the digits up to the first
// other character; 0 when none, or for null) but saturating.
int32_t SaturatingInt(const char* text);
int64_t SaturatingInt64(const char* text);

}  // namespace json_members

// A number (its integer part, saturated), a digit string, or 0 / empty with an
// "invalid type" log line for any other type (and for null).
int32_t getJSONValueInt(const cJSON* item);
int64_t getJSONValueInt64(const cJSON* item);
std::string getJSONValueString(const cJSON* item);
// A number with its fraction, or the leading decimal number of a string (0
// when it has none); any other type logs "invalid type" and gives 0. May be
// infinite for a huge string value; never NaN.
double getJSONValueDouble(const cJSON* item);
