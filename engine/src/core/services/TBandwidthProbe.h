// The bandwidth probe of both generations (EstimateBandwidth,
// ZVP_EstimateBandwidth): the redirection server sends a download sample on
// the engine's connection, then calls the engine back on a listening socket
// opened for the probe, and the engine's upload sample travels over that
// call-back connection. Rates are kbit/s (1024 bits per second).
//
// Contract:
// - Runs on the caller's thread (the bandwidth task's, or an export caller's)
//   and builds and tears down its own sockets, codec and buffers; two probes
//   at once each listen on a port of their own.
// - Every step is bounded by the socket's time-outs (connect 3.5 s, receive
//   3 s, send 5 s per stall, accept 5 s), so a run ends within four attempts
//   of them whatever the server does. An abort callback in the setup (a
//   stopping task's) is asked every 50 ms by each of those waits and ends
//   the run early.
// - Each attempt first closes the listening socket and the connection of the
//   one before: no descriptor outlives its attempt.
// - A body length the server announces is refused above kMaxSample before
//   anything is allocated.
// - Rates are computed and capped in floating point and only then converted,
//   so no measured time (however small) gives an undefined conversion.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "CElapsedTime.h"
#include "CMoxSocket.h"
#include "MoxBin.h"
#include "MoxResult.h"
#include "core/services/CNetCapacity.h"
#include "core/services/CServerBody.h"
#include "core/services/TEngineConfig.h"
#include "core/services/TNetProbeTarget.h"
#include "core/services/TNetProbeTraits.h"
#include "core/wire/MsgLog.h"
#include "core/wire/TMsgHeader.h"
#include "core/wire/TMsgValueArg.h"

#define PROBE_LOG(level, fmt, ...) MSG_LOGA(level, Tr::kLogFile, Tr::kProbeFunc, fmt __VA_OPT__(, ) __VA_ARGS__)

template <class G>
class TBandwidthProbe {
public:
    using Tr = TNetProbeTraits<G>;
    using Header = TMsgHeader<G>;

    static constexpr uint16_t kNegOn = 0x12;
    static constexpr uint16_t kNegPayload = 0x13;
    static constexpr uint16_t kNegAck = 0x14;
    static constexpr int kAttempts = 4;
    // The largest sample either side moves.
    static constexpr uint32_t kMaxSample = 16u << 20;
    // Upload sample at any network mode of 1 or more.
    static constexpr uint32_t kMobileUpload = 65536;
    // Download rate when the sample arrived in no measurable time.
    static constexpr uint32_t kInstantDownload = 71680;
    // Upload rate when every attempt measured no time.
    static constexpr uint32_t kInstantUpload = 30720;
    // An upload at or above this that is also at least ten times the
    // download is not believed: the download is reported instead.
    static constexpr uint32_t kUploadDoubt = 10240;

    struct Setup {
        NetProbeTarget target;
        int32_t serviceUploadSize = 0;  // the service record's value, used at network mode 0
        CElapsedTime* stopwatch = nullptr;  // not owned; null: a monotonic one of the probe's own
        MoxSockAbortCB abort = nullptr;     // null: the time-outs alone end the waits
        void* abortParam = nullptr;
    };

    struct Outcome {
        MoxResult rc = mox::kOk;
        uint32_t rawUp = 0;  // measured, capped at 102400
        uint32_t rawDown = 0;
        uint32_t up = 0;  // as reported
        uint32_t down = 0;
    };

    static Setup FromConfig()
    {
        Setup s;
        s.target = NetProbeTarget::FromConfig<G>(nullptr);
        s.serviceUploadSize = TEngineConfig<G>::ServiceInfo::Instance().GetPayloadSizeForUpload();
        return s;
    }

    // The export (without abort) and the task's probe: runs the probe on the
    // configuration; each pointer may be null.
    static void Estimate(unsigned* up, unsigned* down, MoxSockAbortCB abort = nullptr, void* abortParam = nullptr)
    {
        Setup s = FromConfig();
        s.abort = abort;
        s.abortParam = abortParam;
        const Outcome o = Run(s);
        if (up != nullptr) *up = o.up;
        if (down != nullptr) *down = o.down;
    }

