// Types shared by the loopback test service and the tests that drive it: the
// message codes, the service's settings, the per-connection script steps and
// the counters it keeps. The service speaks the server side of both protocol
// generations on loopback so that the engine's clients can be run end to end.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testsvc {

enum class Generation { QRX, ZVP };

// Message type codes (one code space for both generations).
namespace msg {
constexpr uint16_t kAlert = 0x06;
constexpr uint16_t kBroadcastStopLegacy = 0x0A;
constexpr uint16_t kNegStart = 0x11;
constexpr uint16_t kNegOn = 0x12;
constexpr uint16_t kNegPayload = 0x13;
constexpr uint16_t kNegAck = 0x14;
constexpr uint16_t kBroadcastBlockLegacy = 0x15;
constexpr uint16_t kNegStartEx = 0x26;
constexpr uint16_t kChannelOn = 0x32;
constexpr uint16_t kChannelInfo = 0x34;
constexpr uint16_t kRedirectInfo = 0x35;
constexpr uint16_t kVideoData = 0x36;
constexpr uint16_t kAudioData = 0x37;
constexpr uint16_t kBroadcastInfo = 0x38;
constexpr uint16_t kBroadcastStop = 0x39;
constexpr uint16_t kBroadcastBlock = 0x3A;
constexpr uint16_t kViewerStop = 0x3B;
constexpr uint16_t kBroadcastTerminate = 0x3C;
constexpr uint16_t kChannelIdReq = 0x3D;
constexpr uint16_t kChannelIdRes = 0x3E;
constexpr uint16_t kIpInfoReq = 0x3F;
constexpr uint16_t kIpInfoRes = 0x40;
constexpr uint16_t kBroadcastStopEx = 0x42;
constexpr uint16_t kBroadcastStart = 0x44;
constexpr uint16_t kViewerStart = 0x45;
constexpr uint16_t kChannelIdReqEx = 0x46;
constexpr uint16_t kChannelIdResEx = 0x47;
constexpr uint16_t kBroadcastStartEx = 0x48;
constexpr uint16_t kViewerStartEx = 0x49;
constexpr uint16_t kChannelInfoEx = 0x4A;
constexpr uint16_t kRedirectInfoEx = 0x4B;
constexpr uint16_t kViewerStopEx = 0x4D;
constexpr uint16_t kListReq = 0x51;
constexpr uint16_t kListRes = 0x52;
constexpr uint16_t kSvcReq = 0x53;
constexpr uint16_t kSvcRes = 0x54;
constexpr uint16_t kSvcAck = 0x55;
constexpr uint16_t kSvcAdd = 0x56;
constexpr uint16_t kSvcDel = 0x57;
constexpr uint16_t kInfoReq = 0x58;
constexpr uint16_t kInfoRes = 0x59;
constexpr uint16_t kMemberInfo = 0x5A;
constexpr uint16_t kSvcStop = 0x5B;
constexpr uint16_t kPeerNotify = 0x5C;
constexpr uint16_t kMonitorReq = 0x5D;
constexpr uint16_t kMonitorRes = 0x5E;
constexpr uint16_t kMemberListReq = 0x5F;
constexpr uint16_t kMemberListRes = 0x60;
constexpr uint16_t kChannelListReq = 0x61;
constexpr uint16_t kChannelListRes = 0x62;
constexpr uint16_t kPeerNotifyEx = 0x63;
constexpr uint16_t kSvcReqEx = 0x64;
constexpr uint16_t kSvcAddEx = 0x65;
constexpr uint16_t kSvcDelEx = 0x66;
constexpr uint16_t kListReqEx = 0x67;
constexpr uint16_t kListResEx = 0x68;
constexpr uint16_t kMemberInfoEx = 0x69;
constexpr uint16_t kMemberListReqEx = 0x6A;
constexpr uint16_t kMemberListResEx = 0x6B;
constexpr uint16_t kChannelListReqEx = 0x6C;
constexpr uint16_t kChannelListResEx = 0x6D;
constexpr uint16_t kPeerInfo = 0x6E;
constexpr uint16_t kSysNotify = 0x71;
constexpr uint16_t kConvReq = 0x81;
constexpr uint16_t kConvRes = 0x82;
}  // namespace msg

