/*
 * Carries the members of a JSON service reply into the QRX service record. ApplyServiceParamJson
 * lets WalkData hand over the data objects and passes each named member to ApplyMember, which
 * picks the setter by key. Relay counts, factors and ports first go through the rules in
 * service_param, so a bad value is replaced or skipped before it reaches the record.
 */
#include "core/services/CServiceParamJson.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <string>

#include "CMoxLog.h"
#include "CQRXServiceInfo.h"
#include "CStdStr.h"
#include "core/services/CJsonMembers.h"
#include "core/services/CServiceReplyJson.h"
#include "core/services/ServiceParamRules.h"

namespace {

// Needs a member with a name; ApplyServiceParamJson filters out those without one, as strcmp must
// not get null.
bool Is(const cJSON* m, const char* key) { return std::strcmp(m->string, key) == 0; }

// The member pointer names the setter, so one helper serves the three host keys. An empty text
// returns early and leaves the stored host alone.
void SetHost(const cJSON* m, CQRXServiceInfo& info, void (CQRXServiceInfo::*set)(const wchar_t*))
{
    const std::string text = getJSONValueString(m);
    if (text.empty()) return;
    const CStdStrW wide(text.c_str());
    (info.*set)(wide.c_str());
}

void SetPort(const cJSON* m, CServiceValues& info, void (CServiceValues::*set)(uint16_t))
{
    // The port is tested as a 32-bit value before the cast; 65537 cut to 16 bits would otherwise
    // pass as port 1.
    const int32_t port = getJSONValueInt(m);
    if (service_param::PortTaken(port)) (info.*set)(static_cast<uint16_t>(port));
}

void ApplyMember(const cJSON* m, CQRXServiceInfo& info)
{
    // Keys are compared exactly, case included, and a member that matches none of them is ignored.
    if (Is(m, "max_peer_nserving")) {
        int32_t n = getJSONValueInt(m);
        if (service_param::AbnormalRelays(n)) {
            MOX_LOGA(MOX_LOG_EOPR, "abnormal max # of relay=%d", n);
            n = service_param::kFallbackMaxRelays;
        }
        info.SetMaxRelays(n);
    } else if (Is(m, "peer_bandwidth_factor")) {
        const double f = getJSONValueDouble(m);
        if (service_param::AbnormalFactor(f)) {
            MOX_LOGA(MOX_LOG_EOPR, "abnormal weighting factor=%f", f);
            info.SetBandwidthWeightingFactor(service_param::kFallbackFactor);
        } else {
            info.SetBandwidthWeightingFactor(service_param::FactorAsFloat(f));
        }
    } else if (Is(m, "p2p_mode")) {
        info.SetP2PMode(service_param::P2PModeWord(getJSONValueInt64(m)));
    } else if (Is(m, "send_log")) {
        info.SetSendLog(getJSONValueInt(m));
    } else if (Is(m, "send_status")) {
        info.SetSendStatus(getJSONValueInt(m));
    } else if (Is(m, "up_payload_size")) {
        info.SetPayloadSizeForUpload(getJSONValueInt(m));
    } else if (Is(m, "snapshotserver")) {
        SetHost(m, info, &CQRXServiceInfo::SetSnapShotServerName);
    } else if (Is(m, "logserver")) {
        SetHost(m, info, &CQRXServiceInfo::SetLogServerName);
    } else if (Is(m, "vandel")) {
        SetHost(m, info, &CQRXServiceInfo::SetRedirServerName);
    } else if (Is(m, "vandel_port")) {
        SetPort(m, info, &CServiceValues::SetRedirServerDefaultPort);
    } else if (Is(m, "vandel_relay_port")) {
        SetPort(m, info, &CServiceValues::SetMediaServerDefaultPort);
    }
}

CStdStrA Utf8(const CStdStrW& w)
{
    CStdStrA out;
    (void)ToUTF8(w.c_str(), &out);
    return out;
}

}  // namespace

void ApplyServiceParamJson(const char* body, CQRXServiceInfo& info)
{
    (void)service_reply::WalkData(body, [&info](const cJSON* object) {
        // Anything that is not an object is passed over without a log line. The summary below is
        // written once per object and shows the record as it stands after that object.
        if (!cJSON_IsObject(object)) return;
        for (const cJSON* m = object->child; m != nullptr; m = m->next)
            if (m->string != nullptr) ApplyMember(m, info);
        MOX_LOGA(MOX_LOG_INFO, "maxRelay=%d,bwFactor=%f,snapshot=%s,log=%s,vandel=%s,vandel_port=%d,vandel_relay_port=%d",
                 info.GetMaxRelays(), static_cast<double>(info.GetBandwidthWeightingFactor()),
                 Utf8(info.GetSnapShotServerName()).c_str(), Utf8(info.GetLogServerName()).c_str(),
                 Utf8(info.GetRedirServerName()).c_str(), info.GetRedirServerDefaultPort(),
                 info.GetMediaServerDefaultPort());
    });
}