    static Outcome Run(const Setup& s)
    {
        PROBE_LOG(MOX_LOG_INFO, "start");
        std::unique_ptr<CElapsedTime> own;
        CElapsedTime* timer = s.stopwatch;
        if (timer == nullptr) {
            own.reset(getCElapsedTime());
            timer = own.get();
        }
        Outcome o;
        if (s.target.netMode == -1) {
            PROBE_LOG(MOX_LOG_EOPR, "error:disconnected");
        } else if (timer == nullptr) {
            o.rc = mox::kErrMemory;
            PROBE_LOG(MOX_LOG_EOPR, "error[0x%08X]:create timer", o.rc);
        } else {
            Attempts run(s, *timer);
            o.rc = run.Go();
            o.rawUp = run.up;
            o.rawDown = run.down;
        }
        PROBE_LOG(MOX_LOG_INFO, "end[0x%08X]:up_kbsp=%d,dn_kbsp=%d", o.rc, static_cast<int>(o.rawUp),
                  static_cast<int>(o.rawDown));
        o.down = o.rawDown;
        o.up = (o.rawUp < kUploadDoubt || static_cast<uint64_t>(o.rawUp) < 10ull * o.rawDown) ? o.rawUp : o.rawDown;
        return o;
    }

    // (bytes + the generation's added bytes) x 8 / seconds / 1024, truncated,
    // capped at 102400; 0 for a time that is not positive.
    static uint32_t Rate(uint32_t bytes, double seconds)
    {
        if (!(seconds > 0)) return 0;
        const double kbps = (static_cast<double>(bytes) + Tr::kAddedBytes) * 8.0 / seconds / 1024.0;
        if (!(kbps > 0)) return 0;
        return kbps >= netcap::kMaxRate ? netcap::kMaxRate : static_cast<uint32_t>(kbps);
    }

private:
    // One run's sockets, buffers and results; the destructor releases them.
    class Attempts {
    public:
        Attempts(const Setup& s, CElapsedTime& timer)
            : target_(s.target),
              where_(s.target.HostText()),
              uploadSize_(UploadSize(s)),
              timer_(timer),
              abort_(s.abort),
              abortParam_(s.abortParam),
              sock_(s.target.ipv6)
        {
        }
        ~Attempts()
        {
            BINReset(&start_);
            sock_.Close();
            sock_.ServerClose();
        }
        Attempts(const Attempts&) = delete;
        Attempts& operator=(const Attempts&) = delete;

        MoxResult Go()
        {
            for (int attempt = 1;; ++attempt) {
                MoxResult rc = Download();
                if (rc == mox::kOk) rc = Upload(attempt);
                if (rc != kAgain) return rc;
            }
        }

        uint32_t up = 0;
        uint32_t down = 0;

    private:
        // Upload measured no time: the next attempt.
        static constexpr MoxResult kAgain = 0xFFFFFFFF;

        static uint32_t UploadSize(const Setup& s)
        {
            if (s.target.netMode != 0) return kMobileUpload;
            return static_cast<uint32_t>(std::clamp<int64_t>(s.serviceUploadSize, 0, kMaxSample));
        }

        // Listens, connects, starts the probe and takes the download sample.
        MoxResult Download()
        {
            sock_.Close();
            sock_.ServerClose();
            BINReset(&start_);
            const char* host = where_.c_str();
            const int port = target_.port;
            uint16_t listenPort = 0;
            MoxResult rc = sock_.Server(&listenPort);
            if (rc != mox::kOk) {
                PROBE_LOG(MOX_LOG_EOPR, "error[0x%08X]:create server socket", rc);
                return rc;
            }
            PROBE_LOG(MOX_LOG_INFO, "server=[%s]:%d", host, port);
            if ((rc = sock_.ConnectHostWithCB(target_.host.c_str(), target_.port, abortParam_, abort_)) != mox::kOk) {
                PROBE_LOG(MOX_LOG_EOPR, "error[0x%08X]:connect host(%s:%d)", rc, host, port);
                return rc;
            }
            MsgU16Arg portArg(listenPort);
            if ((rc = codec_.Create(nullptr, Tr::kNegStart, &start_, &portArg)) != mox::kOk) {
                PROBE_LOG(MOX_LOG_EOPR, "error[0x%08X]:create %s", rc, Tr::kNegStartName);
                return rc;
            }
            rc = sock_.SendDataWithCB(start_.data, static_cast<int>(start_.size), 0, abortParam_, abort_);
            if (rc != mox::kOk) {
                PROBE_LOG(MOX_LOG_EOPR, "error[0x%08X]:send NEG_START(%s:%d),len=%d", rc, host, port,
                          static_cast<int>(start_.size));
                return rc;
            }
            timer_.Start();
            Header hdr{};
            if ((rc = Recv(hdr)) != mox::kOk) {
                PROBE_LOG(MOX_LOG_EOPR, "error[0x%08X]:receive header(%s:%d)", rc, host, port);
                return rc;
            }
            if ((rc = ExpectType(hdr, kNegPayload)) != mox::kOk) return rc;
            const uint32_t len = hdr.BodyLength();
            std::unique_ptr<unsigned char[]> body;
            const CServerBody::Where at{Tr::kLogFile, Tr::kProbeFunc, host, port};
            if ((rc = CServerBody::Receive(sock_, len, kMaxSample, at, &body, abort_, abortParam_)) != mox::kOk)
                return rc;
            const double t = timer_.End();
            down = t == 0 ? kInstantDownload : Rate(len, t);
            PROBE_LOG(MOX_LOG_INFO, "size to download=%d", static_cast<int>(len));
            return mox::kOk;
        }