// Roles a service plays; a first message of a role that is off is refused.
constexpr uint32_t kRoleRedirect = 0x1;      // viewer start and redirection, probe, ISP query
constexpr uint32_t kRoleViewerMedia = 0x2;   // channel description, lists, parent links, notices
constexpr uint32_t kRoleCasterMedia = 0x4;   // root id, broadcast start, uplink
constexpr uint32_t kRoleProbe = 0x8;         // probe and ISP query only (a probe host apart from the origin)
constexpr uint32_t kRoleAll = 0xF;

// One entry of a redirection or of a peer list.
struct PeerTarget {
    std::string ipv4 = "127.0.0.1";
    std::string ipv6;
    uint16_t port = 0;       // 0: the service's own port
    uint16_t flags = 0;      // redirection: bit 0 = migrate; ZVP long list entry: the attribute
    int64_t attribute = 0;   // peer lists: bit 0x10 = a server (its id is then a channel id)
    int64_t id = -1;         // redirection: -1 = keep the requested channel
};

// One media-type record of a channel description (68 + format bytes on the wire).
struct MediaTypeRecord {
    std::array<uint8_t, 16> major{};
    std::array<uint8_t, 16> subtype{};
    uint32_t fixedSize = 0;
    uint32_t temporal = 0;
    uint32_t sampleSize = 0;
    std::array<uint8_t, 16> formatType{};
    std::array<uint8_t, 4> stored{};
    std::vector<uint8_t> format;
};

// The broadcast description a viewer is given.
struct ChannelDesc {
    // Out of line (TestSvcTypes.cpp): compiled once, not in every test.
    ChannelDesc();
    ~ChannelDesc();
    ChannelDesc(const ChannelDesc&);
    ChannelDesc(ChannelDesc&&) noexcept;
    ChannelDesc& operator=(const ChannelDesc&);
    ChannelDesc& operator=(ChannelDesc&&) noexcept;

    int64_t parentId = -1;
    int64_t rootId = -1;
    std::string viewerIpv4 = "127.0.0.1";
    std::string viewerIpv6;
    std::string uniqid = "loopback-broadcast";
    std::string svctype = "live";
    uint64_t bropt = 0;
    uint16_t cat = 1;
    uint16_t maxVw = 100;
    uint16_t device = 0;
    uint8_t maxWarning = 0;
    std::string title = "loopback channel";
    std::string desc = "served by the loopback test service";
    uint32_t profileID = 0;
    uint16_t resH = 640, resV = 360, qV = 800, fps = 30;
    uint8_t sound = 1, freq = 44;
    uint16_t qA = 128;
    std::vector<MediaTypeRecord> mediaTypes;
    std::string extdata;  // sent when bropt has 0x20000000
};

// One entry of a channel-list answer.
struct ChannelListEntry {
    std::string ipv4 = "127.0.0.1";
    std::string ipv6;
    uint16_t port = 0;  // 0: the service's own port
    int64_t channelId = 0, parentId = -1, rootId = -1;
    uint16_t resH = 640, resV = 360, qV = 800, fps = 30;
    uint8_t sound = 1, freq = 44;
    uint16_t qA = 128;
};

struct ServiceConfig {
    // Out of line (TestSvcTypes.cpp), as ChannelDesc's.
    ServiceConfig();
    ~ServiceConfig();
    ServiceConfig(const ServiceConfig&);
    ServiceConfig(ServiceConfig&&) noexcept;
    ServiceConfig& operator=(const ServiceConfig&);
    ServiceConfig& operator=(ServiceConfig&&) noexcept;

    Generation gen = Generation::QRX;
    std::string bindAddress = "127.0.0.1";  // 127.0.0.0/8, ::1 or 10.77.0.0/16 only
    uint16_t port = 0;                      // 0: an ephemeral port
    uint32_t roles = kRoleAll;

