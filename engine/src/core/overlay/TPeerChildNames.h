// The generation's child-link names: log file, message-name prefix, the
// machine's resource figures and whether the child may state media wishes
// (QRX: audio only / video only; ZVP has none).
#pragma once

#include "CQRXResourceInfo.h"
#include "core/wire/MsgGeneration.h"
#include "mox/CZVPResourceInfo.h"

template <class G>
struct TPeerChildNames;

template <>
struct TPeerChildNames<QRXGeneration> {
    static constexpr const char* kLogFile = "CQRXPeerChild";
    static constexpr const char* kPrefix = "QRX";
    static constexpr bool kMediaWishes = true;
    static CResourceInfo& Resources() { return CQRXResourceInfo::Instance(); }
};

template <>
struct TPeerChildNames<ZVPGeneration> {
    static constexpr const char* kLogFile = "CZVPPeerChild";
    static constexpr const char* kPrefix = "ZVP";
    static constexpr bool kMediaWishes = false;
    static CResourceInfo& Resources() { return CZVPResourceInfo::Instance(); }
};

// Message codes of the child link (the same in both generations).
namespace childlink {
constexpr uint16_t kAlert = 0x06;
constexpr uint16_t kRedirect = 0x35;
constexpr uint16_t kVideo = 0x36;
constexpr uint16_t kAudio = 0x37;
constexpr uint16_t kBroadcastBlock = 0x3A;
constexpr uint16_t kViewerStop = 0x3B;
constexpr uint16_t kBroadcastStopEx = 0x42;
constexpr uint16_t kRedirectEx = 0x4B;
constexpr uint16_t kViewerStopEx = 0x4D;
constexpr uint16_t kSvcReq = 0x53;
constexpr uint16_t kSvcRes = 0x54;
constexpr uint16_t kSvcAck = 0x55;
constexpr uint16_t kSvcAdd = 0x56;
constexpr uint16_t kSvcDel = 0x57;
constexpr uint16_t kInfoReq = 0x58;
constexpr uint16_t kInfoRes = 0x59;
constexpr uint16_t kMemberInfo = 0x5A;
constexpr uint16_t kSvcStop = 0x5B;
constexpr uint16_t kMonitorReq = 0x5D;
constexpr uint16_t kMonitorRes = 0x5E;
constexpr uint16_t kMemberListReq = 0x5F;
constexpr uint16_t kMemberListRes = 0x60;
constexpr uint16_t kSvcReqEx = 0x64;
constexpr uint16_t kSvcAddEx = 0x65;
constexpr uint16_t kSvcDelEx = 0x66;
constexpr uint16_t kMemberInfoEx = 0x69;
constexpr uint16_t kMemberListReqEx = 0x6A;
constexpr uint16_t kMemberListResEx = 0x6B;

constexpr MoxResult kErrUnexpected = 0xE0000005;
constexpr MoxResult kErrThread = 0xE0000006;
constexpr MoxResult kErrWait = 0xE0000007;
constexpr MoxResult kErrUnitType = 0xE0000201;
constexpr uint32_t kStopCode22 = 0xE0000021;

constexpr int kStateRequest = 0, kStateServing = 1, kStateEnded = 2;
// Stop reason for failures inside the link (and a child past its bound).
constexpr int kStopFault = 3;
constexpr uint32_t kNoticeSendMs = 500;
constexpr uint32_t kIdleWaitMs = 100;
constexpr uint64_t kBandwidthWindowMs = 3001;
// Redirect of a bandwidth refusal: reason "distribute peer", at most 3 nodes.
constexpr int kRedirectReason = 5;
constexpr int kRedirectMax = 3;
constexpr int kRedirectDepth = 128;
}  // namespace childlink