        // Takes the call-back, sends the upload sample and waits for its acknowledgement.
        MoxResult Upload(int attempt)
        {
            const char* host = where_.c_str();
            const int port = target_.port;
            sock_.Close();
            MoxResult rc = sock_.AcceptWithCB(abortParam_, abort_);
            if (rc != mox::kOk) {
                PROBE_LOG(MOX_LOG_EOPR, "error[%d]:accept", sock_.GetSavedError());
                return rc;
            }
            Header hdr{};
            if ((rc = Recv(hdr)) != mox::kOk) {
                PROBE_LOG(MOX_LOG_EOPR, "error[0x%08X]:receive NEG_ON header(%s:%d)", rc, host, port);
                return rc;
            }
            if ((rc = ExpectType(hdr, kNegOn)) != mox::kOk) return rc;
            const size_t total = G::kHeaderSize + uploadSize_;
            if (!payload_) {
                payload_.reset(new (std::nothrow) unsigned char[total]);
                if (!payload_) {
                    rc = mox::kErrMemory;
                    PROBE_LOG(MOX_LOG_EOPR, "error[0x%08X]:payload allocation", rc);
                    return rc;
                }
                Header out{};
                out.Fill(Tr::kPayloadVersion, 0, kNegPayload, -1, uploadSize_);
                std::memcpy(payload_.get(), out.raw, G::kHeaderSize);
                std::memset(payload_.get() + G::kHeaderSize, 0xFF, uploadSize_);
            }
            timer_.Start();
            rc = sock_.SendDataWithCB(payload_.get(), static_cast<int>(total), 0, abortParam_, abort_);
            if (rc != mox::kOk) {
                PROBE_LOG(MOX_LOG_EOPR, "error[0x%08X]:send NEG_PAYLOAD message(len=%d)", rc, static_cast<int>(total));
                return rc;
            }
            if ((rc = Recv(hdr)) != mox::kOk) {
                PROBE_LOG(MOX_LOG_EOPR, "error[0x%08X]:receive NEG_ACK message(len=%d", rc,
                          static_cast<int>(sizeof hdr.raw));
                return rc;
            }
            const double u = timer_.End();
            if (hdr.Type() != kNegAck) {
                PROBE_LOG(MOX_LOG_EOPR, "error:unexpected message type(0x%X,0x%X)", kNegAck, hdr.Type());
                return mox::kErrNoCodec;
            }
            if (u > 0) {
                up = Rate(uploadSize_, u);
                return mox::kOk;
            }
            if (attempt >= kAttempts) {
                up = kInstantUpload;
                return mox::kOk;
            }
            return kAgain;
        }

        MoxResult Recv(Header& hdr)
        {
            return sock_.RecvDataWithCB(hdr.raw, static_cast<int>(sizeof hdr.raw), 0, abortParam_, abort_);
        }

        static MoxResult ExpectType(const Header& hdr, uint16_t want)
        {
            if (hdr.Type() == want) return mox::kOk;
            PROBE_LOG(MOX_LOG_EOPR, "error[0x%08X]:unexpected message type(0x%X,0x%X)", mox::kErrNoCodec, want,
                      hdr.Type());
            return mox::kErrNoCodec;
        }

        const NetProbeTarget& target_;
        const std::string where_;
        const uint32_t uploadSize_;
        CElapsedTime& timer_;
        const MoxSockAbortCB abort_;
        void* const abortParam_;
        CMoxSocket sock_;
        typename Tr::Codec codec_{true};
        _BIN start_{};
        std::unique_ptr<unsigned char[]> payload_;
    };
};

#undef PROBE_LOG