    int64_t channelId = 1000;   // C for requests that name no channel
    int subStreams = 4;         // N until a broadcaster states its own
    int64_t firstSid = 1001;    // peer ids handed to viewers, counting up
    bool redirectFirstStart = true;           // a viewer start with counter 0 is redirected
    std::vector<PeerTarget> redirectTargets;  // empty: the service itself
    ChannelDesc channel;
    std::vector<PeerTarget> peers;            // peer-list entries (neighbour servers: attribute 0x10)
    // Peer-list answers add up to this many viewers of the channel that the
    // service has met (address seen, listening port from their start).
    size_t listKnownViewers = 0;
    // The source policy of a well-run service (TestSvcPolicy.h): peer lists
    // name only the viewers that can qualify as sources, most spare upload
    // first (up to listKnownViewers), and past `capacitySubStreams` (0: no
    // limit) a service request is sent to those viewers unless it has no
    // other source. `copyTimeMs` is the copy time the viewers are given.
    bool sourcePolicy = false;
    int copyTimeMs = 10000;
    int capacitySubStreams = 0;
    // PEER_INFO and the ISP answer give the IPv4 address seen on the
    // connection instead of peerInfoIpv4 / extIpv4.
    bool answerSeenAddress = false;
    // Channel ids under which a neighbour-server entry sends viewers here, or
    // one broadcast carried under two ids: parent links asking for the key
    // are served the units of the value, and peer-list and info answers give
    // the value's window.
    std::map<int64_t, int64_t> channelAliases;
    bool listAttributePresent = false;
    uint32_t listAttribute = 0;
    int64_t convOffset = 0;                   // CONV_RES answers value + offset
    // A time-to-sequence query (kind 2) is answered from the units held: the
    // first one stamped at or after the time (CTestSvcRelay::SeqAtTime).
    bool convByUnitTime = false;
    std::vector<ChannelListEntry> channelList;
    uint32_t peerInfoOption = 0;
    std::string peerInfoIpv4 = "127.0.0.1";
    std::string peerInfoIpv6;
    int64_t rootIdAnswer = 500;
    uint16_t ispCode = 7;
    std::string ispName = "loopback-isp";
    std::string extIpv4 = "127.0.0.1";
    std::string extIpv6;
    uint32_t probeDownloadBytes = 65536;
    uint32_t probeMaxUploadBytes = 4u << 20;
    uint32_t infoPayloadLimit = 65536;

    size_t ringCapacity = 4096;   // units kept per channel for the relay
    size_t maxChannels = 64;
    uint32_t keyFrameEvery = 30;  // synthetic units: a key frame every n video units
    bool crcOnSyntheticUnits = true;
    uint64_t sourceSeed = 1;      // the synthetic source's payload pattern

    int firstMessageTimeoutMs = 10000;
    int recvTimeoutMs = 5000;
    int sendTimeoutMs = 5000;
    int connectTimeoutMs = 3000;
    size_t maxConnections = 64;
    // SO_RCVBUF of every accepted connection (0: the system's): a narrow
    // receive window makes a client's writes go out in pieces.
    int recvBufferBytes = 0;
};

// What a scripted connection does instead of (or on top of) the default.
enum class Action {
    Default,             // the role's normal answer
    Alert,               // ALERT with `code`
    Redirect,            // a redirection to `targets`
    Migrate,             // a redirection whose entries carry flag bit 0
    ChannelInfo,         // a channel description even where a redirection is the default
    SvcRes,              // SVC_RES with `code` on a parent link
    SvcStop,             // SVC_STOP on a parent link
    BroadcastInfo,       // BROADCAST_INFO with `code` as its sequence number and `text`
    SysNotify,           // SYS_NOTIFY with `code` and `text`
    BroadcastStop,       // 0x39
    BroadcastStopLegacy, // 0x0A
    BroadcastStopEx,     // 0x42 with `code`
    BroadcastBlock,      // 0x3A
    BroadcastBlockLegacy,// 0x15
    BroadcastTerminate,  // 0x3C
    Close,               // close without an answer (mid-stream with afterUnits)
    Ignore,              // never answer; hold the connection until the peer or Stop ends it
    Stall,               // uplink: stop reading (after afterUnits units) for stallMs, then close
};

