// The snapshot upload of one generation, written once: a still picture of a
// broadcast goes to the snapshot server as a multipart form (CSnapshotBody),
// tagged with the channel's ids and whether it has an entry password.
// QRX_SnapShot.cpp and mox/ZVP_SnapShot.cpp are thin C wrappers around it.
//
// M is the model of TChannelExports (TChannelExportsModel.h); the real
// differences between the generations are in TSnapshotTraits.
//
// Rules kept here:
// - the registry reference is held only while the ids, the unique id and
//   the entry password are read, and dropped before the POST: a slow server
//   never keeps a closed channel alive;
// - no lock is held during the POST, which runs on the caller's thread with
//   a 5 s time-out;
// - an unknown handle is no failure: prgmid -1, lock "false", no uniq_id and
//   no rprgmid;
// - the entry password is a secret: only whether it is empty is used.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "CMoxHTTPClient.h"
#include "MoxResult.h"
#include "core/channel/TChannelExports.h"
#include "core/services/CEngineSettings.h"
#include "core/services/CSnapshotBody.h"
#include "core/wire/MsgGeneration.h"
#include "core/wire/MsgLog.h"
#include "mox/CZVPSysParam.h"
#include "zorvqrx/zorvqrx_bin.h"

#define SNAP_LOG(level, fmt, ...) MSG_LOGA(level, M::kLogFile, kFunc, fmt __VA_OPT__(, ) __VA_ARGS__)

template <class G>
struct TSnapshotTraits;
template <>
struct TSnapshotTraits<QRXGeneration> {
    static constexpr bool kSendsUniqId = true;
    static constexpr const char* kDefaultPath = "/gls-svc-ss/upload";
    // No second copy on this generation.
    static bool SecondUploadOn() { return false; }
};
template <>
struct TSnapshotTraits<ZVPGeneration> {
    // The ZVP channel keeps no unique id, so its body has no uniq_id part.
    static constexpr bool kSendsUniqId = false;
    static constexpr const char* kDefaultPath = "/vandel/ss_upload";
    // A second copy goes to the service's fixed snapshot address while the
    // system parameter asks for it.
    static bool SecondUploadOn()
    {
        return CZVPSysParam::Instance().Get(ESysParam::QRX_SNAPSHOT_UPLOAD_ATL) != 0;
    }
};

template <class M>
class TSnapshotUpload {
public:
    using Traits = TSnapshotTraits<typename M::Generation>;
    static constexpr int kTimeoutSeconds = 5;
    static constexpr size_t kMaxHost = 255;
    static constexpr size_t kMaxPath = 1023;
    // What a byte buffer can hold at most; a larger size is not a real buffer.
    static constexpr uint32_t kMaxPictureBytes = 0x3FFFFFFF;
    // The path of the second copy.
    static constexpr const char* kSecondPath = "/gls-svc-ss/upload";
    static constexpr const char* kFunc = "_SetSnapShot";

    // host: "name[:port]", null or empty for the service's snapshot server;
    // path: null or empty for the generation's default. The first upload's
    // result: 0, the HTTP status, or 0xFFFFFFFF when the request failed;
    // 0xE0000001 (nothing sent) for a null picture, or one whose size is
    // over kMaxPictureBytes or whose data is missing.
    static uint32_t Upload(const char* host, const char* path, void* handle, const _BIN* picture)
    {
        if (picture == nullptr) {
            SNAP_LOG(MOX_LOG_EOPR, "error:invalid argument(%s)", "null");
            return mox::kErrInvalidArgument;
        }
        const uint32_t size = picture->size;
        const unsigned char* data = picture->data;
        if (size > kMaxPictureBytes || (size > 0 && data == nullptr)) {
            SNAP_LOG(MOX_LOG_EOPR, "error:invalid argument(%s)", "picture");
            return mox::kErrInvalidArgument;
        }
        SnapshotFields fields = Read(handle);
        fields.picture = data;
        fields.pictureBytes = size;

        const std::string server = Cut(Given(host) ? std::string(host) : DefaultHost(), kMaxHost);
        const std::string target = Cut(Given(path) ? std::string(path) : std::string(Traits::kDefaultPath), kMaxPath);
        const uint32_t rc = Post(server, target, fields);
        if (Traits::SecondUploadOn()) SecondUpload(fields);
        return rc;
    }

private:
    using Held = typename TChannelExports<M>::Held;

    static bool Given(const char* text) { return text != nullptr && *text != '\0'; }
    static std::string Cut(std::string text, size_t max)
    {
        if (text.size() > max) text.resize(max);
        return text;
    }
    static std::string DefaultHost()
    {
        const CStdStrW wide = M::ServiceInfo().GetSnapShotServerName();
        CStdStrA utf8;
        (void)ToUTF8(wide.c_str(), wide.size(), &utf8);
        return std::string(utf8.c_str());
    }

    // The channel's part of the body, read under one registry reference.
    static SnapshotFields Read(void* handle)
    {
        SnapshotFields f;
        Held ch(handle);
        if (!ch) return f;
        f.channelId = ch->GetChannelID();
        f.rootId = ch->GetRootChannelID();
        f.locked = !ch->Info().GetEntryPassword().empty();
        if constexpr (Traits::kSendsUniqId) {
            f.uniqId = ch->Info().Read([](const _CHANNEL_INFO& info) {
                return std::string(info.uniqid, strnlen(info.uniqid, sizeof(info.uniqid)));
            });
        }
        return f;
    }

    // One POST with a boundary of its own.
    static uint32_t Post(const std::string& host, const std::string& path, const SnapshotFields& fields)
    {
        const std::string boundary = CSnapshotBody::DrawBoundary();
        const std::string body = CSnapshotBody::Build(boundary, fields);
        const std::string type = CSnapshotBody::ContentType(boundary);
        const char* headers[] = {"Content-type", type.c_str(), nullptr};
        CMoxHTTPClient client;
        client.Reset();
        client.SetTimeout(kTimeoutSeconds);
        // Bounded by kMaxPictureBytes plus a few hundred bytes: fits an int.
        const int rc = client.POST(host.c_str(), path.c_str(), headers,
                                   reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size()));
        if (rc != 0) SNAP_LOG(MOX_LOG_EOPR, "error:send image(%d)", rc);
        return static_cast<uint32_t>(rc);
    }

    // The copy to the fixed address; its failure is only logged.
    static void SecondUpload(const SnapshotFields& fields)
    {
        const CStdStrA address = CEngineSettings::GetA(EEngineSetting::ZVPSnapshotUpload2);
        if (address.empty()) {
            SNAP_LOG(MOX_LOG_WARN, "second upload skipped: no address");
            return;
        }
        const uint32_t rc = Post(Cut(std::string(address.c_str()), kMaxHost), kSecondPath, fields);
        if (rc != 0) SNAP_LOG(MOX_LOG_EOPR, "error[0x%08X]:upload snapshot", rc);
    }
};

#undef SNAP_LOG
