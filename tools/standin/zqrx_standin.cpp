// A stand-in streaming program: it reaches the library only through its
// public C headers, as a streaming helper outside the project would.
//
//   zqrx_standin broadcast --host H --port P [options]
//   zqrx_standin view      --host H --port P --channel ID [options]
//
// Options:
//   --gen qrx|zvp        generation (qrx)
//   --channel ID         broadcast: ask for this id (-1: the server assigns);
//                        view: the channel to view
//   --seconds S          how long to broadcast or view (5); 0: until SIGTERM
//                        or SIGINT
//   --fps F              video units per second (30)
//   --audio-rate R       audio units per second (43)
//   --video-kbps V       broadcast: video units sized for V kbit/s, a key frame
//                        four times the size of the others (0: the fixed sizes
//                        below)
//   --audio-kbps A       broadcast: audio units sized for A kbit/s (0: 400 bytes)
//   --keyframe-seconds K broadcast: a key frame every K seconds (0: every 30 units)
//   --chunked            broadcast: ask for chunks of large video units (the
//                        engine also chunks when the service's mode asks)
//   --opmode M           operation-mode word (0)
//   --socks5 HOST:PORT   connect through a SOCKS5 proxy
//   --seed N             payload pattern seed (1); both sides must agree
//   --expect-units N     view: stop after N units
//   --log-level L        engine log level (0 none; QRX writes zorvqrx_<pid>.log)
//   --services           start the engine's services (periodic tasks with the
//                        bandwidth estimate, overlay manager, UPnP), as a
//                        program of the service does; off, a viewer never
//                        learns its uplink and takes no children
//   --playout-s P        view: play as a player with a buffer of P seconds
//                        (6): each unit stays in the engine's queue until its
//                        media time is due, P s after the first key frame
//                        came in (StandInPlayout.h); 0: every unit is taken as
//                        it comes in
//   --settle-s S         view: let the engine's services run S seconds (0)
//                        before the channel is asked for, as an agent that
//                        was started before its page: the parameter document
//                        is in when the channel reads its periods
//   --record FILE        view: JSON lines (StandInRecord.h): the open, every
//                        unit taken (its arrival and its play time), once a
//                        second the overlay's figures, the video the queue
//                        holds, and this process's CPU, memory and interface
//                        bytes, the end
//
// Broadcast: video units at the frame rate, a key frame every 30 units, some
// larger than a chunk (10 000 bytes) and one small key frame (2 000 bytes,
// unit 30); audio units of 400 bytes. Each payload carries its data type,
// per-type number, send time and length, a pattern from the seed, and a
// checksum. View: every unit is checked (per-type order without gaps or
// duplicates, pattern and checksum, chunk bits) and the figures printed on
// one line "standin: ..." that tests read. At the end the program checks
// that no engine thread is left. Exit code 0 when every check passed (and,
// viewing, at least one unit came), 1 otherwise, 2 for usage.
// SIGTERM or SIGINT ends either mode early: the viewer releases its channel
// (its record ends with reason "release"), the broadcaster closes; the exit
// code is then 0 when the release or close and the thread check passed (the
// unit figures are the record's to judge).
#include <zorvqrx/zorvqrx.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "StandInArrivalLog.h"
#include "StandInPlayoutClock.h"
#include "StandInProc.h"
#include "StandInRecord.h"