// A fault applied to the first message that the step sends.
enum class Fault {
    None,
    WrongVersion,    // the other generation's version byte
    WrongChannel,    // a channel id the client does not expect
    OversizeLength,  // a length above the body limit (or `announcedLength`); the header alone, then close
    TruncatedBody,   // the full length announced, half the body sent, then close
    UnexpectedType,  // `unexpectedType` in place of the real type
    EmptyBody,       // the header announces no body and none is sent
    // Media units only (the body is a record):
    BodyShortByOne,  // the last body byte left out: the record's payload length is one more than the body holds
    RecordTooShort,  // a body of 20 bytes, cut from the record
    SeqAllOnes,      // the record's sequence number bytes all 0xFF (QRX: -1)
    TimeNegative,    // both record times negative (top bit set); a carried CRC is made to match
    EmptyPayload,    // the record's payload left out (length 0); a carried CRC is made to match
};

// Which form of an answer that exists in a plain and an _EX form.
enum class Form { AsRequest, Plain, Ex };

// What the probe role does once the client has closed after the download
// sample.
enum class CallBack {
    Normal,        // NEG_ON, the client's upload sample, NEG_ACK
    None,          // never calls back
    WrongGreeting, // `unexpectedType` in place of NEG_ON, then drains until the client closes
};

struct Step {
    Action action = Action::Default;
    Fault fault = Fault::None;
    Form form = Form::AsRequest;
    uint32_t code = 0;  // member lists: the count field when not 0 (the entries stay `targets`)
    std::vector<PeerTarget> targets;  // redirections (empty: the service itself); member-list entries
    std::string text;
    uint16_t unexpectedType = msg::kInfoRes;
    uint32_t delayMs = 0;     // wait before acting (interrupted by Stop)
    // Wait for CTestService::Release (or Stop) before acting, like delayMs,
    // so that a test orders the answer after an event of its own.
    bool held = false;
    uint32_t afterUnits = 0;  // long-lived links: act after this many media units
    bool repeat = false;      // stays queued: every connection of that type gets it
    uint32_t channelOnBody = 0;  // broadcast start: CHANNEL_ON announces and sends this many body bytes
    uint32_t stallMs = 0;        // Stall: how long reading stops (0: until Stop)
    // OversizeLength on a connection's first answer: the length announced
    // (0: one above the body limit).
    uint32_t announcedLength = 0;
    CallBack callBack = CallBack::Normal;  // probe start only
};

struct TypeCount {
    uint64_t messages = 0;
    uint64_t bytes = 0;  // header and body
};

struct Counters {
    std::map<uint16_t, TypeCount> sent;
    std::map<uint16_t, TypeCount> received;
    uint64_t connections = 0;
    uint64_t refusedConnections = 0;
    uint64_t mediaUnitsServed = 0;    // to viewers' parent links
    uint64_t mediaBytesServed = 0;    // record bytes
    uint64_t mediaUnitsReceived = 0;  // from broadcasters
    uint64_t mediaBytesReceived = 0;
    uint64_t probeCallbacks = 0;      // call-backs that ended with NEG_ACK
    // BROADCAST_INFO messages received on each broadcaster connection, in
    // the order the connections were accepted with CHANNEL_ON.
    std::vector<uint32_t> uplinkInfos;
};

// One received request as the service read it (named fields, for assertions).
struct RequestNote {
    uint16_t type = 0;
    uint8_t depth = 0;
    int64_t chid = -1;
    uint32_t length = 0;
    std::map<std::string, int64_t> fields;
    std::map<std::string, std::string> texts;
};

// A channel as the service holds it.
struct ChannelSnapshot {
    bool exists = false;
    int subStreams = 0;
    int64_t firstSeq = 0, lastSeq = 0;  // units held (0, 0 when none)
    size_t unitsHeld = 0;
    bool broadcasting = false;          // a caster is connected
    uint32_t broadcastStarts = 0;
    bool stopped = false;               // BROADCAST_STOP_EX received
    uint32_t stopCode = 0;
    int64_t casterLastSeq = 0;          // last uplink sequence number
    uint32_t lastInfoSeq = 0;
    std::string lastInfoText;
    uint64_t bropt = 0;
};

}  // namespace testsvc
