#include "core/services/CChannelParamCmd.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

#include "CMoxLog.h"
#include "CStdStr.h"
#include "core/services/CTextCodec.h"

namespace {

using Record = CChannelParamCmd::Record;

enum class Kind : uint8_t {
    Text,    // percent-decoded after the cut
    Raw,     // cut, stored as it stands
    Int32,   // low 32 bits of the (saturated) 64-bit number
    Int64,
    Port,    // 1..65535, otherwise ignored
};

struct Key {
    std::string_view key;  // with its '='
    Kind kind;
    size_t offset;
    size_t size;
    const char* label;     // of the field's log line
    bool secret;           // the log line carries the label alone
};

// Every key is its field's name with '='.
#define ZQ_KEY(field, kind, label, secret) \
    Key{#field "=", Kind::kind, offsetof(Record, field), sizeof(Record::field), label, secret}
#define ZQ_TEXT(field, label) ZQ_KEY(field, Text, label, false)
#define ZQ_SECRET(field, label) ZQ_KEY(field, Text, label, true)
#define ZQ_INT(field, label) ZQ_KEY(field, Int32, label, false)

// The keys in the order they are tried.
constexpr Key kKeys[] = {
    ZQ_TEXT(exemode, "cmdMode"),
    ZQ_SECRET(auth, "authData"),
    ZQ_KEY(prgmid, Int64, "chID", false),
    ZQ_KEY(ip, Raw, "svrIP", false),
    ZQ_KEY(port, Port, "svrPort", false),
    ZQ_INT(lock, "svrLOCK"),
    ZQ_INT(adult, "svrADULT"),
    ZQ_INT(special, "svrSPECIAL"),
    ZQ_INT(limits, "svrLIMITS"),
    ZQ_INT(login, "svrLOGIN"),
    ZQ_INT(hidden, "svrHIDDEN"),
    ZQ_INT(src_hidden, "svrSRCHIDDEN"),
    ZQ_INT(geoblock, "svrGEOBLOCK"),
    ZQ_INT(mobile, "svrMOBILE"),
    ZQ_INT(nosave, "svrNOSAVE"),
    ZQ_INT(multibps, "svrMULTIBPS"),
    ZQ_INT(brmode, "broadcastmode"),
    ZQ_INT(cat, "category"),
    ZQ_TEXT(title, "title"),
    ZQ_SECRET(entrypwd, "entrypwd"),
    ZQ_TEXT(desc, "desc"),
    ZQ_TEXT(notice, "notice"),
    ZQ_INT(managed, "managed"),
    ZQ_TEXT(chat, "chat_domain"),
    ZQ_INT(ishome, "ishome"),
    ZQ_INT(rlmode, "relaymode"),
    ZQ_INT(resH, "resH"),
    ZQ_INT(resV, "resV"),
    ZQ_INT(fps, "fps"),
    ZQ_INT(qualityV, "qualityV"),
    ZQ_INT(soundmode, "soundmode"),
    ZQ_INT(freq, "freq"),
    ZQ_INT(qualityA, "qualityA"),
    ZQ_INT(permitrelay, "svrPERMITRELAY"),
    ZQ_INT(nochat, "svrNOCHAT"),
    ZQ_INT(specific, "svrSPECIFIC"),
    ZQ_TEXT(id, "id"),
    ZQ_SECRET(pwd, "pwd"),
    ZQ_TEXT(url, "url"),
    ZQ_TEXT(hostname, "hostname"),
    ZQ_TEXT(snapshotserver, "snapshotserver"),
    ZQ_TEXT(authserver, "authserver"),
    ZQ_TEXT(authproto, "authproto"),
    ZQ_TEXT(logserver, "logserver"),
    ZQ_TEXT(vandel, "redirserver"),
    ZQ_INT(vandel_port, "redirserverPort"),
    ZQ_INT(vandel_relay_port, "mediaserverPort"),
    ZQ_INT(loglevel, "loglevel"),
    ZQ_INT(vwmode, "vwmode"),
    ZQ_INT(get_error, "getError"),
    ZQ_TEXT(cmdName, "cmdName"),
    ZQ_INT(protocolVer, "protocolVer"),
    ZQ_TEXT(pd_zorvid, "pd_zorvid"),
    ZQ_INT(pd_recent, "pd_recent"),
    ZQ_TEXT(referer, "referer"),
    ZQ_TEXT(src_url, "src_url"),
    ZQ_TEXT(home_url, "home_url"),
};

#undef ZQ_INT
#undef ZQ_SECRET
#undef ZQ_TEXT
#undef ZQ_KEY

// A pair matches at most one key only while no key begins another; the widths
// are those each kind writes.
constexpr bool TableIsSound()
{
    for (const Key& a : kKeys) {
        for (const Key& b : kKeys)
            if (&a != &b && b.key.starts_with(a.key)) return false;
        switch (a.kind) {
        case Kind::Text:
        case Kind::Raw:
            if (a.size < 1) return false;
            break;
        case Kind::Int32: if (a.size != sizeof(int32_t)) return false; break;
        case Kind::Int64: if (a.size != sizeof(int64_t)) return false; break;
        case Kind::Port: if (a.size != sizeof(uint16_t)) return false; break;
        }
    }
    return true;
}
static_assert(std::size(kKeys) == 57);
static_assert(TableIsSound());

template <typename T>
void Put(Record* record, const Key& k, T value)
{
    std::memcpy(reinterpret_cast<char*>(record) + k.offset, &value, sizeof value);
}

// 0, or the text codec's code when the value could not be decoded.
MoxResult StoreText(Record* record, const Key& k, std::string_view value)
{
    // Cut as it stands in the text, escapes included: decoding never
    // lengthens, so the decoded value always fits the field.
    const std::string_view cut = value.substr(0, k.size - 1);
    char* field = reinterpret_cast<char*>(record) + k.offset;
    std::memset(field, 0, k.size);
    if (k.kind == Kind::Raw) {
        std::memcpy(field, cut.data(), cut.size());
    } else {
        CStdStrA decoded(cut.data(), cut.size());
        const MoxResult r = CTextCodec::URLDecodeA(&decoded, &decoded);
        if (r != mox::kOk) return r;
        // A decoded %00 ends the text there; nothing behind it is kept.
        const size_t end = std::min(decoded.find('\0'), decoded.size());
        std::memcpy(field, decoded.data(), std::min(end, k.size - 1));
    }
    if (k.secret)
        MOX_LOGA(MOX_LOG_INFO, "channel_param: %s", k.label);
    else
        MOX_LOGA(MOX_LOG_INFO, "channel_param: %s=%s", k.label, field);
    return mox::kOk;
}

MoxResult Store(Record* record, const Key& k, std::string_view value)
{
    switch (k.kind) {
    case Kind::Text:
    case Kind::Raw:
        return StoreText(record, k, value);
    case Kind::Int64: {
        const int64_t n = CChannelParamCmd::ReadNumber(value);
        Put(record, k, n);
        MOX_LOGA(MOX_LOG_INFO, "channel_param: %s=%lld", k.label, static_cast<long long>(n));
        break;
    }
    case Kind::Int32: {
        const auto n = static_cast<int32_t>(CChannelParamCmd::ReadNumber(value));
        Put(record, k, n);
        MOX_LOGA(MOX_LOG_INFO, "channel_param: %s=%d", k.label, n);
        break;
    }
    case Kind::Port: {
        // A port outside 1..65535 would connect somewhere the caller never
        // named; keep what the record holds instead.
        const int64_t n = CChannelParamCmd::ReadNumber(value);
        if (n < 1 || n > 65535) {
            MOX_LOGA(MOX_LOG_WARN, "channel_param: %s=%lld out of range, ignored", k.label, static_cast<long long>(n));
            break;
        }
        Put(record, k, static_cast<uint16_t>(n));
        MOX_LOGA(MOX_LOG_INFO, "channel_param: %s=%d", k.label, static_cast<int>(n));
        break;
    }
    }
    return mox::kOk;
}

}  // namespace

MoxResult CChannelParamCmd::Init(Record* record)
{
    if (!record) return mox::kErrInvalidArgument;
    std::memset(record, 0, sizeof *record);
    record->port = kDefaultPort;
    record->limits = 1000;
    record->permitrelay = 1;
    record->maxWarning = 5;
    record->pd_recent = 1;
    return mox::kOk;
}

MoxResult CChannelParamCmd::ParseParam(const char* text, Record* record) const
{
    if (!text || !record) {
        MOX_LOGA(MOX_LOG_EOPR, "error:invalid argument(%s,%s)", text ? "OK" : "null", record ? "OK" : "null");
        return mox::kErrInvalidArgument;
    }
    // Filled aside and handed over whole, so a failure leaves the caller's
    // record as it was.
    Record scratch;
    (void)Init(&scratch);
    std::string_view rest(text);
    while (!rest.empty()) {
        const size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        if (pair.empty()) continue;
        for (const Key& k : kKeys) {
            if (!pair.starts_with(k.key)) continue;
            const MoxResult r = Store(&scratch, k, pair.substr(k.key.size()));
            if (r != mox::kOk) {
                MOX_LOGA(MOX_LOG_EOPR, "error[0x%08X]:channel_param: %s", r, k.label);
                return r;
            }
            break;
        }
    }
    std::memcpy(record, &scratch, sizeof scratch);
    return mox::kOk;
}

void CChannelParamCmd::DecodeParam(char* text)
{
    if (!text) return;
    CStdStrA decoded(text);
    if (CTextCodec::URLDecodeA(&decoded, &decoded) != mox::kOk) return;
    // Never longer than the text, so it goes back into the same bytes.
    const size_t n = std::min(decoded.size(), kDecodeKeep);
    std::memcpy(text, decoded.data(), n);
    text[n] = '\0';
}

int64_t CChannelParamCmd::ReadNumber(std::string_view value)
{
    value = value.substr(0, kNumberChars);
    size_t i = 0;
    auto isBlank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < value.size() && isBlank(value[i])) ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
    // Magnitude up to 2^63 (the negative limit); beyond it the number
    // saturates.
    constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    const uint64_t limit = negative ? kMaxPositive + 1 : kMaxPositive;
    uint64_t magnitude = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        const auto digit = static_cast<uint64_t>(value[i] - '0');
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }
    if (!negative) return static_cast<int64_t>(magnitude);
    return magnitude == kMaxPositive + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
}