namespace {

using standin::CRecordFile;

constexpr uint32_t kVideo = ZORVQRX_MEDIA_VIDEO;
constexpr uint32_t kAudio = ZORVQRX_MEDIA_AUDIO;
constexpr uint32_t kHeader = 17;  // type, per-type number, send time, length
constexpr uint32_t kKeyEvery = 30;
constexpr uint32_t kLargeVideo = 10000;
constexpr uint32_t kSmallKey = 2000;
constexpr uint32_t kVideoSize = 1500;
constexpr uint32_t kAudioSize = 400;
constexpr int kDrainMs = 500;
constexpr uint32_t kKeyWeight = 4;  // a rated key frame against a plain unit
// Bytes of a media record besides its payload (QRX 52, ZVP 44): the viewer
// counts what travelled, as the service counts what it sent.
constexpr uint32_t kRecordOverheadQrx = 52;
constexpr uint32_t kRecordOverheadZvp = 44;

struct Options {
    std::string mode;
    bool zvp = false;
    std::wstring host;
    uint16_t port = 0;
    int64_t channel = -1;
    double seconds = 5;
    uint32_t fps = 30;
    uint32_t audioRate = 43;
    bool chunked = false;
    uint32_t opMode = 0;
    std::wstring proxyHost;
    uint16_t proxyPort = 0;
    uint32_t seed = 1;
    uint64_t expectUnits = 0;
    int logLevel = 0;
    bool services = false;
    uint32_t videoKbps = 0;
    uint32_t audioKbps = 0;
    uint32_t keyframeSeconds = 0;
    std::string record;
    double playoutS = 6;
    uint32_t settleS = 0;
};

std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

bool Parse(int argc, char** argv, Options* o)
{
    if (argc < 2) return false;
    o->mode = argv[1];
    if (o->mode != "broadcast" && o->mode != "view") return false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&](std::string* v) {
            if (i + 1 >= argc) return false;
            *v = argv[++i];
            return true;
        };
        std::string v;
        auto u32 = [&v] { return static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10)); };
        if (a == "--chunked") {
            o->chunked = true;
        } else if (a == "--services") {
            o->services = true;
        } else if (!next(&v)) {
            return false;
        } else if (a == "--gen") {
            if (v != "qrx" && v != "zvp") return false;
            o->zvp = v == "zvp";
        } else if (a == "--host") {
            o->host = Widen(v);
        } else if (a == "--port") {
            o->port = static_cast<uint16_t>(std::strtoul(v.c_str(), nullptr, 10));
        } else if (a == "--channel") {
            o->channel = std::strtoll(v.c_str(), nullptr, 10);
        } else if (a == "--seconds") {
            o->seconds = std::strtod(v.c_str(), nullptr);
        } else if (a == "--fps") {
            o->fps = u32();
        } else if (a == "--audio-rate") {
            o->audioRate = u32();
        } else if (a == "--opmode") {
            o->opMode = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 0));
        } else if (a == "--socks5") {
            const size_t colon = v.rfind(':');
            if (colon == std::string::npos) return false;
            o->proxyHost = Widen(v.substr(0, colon));
            o->proxyPort = static_cast<uint16_t>(std::strtoul(v.c_str() + colon + 1, nullptr, 10));
        } else if (a == "--seed") {
            o->seed = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
        } else if (a == "--log-level") {
            o->logLevel = static_cast<int>(std::strtol(v.c_str(), nullptr, 10));
        } else if (a == "--expect-units") {
            o->expectUnits = std::strtoull(v.c_str(), nullptr, 10);
        } else if (a == "--video-kbps") {
            o->videoKbps = u32();
        } else if (a == "--audio-kbps") {
            o->audioKbps = u32();
        } else if (a == "--keyframe-seconds") {
            o->keyframeSeconds = u32();
        } else if (a == "--playout-s") {
            char* end = nullptr;
            o->playoutS = std::strtod(v.c_str(), &end);
            if (end == v.c_str() || *end != 0 || !(o->playoutS >= 0 && o->playoutS <= 600)) return false;
        } else if (a == "--settle-s") {
            o->settleS = u32();
            if (o->settleS > 60) return false;
        } else if (a == "--record") {
            if (v.empty()) return false;
            o->record = v;
        } else {
            return false;
        }
    }
    return !o->host.empty() && o->port != 0 && o->fps > 0 && o->seconds >= 0 &&
           o->videoKbps <= 200000 && o->audioKbps <= 10000 && (o->mode == "broadcast" || o->channel != -1) &&
           (o->mode == "view" || o->record.empty());
}

// ---- SIGTERM and SIGINT ----

// Blocked in every thread (before the engine starts any), taken only by
// StopAsked: the loops end at their next turn and the program tears down
// as at the end of its time.
sigset_t StopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}
bool StopAsked()
{
    static bool asked = false;
    if (!asked) {
        const sigset_t set = StopSignals();
        const timespec zero{0, 0};
        asked = sigtimedwait(&set, nullptr, &zero) > 0;
    }
    return asked;
}
// The run's end on the steady clock; --seconds 0 runs until a signal.
std::chrono::steady_clock::time_point EndOf(const Options& o)
{
    const auto now = std::chrono::steady_clock::now();
    if (o.seconds == 0) return std::chrono::steady_clock::time_point::max();
    return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(o.seconds));
}

// ---- the payload pattern ----

