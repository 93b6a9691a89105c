/*
 * Reads service parameters from a wide text of '&'-separated "key=value" tokens into the ZVP
 * service record. ApplyServiceParamText takes one token at a time, finds its prefix in kKeys and
 * gives the rest to Apply, which converts it and calls the matching setter. Tokens take effect in
 * the order they stand, so a repeated key ends with its last accepted value. The values are views
 * into the caller's text, which must stay unchanged during the call.
 */
#include "core/services/CServiceParamText.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "CMoxLog.h"
#include "CStdStr.h"
#include "CZVPServiceInfo.h"
#include "core/services/CServiceText.h"
#include "core/services/ServiceParamRules.h"

namespace {

// Links a row of kKeys to a case in Apply; a new parameter needs an entry here and in both of
// those.
enum class Key {
    MaxRelays,
    Factor,
    P2PMode,
    SendLog,
    SendStatus,
    UploadSize,
    RelayPort,
    RedirPort,
    Auth,
    Snapshot,
    Log,
    Redir
};

// The prefix includes the '=', so what follows it in a token is the value alone.
struct KeyName {
    const wchar_t* prefix;
    Key key;
};

// In matching order: "vandel_relay_port=" and "vandel_port=" before "vandel=".
constexpr KeyName kKeys[] = {
    {L"maxpeernserving=", Key::MaxRelays}, {L"peerbandwidthfactor=", Key::Factor},
    {L"p2pmode=", Key::P2PMode},           {L"sendlog=", Key::SendLog},
    {L"sendstatus=", Key::SendStatus},     {L"up_payload_size=", Key::UploadSize},
    {L"vandel_relay_port=", Key::RelayPort}, {L"vandel_port=", Key::RedirPort},
    {L"authserver=", Key::Auth},           {L"snapshotserver=", Key::Snapshot},
    {L"logserver=", Key::Log},             {L"vandel=", Key::Redir},
};

// Takes the length along because a view cut from the middle of the text has no terminator of its
// own.
CStdStrA Utf8(std::wstring_view w)
{
    CStdStrA out;
    (void)ToUTF8(w.data(), w.size(), &out);
    return out;
}

void SetHost(std::wstring_view value, CZVPServiceInfo& info, void (CZVPServiceInfo::*set)(const wchar_t*))
{
    if (value.empty()) return;
    // The setter expects a terminated string, and the view may be followed directly by '&' and the
    // next token, hence the copy.
    const std::wstring text(value);
    (info.*set)(text.c_str());
}

void SetPort(std::wstring_view value, CServiceValues& info, void (CServiceValues::*set)(uint16_t))
{
    // The bounds -1 and 65536 lie just outside what a uint16_t holds, so neither can be mistaken
    // for a real port. The test has to come before the cast, which would turn 65536 into 0.
    const long long port = service_text::Number(value, -1, 65536);
    if (service_param::PortTaken(port)) (info.*set)(static_cast<uint16_t>(port));
}

void Apply(Key key, std::wstring_view value, CZVPServiceInfo& info)
{
    switch (key) {
    case Key::MaxRelays: {
        // A count of 0 is logged with both its text and its number, then replaced by the fallback,
        // so the setter below runs either way.
        int32_t n = service_text::Int(value);
        if (service_param::AbnormalRelays(n)) {
            MOX_LOGA(MOX_LOG_EOPR, "abnormal max # of relay=%s(%d)", Utf8(value).c_str(), n);
            n = service_param::kFallbackMaxRelays;
        }
        info.SetMaxRelays(n);
        break;
    }
    case Key::Factor: {
        const double f = service_text::Real(value);
        if (service_param::AbnormalFactor(f)) {
            MOX_LOGA(MOX_LOG_EOPR, "abnormal weighting factor=%s(%f)", Utf8(value).c_str(), f);
            info.SetBandwidthWeightingFactor(service_param::kFallbackFactor);
        } else {
            info.SetBandwidthWeightingFactor(service_param::FactorAsFloat(f));
        }
        break;
    }
    case Key::P2PMode:  // a word: the whole unsigned range is valid
        // The bounds span all of long long, so no bit is lost before P2PModeWord reduces the
        // number to the word.
        info.SetP2PMode(service_param::P2PModeWord(service_text::Number(
            value, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max())));
        break;
    case Key::SendLog:
        info.SetSendLog(service_text::Int(value));
        break;
    case Key::SendStatus:
        info.SetSendStatus(service_text::Int(value));
        break;
    case Key::UploadSize:
        info.SetPayloadSizeForUpload(service_text::Int(value));
        break;
    case Key::RelayPort:
        SetPort(value, info, &CServiceValues::SetMediaServerDefaultPort);
        break;
    case Key::RedirPort:
        SetPort(value, info, &CServiceValues::SetRedirServerDefaultPort);
        break;
    case Key::Auth:
        SetHost(value, info, &CZVPServiceInfo::SetAuthServerName);
        break;
    case Key::Snapshot:
        SetHost(value, info, &CZVPServiceInfo::SetSnapShotServerName);
        break;
    case Key::Log:
        SetHost(value, info, &CZVPServiceInfo::SetLogServerName);
        break;
    case Key::Redir:
        SetHost(value, info, &CZVPServiceInfo::SetRedirServerName);
        break;
    }
}

}  // namespace

void ApplyServiceParamText(const wchar_t* text, CZVPServiceInfo& info)
{
    // A view must not be built from a null pointer, so null becomes an empty text: no setter runs,
    // but the summary is still logged.
    std::wstring_view rest = text != nullptr ? std::wstring_view(text) : std::wstring_view();
    // NextToken moves rest forward, and the first empty token ends the loop.
    // "sendlog=1&vandel_port=8080" takes two rounds, setting the log flag and then the redirect
    // port.
    for (std::wstring_view token = service_text::NextToken(rest, L'&'); !token.empty();
         token = service_text::NextToken(rest, L'&')) {
        for (const KeyName& k : kKeys) {
            std::wstring_view value;
            if (service_text::ValueOf(token, k.prefix, value)) {
                Apply(k.key, value, info);
                // One token sets at most one parameter; a token that matches no prefix falls
                // through the table and is ignored.
                break;
            }
        }
    }
    auto host = [](const CStdStrW& w) { return Utf8(std::wstring_view(w.c_str(), w.size())); };
    MOX_LOGA(MOX_LOG_INFO,
             "maxRelay=%d,bwFactor=%f,auth=%s,snapshot=%s,log=%s,vandel=%s,vandel_port=%d,vandel_relay_port=%d",
             info.GetMaxRelays(), static_cast<double>(info.GetBandwidthWeightingFactor()),
             host(info.GetAuthServerName(false)).c_str(), host(info.GetSnapShotServerName()).c_str(),
             host(info.GetLogServerName()).c_str(), host(info.GetRedirServerName()).c_str(),
             info.GetRedirServerDefaultPort(), info.GetMediaServerDefaultPort());
}