uint32_t Fnv(const unsigned char* p, size_t n)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}
void Put32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t Get32(const unsigned char* p)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}
uint64_t NowUs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}
// The pattern byte i of the unit (type, number) under seed.
unsigned char PatternByte(uint32_t seed, uint32_t type, uint32_t number, uint32_t i)
{
    uint32_t x = seed * 2654435761u ^ type * 40503u ^ number * 97u ^ i * 7919u;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    return static_cast<unsigned char>(x >> 24);
}
std::vector<unsigned char> MakePayload(uint32_t seed, uint32_t type, uint32_t number, uint32_t len)
{
    std::vector<unsigned char> p(len);
    p[0] = static_cast<unsigned char>(type);
    Put32(&p[1], number);
    const uint64_t t = NowUs();
    Put32(&p[5], static_cast<uint32_t>(t));
    Put32(&p[9], static_cast<uint32_t>(t >> 32));
    Put32(&p[13], len);
    for (uint32_t i = kHeader; i + 4 < len; ++i) p[i] = PatternByte(seed, type, number, i);
    Put32(&p[len - 4], Fnv(p.data(), len - 4));
    return p;
}
// True when the payload is intact; its send time through sentUs.
bool CheckPayload(uint32_t seed, uint32_t type, uint32_t number, const unsigned char* p, uint32_t len,
                  uint64_t* sentUs)
{
    if (p == nullptr || len < kHeader + 4) return false;
    if (p[0] != type || Get32(&p[1]) != number || Get32(&p[13]) != len) return false;
    if (Get32(&p[len - 4]) != Fnv(p, len - 4)) return false;
    for (uint32_t i = kHeader; i + 4 < len; ++i)
        if (p[i] != PatternByte(seed, type, number, i)) return false;
    *sentUs = static_cast<uint64_t>(Get32(&p[5])) | (static_cast<uint64_t>(Get32(&p[9])) << 32);
    return true;
}

// ---- the callback's record ----

std::mutex g_eventLock;
std::map<unsigned, unsigned> g_events;

int OnEvent(void*, void*, unsigned short event, void*)
{
    std::lock_guard<std::mutex> g(g_eventLock);
    ++g_events[event];
    return 0;
}
std::string EventsText()
{
    std::lock_guard<std::mutex> g(g_eventLock);
    std::string s;
    char buf[32];
    for (const auto& e : g_events) {
        std::snprintf(buf, sizeof(buf), "%s0x%X:%u", s.empty() ? "" : ",", e.first, e.second);
        s += buf;
    }
    return s.empty() ? "none" : s;
}

// ---- the two generations behind one face ----

struct Engine {
    bool zvp;
    void Initialize(int logLevel, uint32_t opMode, bool services) const
    {
        // The log belongs to the QRX side: it is opened there for both.
        (void)QRX_InitializeEx(logLevel, nullptr, zvp ? 0 : opMode, services);
        if (zvp) (void)ZVP_InitializeEx(logLevel, nullptr, opMode, services);
    }
    void Finalize() const
    {
        if (zvp) ZVP_Finalize();
        QRX_Finalize();
    }
    void Proxy(const std::wstring& host, uint16_t port) const
    {
        if (zvp)
            ZVP_SetProxyInfo(ZORVQRX_PROXY_SOCKS5, host.c_str(), port, nullptr, nullptr);
        else
            QRX_SetProxyInfo(ZORVQRX_PROXY_SOCKS5, host.c_str(), port, nullptr, nullptr);
    }
    // Every service host the engine knows of goes to the given server,
    // but for an API host the environment names (a web side that answers
    // the service queries; the media server serves no HTTP).
    void PointServices(const std::wstring& host, uint16_t port) const
    {
        if (zvp) return;  // the ZVP side takes its servers from the calls themselves
        QRX_SetRedirServerName(host.c_str());
        QRX_SetRedirServerDefaultPort(port);
        QRX_SetMediaServerDefaultPort(port);
        if (std::getenv("ZORVQRX_QRX_API_HOST_PRODUCTION") == nullptr) QRX_SetAPIServerName(host.c_str());
        QRX_SetLogServerName(host.c_str());
        QRX_SetSnapShotServerName(host.c_str());
    }
    void* Create(const Options& o, _CHANNEL_INFO* info, uint32_t* err) const
    {
        return zvp ? ZVP_CreateChannelEx(o.host.c_str(), o.port, o.channel, info, nullptr, &OnEvent, err)
                   : QRX_CreateChannelEx(o.host.c_str(), o.port, o.channel, info, nullptr, &OnEvent, err);
    }
    void* Acquire(const Options& o, uint32_t* err) const
    {
        return zvp ? ZVP_AcquireChannel_V2(o.host.c_str(), nullptr, o.port, o.channel, L"", 0, nullptr, &OnEvent,
                                           err, nullptr)
                   : QRX_AcquireChannel_V2(o.host.c_str(), nullptr, o.port, o.channel, L"", 0, nullptr, &OnEvent,
                                           err, nullptr);
    }
    int64_t ChannelId(void* h) const { return zvp ? ZVP_GetChannelId(h) : QRX_GetChannelId(h); }
    uint32_t Close(void* h) const { return zvp ? ZVP_CloseChannelEx(h, 0) : QRX_CloseChannelEx(h, 0); }
    uint32_t Release(void* h) const { return zvp ? ZVP_ReleaseChannel(h) : QRX_ReleaseChannel(h); }
    // One unit in (the record is only read).
    uint32_t Set(void* h, uint32_t type, uint32_t number, uint32_t attr, int64_t time,
                 std::vector<unsigned char>& payload) const
    {
        if (zvp) {
            _ZVP_MEDIA_DATAEX u;
            std::memset(&u, 0, sizeof(u));
            u.typeSeq = number;
            u.attr = attr;
            u.timestamp = time;
            u.type = type;
            u.payload.size = static_cast<uint32_t>(payload.size());
            u.payload.data = payload.data();
            return ZVP_SetMediaDataEx(h, &u);
        }
        _QRX_MEDIA_DATAEX u;
        std::memset(&u, 0, sizeof(u));
        u.typeSeq = number;
        u.attr = attr;
        u.timestamp = time;
        u.type = type;
        u.payload.size = static_cast<uint32_t>(payload.size());
        u.payload.data = payload.data();
        return QRX_SetMediaDataEx(h, &u);
    }
    // The next unit of any type; its payload copied out and freed.
    struct Got {
        uint32_t rc = 0;
        uint32_t type = 0;
        int64_t seq = 0;
        uint64_t number = 0;
        uint32_t attr = 0;
        int64_t time = 0;  // media time, 100 ns
        std::vector<unsigned char> bytes;
    };
    Got Get(void* h, uint32_t type = ZORVQRX_MEDIA_ANY) const
    {
        Got g;
        if (zvp) {
            _ZVP_MEDIA_DATAEX u;
            std::memset(&u, 0, sizeof(u));
            g.rc = ZVP_GetMediaDataEx(h, type, &u);
            if (g.rc == 0) {
                Take(u, &g);
                ZVP_FreeMediaDataEx(&u);
            }
        } else {
            _QRX_MEDIA_DATAEX u;
            std::memset(&u, 0, sizeof(u));
            g.rc = QRX_GetMediaDataEx(h, type, &u);
            if (g.rc == 0) {
                Take(u, &g);
                QRX_FreeMediaDataEx(&u);
            }
        }
        return g;
    }
    // The newest media time (100 ns) of the type in the queue; false while
    // the queue cannot tell (empty, or no unit of the type taken yet).
    bool Newest(void* h, uint32_t type, int64_t* last) const
    {
        int64_t first = 0, cur = 0;
        return (zvp ? ZVP_GetTimeInfo(h, type, &first, &cur, last) : QRX_GetTimeInfo(h, type, &first, &cur, last)) ==
               0;
    }
    // Media time (ms) the queue holds ahead of the video reader.
    int64_t QueuedVideoMs(void* h) const
    {
        return (zvp ? ZVP_GetQueueTimeGap(h, 0, kVideo) : QRX_GetQueueTimeGap(h, 0, kVideo)) / 10000;
    }
    uint32_t RecordOverhead() const { return zvp ? kRecordOverheadZvp : kRecordOverheadQrx; }
    // The parents' summary "servers/sub-streams" (ASCII; "" without parents).
    std::string ParentHost(void* h) const
    {
        wchar_t buf[128] = {};
        (void)(zvp ? ZVP_GetParentHost(h, buf, 128) : QRX_GetParentHost(h, buf, 128));
        std::string s;
        for (const wchar_t* p = buf; *p != 0; ++p) s += (*p > 0 && *p < 0x80) ? static_cast<char>(*p) : '?';
        return s;
    }
    std::string ChildsStatus() const
    {
        std::vector<char> buf(64 * 1024, 0);
        const auto n = static_cast<uint32_t>(buf.size());
        (void)(zvp ? ZVP_GetChildsStatusA(buf.data(), n) : QRX_GetChildsStatusA(buf.data(), n));
        buf.back() = 0;
        return buf.data();
    }
    uint32_t UpBW() const { return zvp ? ZVP_GetPeerUpBW() : QRX_GetPeerUpBW(); }
    template <class U>
    static void Take(const U& u, Got* g)
    {
        g->type = u.type;
        g->seq = static_cast<int64_t>(u.seq);
        g->number = static_cast<uint64_t>(u.typeSeq);
        g->attr = u.attr;
        g->time = u.timestamp;
        if (u.payload.data != nullptr) g->bytes.assign(u.payload.data, u.payload.data + u.payload.size);
    }
};

// ---- broadcast ----

// Unit sizes and key-frame spacing. Without --video-kbps the fixed sizes of
// the checks (large units, one small key frame) apply.
struct Shape {
    uint32_t keyEvery = kKeyEvery;
    uint32_t videoSize = 0;  // 0: the fixed sizes
    uint32_t keySize = 0;
    uint32_t audioSize = kAudioSize;
};
Shape ShapeOf(const Options& o)
{
    Shape s;
    constexpr uint32_t kMin = kHeader + 4;
    if (o.keyframeSeconds > 0) s.keyEvery = std::max<uint32_t>(1, o.keyframeSeconds * o.fps);
    if (o.videoKbps > 0) {
        // One key frame weighs kKeyWeight plain ones; the mean stays at the rate.
        const uint64_t perFrame = uint64_t(o.videoKbps) * 125 / o.fps;
        const uint64_t plain = perFrame * s.keyEvery / (s.keyEvery + kKeyWeight - 1);
        s.videoSize = static_cast<uint32_t>(std::max<uint64_t>(kMin, plain));
        s.keySize = static_cast<uint32_t>(std::max<uint64_t>(kMin, plain * kKeyWeight));
    }
    if (o.audioKbps > 0 && o.audioRate > 0)
        s.audioSize = static_cast<uint32_t>(std::max<uint64_t>(kMin, uint64_t(o.audioKbps) * 125 / o.audioRate));
    return s;
}

int Broadcast(const Options& o, const Engine& e)
{
    _ZQMS_AMMediaType video, audio;
    std::memset(&video, 0, sizeof(video));
    std::memset(&audio, 0, sizeof(audio));
    static const unsigned char kVideoMajor[16] = {'v', 'i', 'd', 's'};
    static const unsigned char kAudioMajor[16] = {'a', 'u', 'd', 's'};
    std::memcpy(video.majorType, kVideoMajor, 16);
    std::memcpy(audio.majorType, kAudioMajor, 16);
    video.temporalCompression = 1;
    audio.fixedSizeSamples = 1;
    _ZQMS_AMMediaType* types[2] = {&video, &audio};
    _CHANNEL_INFO info;
    std::memset(&info, 0, sizeof(info));
    std::snprintf(info.title, sizeof(info.title), "stand-in");
    info.resH = 1280;
    info.resV = 720;
    info.qV = 900;  // 30 kbit per frame at 30 fps: chunks of 4096 bytes
    info.fps = static_cast<uint16_t>(o.fps);
    info.qA = 128;
    info.mediaTypeCount = 2;
    info.mediaTypes = types;
    if (o.chunked) info.bropt |= ZORVQRX_BROPT_CHUNKED;

    uint32_t err = 0;
    void* h = e.Create(o, &info, &err);
    if (h == nullptr) {
        std::printf("standin: mode=broadcast error=0x%08X\n", err);
        return 1;
    }
    std::printf("standin: channel=%lld\n", static_cast<long long>(e.ChannelId(h)));
    std::fflush(stdout);

    const auto start = std::chrono::steady_clock::now();
    const auto end = EndOf(o);
    const Shape shape = ShapeOf(o);
    bool stopped = false;
    const std::chrono::duration<double> videoStep(1.0 / o.fps);
    const std::chrono::duration<double> audioStep(o.audioRate > 0 ? 1.0 / o.audioRate : 1e9);
    auto nextVideo = start;
    auto nextAudio = start;
    uint32_t videoNo = 0, audioNo = 0, refused = 0;
    uint32_t large = 0, smallKey = 0;
    // The one key frame shorter than a chunk goes out near the middle of the
    // broadcast (never the first key frame): a viewer that joins late on a
    // loaded machine still sees it.
    const uint32_t frames = static_cast<uint32_t>(o.seconds * o.fps);
    const uint32_t smallKeyNo = std::max<uint32_t>(1, frames / 2 / shape.keyEvery) * shape.keyEvery + 1;
    while (true) {
        const auto next = std::min(nextVideo, nextAudio);
        if (next >= end) break;
        if (StopAsked()) {
            stopped = true;
            break;
        }
        std::this_thread::sleep_until(next);
        const bool isVideo = nextVideo <= nextAudio;
        uint32_t rc = 0;
        if (isVideo) {
            ++videoNo;
            const bool key = (videoNo - 1) % shape.keyEvery == 0;
            uint32_t len = kVideoSize;
            if (shape.videoSize != 0) {
                len = key ? shape.keySize : shape.videoSize;
            } else if (videoNo == smallKeyNo) {
                len = kSmallKey;
                ++smallKey;
            } else if (key || videoNo % 7 == 3) {
                len = kLargeVideo;
                ++large;
            }
            auto payload = MakePayload(o.seed, kVideo, videoNo, len);
            const int64_t time = static_cast<int64_t>(videoNo) * 10000000 / o.fps;
            rc = e.Set(h, kVideo, videoNo, key ? ZORVQRX_ATTR_KEY_FRAME : 0, time, payload);
            nextVideo += std::chrono::duration_cast<std::chrono::steady_clock::duration>(videoStep);
        } else {
            ++audioNo;
            auto payload = MakePayload(o.seed, kAudio, audioNo, shape.audioSize);
            const int64_t time = static_cast<int64_t>(audioNo) * 10000000 / std::max<uint32_t>(o.audioRate, 1);
            rc = e.Set(h, kAudio, audioNo, 0, time, payload);
            nextAudio += std::chrono::duration_cast<std::chrono::steady_clock::duration>(audioStep);
        }
        if (rc != 0) ++refused;
    }
    // The close ends the uplink at once: the units still queued are let go
    // out first.
    std::this_thread::sleep_for(std::chrono::milliseconds(kDrainMs));
    const uint32_t closeRc = e.Close(h);
    std::printf("standin: mode=broadcast video=%u audio=%u large=%u small_key=%u refused=%u close=0x%08X events=%s\n",
                videoNo, audioNo, large, smallKey, refused, closeRc, EventsText().c_str());
    if (stopped) return closeRc == 0 ? 0 : 1;
    return refused == 0 && closeRc == 0 ? 0 : 1;
}

// ---- view ----

// Once a second: the overlay's figures through the C interface and this
// process's own costs.
standin::SecondRecord SampleSecond(const Engine& e, void* h, const std::string& iface)
{
    standin::SecondRecord s;
    s.tUs = standin::RealtimeUs();
    s.parent = e.ParentHost(h);
    s.childs = e.ChildsStatus();
    for (size_t at = s.childs.find("child="); at != std::string::npos; at = s.childs.find("child=", at + 6))
        ++s.childLinks;
    s.upBw = e.UpBW();
    (void)standin::ReadCpuTicks(&s.cpuTicks);
    s.clkTck = sysconf(_SC_CLK_TCK);
    (void)standin::ReadRssKb(&s.rssKb);
    standin::InterfaceCounters c;
    if (standin::ReadInterfaceCounters(iface, &c)) {
        s.rxBytes = c.rxBytes;
        s.txBytes = c.txBytes;
        s.rxPackets = c.rxPackets;
        s.txPackets = c.txPackets;
    }
    return s;
}

// What the viewer found in the units it took.
struct Tally {
    std::map<uint32_t, uint64_t> last;  // per-type number last taken
    uint64_t received = 0, gaps = 0, duplicates = 0, corrupt = 0, reassembled = 0, wholeSmallKey = 0, badBits = 0;
    uint64_t bytes = 0;
    std::vector<uint64_t> latencies;  // generation to take, us

    // Checks one unit taken at playUs that came in at arrivedUs, and records it.
    void Take(const Options& o, const Engine& e, CRecordFile& record, const Engine::Got& g, uint64_t arrivedUs,
              uint64_t playUs)
    {
        ++received;
        bytes += g.bytes.size();
        uint64_t& prev = last[g.type];
        if (prev != 0 && g.number <= prev)
            ++duplicates;
        else if (prev != 0 && g.number != prev + 1)
            gaps += g.number - prev - 1;
        if (g.number > prev) prev = g.number;
        uint64_t sent = 0;
        const bool intact = CheckPayload(o.seed, g.type, static_cast<uint32_t>(g.number), g.bytes.data(),
                                         static_cast<uint32_t>(g.bytes.size()), &sent);
        if (record.IsOpen()) {
            standin::UnitRecord u;
            u.seq = g.seq;
            u.video = g.type == kVideo;
            u.key = (g.attr & ZORVQRX_ATTR_KEY_FRAME) != 0;
            u.mediaMs = g.time / 10000;
            u.genUs = intact ? sent : 0;
            u.arrUs = arrivedUs;
            u.playUs = playUs;
            u.bytes = g.bytes.size() + e.RecordOverhead();
            u.ok = intact;
            record.Unit(u);
        }
        if (!intact) {
            ++corrupt;
            return;
        }
        latencies.push_back(playUs > sent ? playUs - sent : 0);
        const bool chunkBits = (g.attr & ZORVQRX_ATTR_CHUNK) != 0;
        if (chunkBits) {
            // A reassembled unit keeps its first chunk's word.
            if ((g.attr & ZORVQRX_ATTR_CHUNK_FIRST) == 0 || g.bytes.size() <= 4096) ++badBits;
            ++reassembled;
        }
        if (g.type == kVideo && g.bytes.size() == kSmallKey) {
            if (chunkBits || (g.attr & ZORVQRX_ATTR_KEY_FRAME) == 0) ++badBits;
            ++wholeSmallKey;
        }
    }
};

// The player: per type one unit taken ahead (so that the queue's reader of
// the type is placed and its newest time can be asked), played when due.
struct Player {
    struct Lane {
        uint32_t type;
        standin::CArrivalLog arrivals;
        bool held = false;
        Engine::Got next;
        uint64_t arrivedUs = 0;
    };
    Lane lanes[2] = {{kVideo, {}, false, {}, 0}, {kAudio, {}, false, {}, 0}};
    standin::CPlayoutClock clock;
    explicit Player(double playoutS) : clock(static_cast<uint64_t>(playoutS * 1e6)) {}

    // One turn: notes arrivals, takes ahead, plays what is due. The wall time
    // of the next due unit (0: none held) through nextDueUs.
    void Turn(const Options& o, const Engine& e, void* h, CRecordFile& record, Tally& t, uint64_t* nextDueUs)
    {
        const uint64_t now = standin::RealtimeUs();
        for (Lane& l : lanes) {
            int64_t newest = 0;
            if (e.Newest(h, l.type, &newest)) l.arrivals.Saw(newest, now);
        }
        *nextDueUs = 0;
        for (Lane& l : lanes) {
            for (;;) {
                if (!l.held) {
                    l.next = e.Get(h, l.type);
                    if (l.next.rc != 0) break;
                    l.held = true;
                    l.arrivedUs = l.arrivals.ArrivalOf(l.next.time, now);
                }
                // Before the first key frame no video can play: a player drops it.
                const bool key = (l.next.attr & ZORVQRX_ATTR_KEY_FRAME) != 0;
                if (!clock.Started() && l.type == kVideo && key) clock.Start(l.arrivedUs, l.next.time);
                const bool dropNow = !clock.Started() && l.type == kVideo;
                if (!dropNow && (!clock.Started() || clock.DueUs(l.next.time) > now)) {
                    if (clock.Started()) {
                        const uint64_t due = clock.DueUs(l.next.time);
                        if (*nextDueUs == 0 || due < *nextDueUs) *nextDueUs = due;
                    }
                    break;
                }
                t.Take(o, e, record, l.next, l.arrivedUs, now);
                l.arrivals.TakenUpTo(l.next.time);
                l.held = false;
            }
        }
    }
};

int View(const Options& o, const Engine& e)
{
    CRecordFile record;
    if (!o.record.empty() && !record.Open(o.record)) {
        std::printf("standin: mode=view error=cannot open %s: %s\n", o.record.c_str(), std::strerror(errno));
        return 1;
    }
    const std::string iface = standin::FirstInterface();
    // A stop during the settling goes on to the acquire: the loop after it
    // releases at once, so the record still has its open and its end.
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(o.settleS);
    while (std::chrono::steady_clock::now() < settled && !StopAsked())
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    uint32_t err = 0;
    const uint64_t acquireUs = standin::RealtimeUs();
    void* h = e.Acquire(o, &err);
    record.Opened(acquireUs, standin::RealtimeUs(), h == nullptr ? (err != 0 ? err : 0xE0000000u) : 0u);
    if (h == nullptr) {
        std::printf("standin: mode=view error=0x%08X\n", err);
        return 1;
    }
    Tally t;
    Player player(o.playoutS);
    const auto end = EndOf(o);
    auto nextSecond = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    bool stopped = false;
    constexpr uint64_t kPollUs = 5000;
    while (std::chrono::steady_clock::now() < end && (o.expectUnits == 0 || t.received < o.expectUnits)) {
        if (StopAsked()) {
            stopped = true;
            break;
        }
        if (record.IsOpen() && std::chrono::steady_clock::now() >= nextSecond) {
            nextSecond += std::chrono::seconds(1);
            standin::SecondRecord s = SampleSecond(e, h, iface);
            s.queueMs = e.QueuedVideoMs(h);
            record.Second(s);
        }
        if (o.playoutS == 0) {
            Engine::Got g = e.Get(h);
            if (g.rc != 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(kPollUs));
                continue;
            }
            const uint64_t arrivedUs = standin::RealtimeUs();
            t.Take(o, e, record, g, arrivedUs, arrivedUs);
            continue;
        }
        uint64_t nextDueUs = 0;
        player.Turn(o, e, h, record, t, &nextDueUs);
        // Arrivals are noted at the polls: sleep no longer than one poll.
        const uint64_t now = standin::RealtimeUs();
        uint64_t waitUs = kPollUs;
        if (nextDueUs > now && nextDueUs - now < waitUs) waitUs = nextDueUs - now;
        std::this_thread::sleep_for(std::chrono::microseconds(waitUs));
    }
    const uint32_t releaseRc = e.Release(h);
    record.End(standin::RealtimeUs(), stopped ? "release" : "seconds");
    std::vector<uint64_t>& latencies = t.latencies;
    std::sort(latencies.begin(), latencies.end());
    const uint64_t p50 = latencies.empty() ? 0 : latencies[latencies.size() / 2];
    const uint64_t p99 = latencies.empty() ? 0 : latencies[latencies.size() * 99 / 100];
    const uint64_t maxLat = latencies.empty() ? 0 : latencies.back();
    std::printf("standin: mode=view received=%llu bytes=%llu gaps=%llu duplicates=%llu corrupt=%llu reassembled=%llu "
                "small_key=%llu bad_bits=%llu latency_p50_us=%llu latency_p99_us=%llu latency_max_us=%llu "
                "release=0x%08X events=%s\n",
                static_cast<unsigned long long>(t.received), static_cast<unsigned long long>(t.bytes),
                static_cast<unsigned long long>(t.gaps), static_cast<unsigned long long>(t.duplicates),
                static_cast<unsigned long long>(t.corrupt), static_cast<unsigned long long>(t.reassembled),
                static_cast<unsigned long long>(t.wholeSmallKey), static_cast<unsigned long long>(t.badBits),
                static_cast<unsigned long long>(p50), static_cast<unsigned long long>(p99),
                static_cast<unsigned long long>(maxLat), releaseRc, EventsText().c_str());
    if (!record.Good()) std::printf("standin: record write failed\n");
    if (stopped) return releaseRc == 0 && record.Good() ? 0 : 1;
    const bool ok = t.received > 0 && t.gaps == 0 && t.duplicates == 0 && t.corrupt == 0 && t.badBits == 0 &&
                    releaseRc == 0 && record.Good();
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!Parse(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: zqrx_standin broadcast|view --host H --port P [--gen qrx|zvp] [--channel ID] "
                     "[--seconds S] [--fps F] [--audio-rate R] [--chunked] [--opmode M] [--socks5 HOST:PORT] "
                     "[--seed N] [--expect-units N] [--log-level L] [--services] [--video-kbps V] [--audio-kbps A] "
                     "[--keyframe-seconds K] [--playout-s P] [--settle-s S] [--record FILE]\n");
        return 2;
    }
    // Threads before the engine starts. A sanitizer starts a thread of its
    // own with the first other thread: one short thread makes it start now.
    const sigset_t stops = StopSignals();
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    std::thread([] {}).join();
    // A joined thread is counted a moment longer, until the kernel has
    // reaped it: the lowest count over 50 ms is the settled one.
    int threadsBefore = standin::ThreadCount();
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        threadsBefore = std::min(threadsBefore, standin::ThreadCount());
    }
    const Engine e{o.zvp};
    e.Initialize(o.logLevel, o.opMode, o.services);
    if (!o.proxyHost.empty()) e.Proxy(o.proxyHost, o.proxyPort);
    e.PointServices(o.host, o.port);
    const int rc = o.mode == "broadcast" ? Broadcast(o, e) : View(o, e);
    e.Finalize();
    // After the release or close and the finalise no engine thread is left;
    // threads just joined may be counted for a moment longer.
    int threads = standin::ThreadCount() - threadsBefore;
    for (int i = 0; i < 100 && threads > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        threads = standin::ThreadCount() - threadsBefore;
    }
    std::printf("standin: threads_left=%d\n", threads);
    std::fflush(stdout);
    return rc != 0 ? rc : (threads == 0 ? 0 : 1);
}
