// The channel lifecycle exports of one generation, written once: create
// (broadcast) and acquire (view), release, close, stop, suspend, resume,
// cut-down, clearing the registry, a new root id, and the ids and simple
// values of a channel. QRX_Channel.cpp and mox/ZVP_Channel.cpp are thin C
// wrappers around it; func is the export's name for the log lines.
//
// M provides:
//   using Generation;                    // QRXGeneration or ZVPGeneration
//   using Channel;                       // CQRXChannel, CZVPChannel
//   static auto& Registry();             // the generation's registry
//   static auto& UserInfo();             // the generation's user information
//   using UserNames;                     // its layout (relay token names)
//   static auto& ServiceInfo();          // redirection host and port
//   static constexpr const char* kLogFile;
//
// Rules kept here:
// - every call that names a handle holds one registry reference while it
//   works and drops it before it returns (both generations);
// - a null err is accepted by every create and acquire call;
// - the acquire claims its channel id in the registry before it opens, so
//   two acquires of one id racing give one handle and 0xE0000104;
// - a released or closed channel is freed only once no call holds it;
// - the entry password is handed out as a copy per calling thread and never
//   logged.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "CStdStr.h"
#include "MoxResult.h"
#include "core/channel/CParamToInfo.h"
#include "core/channel/CReleaseSleep.h"
#include "core/channel/ChannelEvents.h"
#include "core/services/TEngineConfig.h"
#include "core/services/TEngineServices.h"
#include "core/wire/MsgLog.h"
#include "zorvqrx/zorvqrx_channel.h"
#include "zorvqrx/zorvqrx_command.h"

#define CHEXP_LOG(level, func, fmt, ...) MSG_LOGA(level, M::kLogFile, func, fmt __VA_OPT__(, ) __VA_ARGS__)

template <class M>
class TChannelExports {
public:
    using G = typename M::Generation;
    using Channel = typename M::Channel;
    using Attr = typename Channel::Attr;
    using Config = TEngineConfig<G>;

    static constexpr uint32_t kErrAlreadyOpen = 0xE0000104;
    static constexpr uint32_t kOpModeOneChannel = 0x1;  // relay tokens of the acquire
    static constexpr uint32_t kOpModeSameId = 0x2;      // several channels of one id
    static constexpr uint32_t kReleaseSleepMs = 500;
    static constexpr uint32_t kCloseSleepMs = 1000;

    // A registry reference held for the length of one call.
    class Held {
    public:
        explicit Held(void* handle) : ch_(M::Registry().GetChannel(handle)) {}
        ~Held() { M::Registry().ReleaseChannel(ch_); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        explicit operator bool() const { return ch_ != nullptr; }
        Channel* operator->() const { return ch_; }
        Channel* get() const { return ch_; }

    private:
        Channel* ch_;
    };

    // ---- create (broadcast) ----

    // A narrow (UTF-8) argument of the A forms as the W forms take it; empty for null.
    static std::wstring Widen(const char* utf8)
    {
        if (utf8 == nullptr) return std::wstring();
        CStdStrA in(utf8);
        CStdStrW out;
        (void)FromUTF8W(&in, &out);
        return std::wstring(out.c_str());
    }

    static void* CreateChannelEx(const wchar_t* host, uint16_t port, int64_t chid, _CHANNEL_INFO* info, void* cbParam,
                                 ChannelEventCallback cb, uint32_t* err, const char* func)
    {
        if (info == nullptr) return Fail(err, mox::kErrInvalidArgument);
        if ((info->bropt & ZORVQRX_BROPT_MULTI_SOURCE) != 0) {
            _CHANNEL_INFO* one[1] = {info};
            return CreateMultiChannel(host, nullptr, port, -1, one, 1, cbParam, cb, err, nullptr, nullptr);
        }
        CHEXP_LOG(MOX_LOG_INFO, func, "start");
        auto* ch = new Channel(true);
        if (chid != -1) {
            ch->SetChannelID(chid);
            info->bropt |= ZORVQRX_BROPT_RETRY;
            CHEXP_LOG(MOX_LOG_INFO, func, "retry:%lld@%s", static_cast<long long>(chid), Narrow(host).c_str());
        }
        const std::string pwd(info->entrypwd, strnlen(info->entrypwd, sizeof(info->entrypwd)));
        MoxResult rc = ch->StartCast(host, nullptr, port, info, pwd.c_str(), cbParam, cb, nullptr);
        void* cell = nullptr;
        if (rc == mox::kOk && (cell = M::Registry().NewCell(ch)) == nullptr) {
            ch->StopCast();
            rc = mox::kErrMemory;
        }
        if (rc != mox::kOk) {
            delete ch;
            CHEXP_LOG(MOX_LOG_EOPR, func, "error[0x%08X]:start cast", rc);
            return Fail(err, rc);
        }
        (void)M::Registry().Add(ch->GetChannelID(), ch, cell);
        Store(err, mox::kOk);
        CHEXP_LOG(MOX_LOG_INFO, func, "end");
        return cell;
    }

    static void* CreateChannelWithParam(const wchar_t* host, uint16_t port, int64_t chid,
                                        const _QRX_CHANNEL_PARAM* param, uint32_t mediaTypeCount,
                                        _ZQMS_AMMediaType** mediaTypes, void* cbParam, ChannelEventCallback cb,
                                        uint32_t* err, const char* func)
    {
        if (param == nullptr) return Fail(err, mox::kErrInvalidArgument);
        CHEXP_LOG(MOX_LOG_INFO, func, "start");
        _CHANNEL_INFO info;
        std::memset(&info, 0, sizeof(info));
        CParamToInfo::Fill(*param, &info);
        // The record's cookie string, as the authentication setter takes it.
        CStdStrA auth(std::string(param->auth, strnlen(param->auth, sizeof(param->auth))));
        CStdStrW wide;
        if (FromUTF8W(&auth, &wide) == 0) (void)M::UserInfo().ParseAuth(wide.c_str());
        info.mediaTypeCount = mediaTypeCount;
        info.mediaTypes = mediaTypes;
        void* handle = CreateChannelEx(host, port, chid, &info, cbParam, cb, err, func);
        CHEXP_LOG(MOX_LOG_INFO, func, "end");
        return handle;
    }

    // A multi-source broadcast of count descriptions (Ex server lists in host
    // and host6). A non-empty relay token becomes the user's sent and
    // broadcaster relay tokens; castText is the cast token (null: none).
    // Neither is logged.
    static void* CreateMultiChannel(const wchar_t* host, const wchar_t* host6, uint16_t port, int64_t rootId,
                                    _CHANNEL_INFO** infos, int count, void* cbParam, ChannelEventCallback cb,
                                    uint32_t* err, const char* relay, const char* castText)
    {
        static constexpr const char* func = "_CreateMultiChannel";
        if (relay != nullptr && relay[0] != '\0') {
            CStdStrA utf8(relay);
            CStdStrW token;
            if (FromUTF8W(&utf8, &token) == 0) {
                M::UserInfo().Add(CStdStrW(M::UserNames::kRelay), token);
                M::UserInfo().Add(CStdStrW(M::UserNames::kRelayBroadcaster), token);
            }
        }
        CHEXP_LOG(MOX_LOG_INFO, func, "start");
        if (infos == nullptr || count < 1) return Fail(err, mox::kErrInvalidArgument);
        auto* ch = new Channel(true);
        std::string pwd;
        if (infos[0] != nullptr) pwd.assign(infos[0]->entrypwd, strnlen(infos[0]->entrypwd, sizeof(infos[0]->entrypwd)));
        MoxResult rc =
            ch->MultiStartCastEx(host, host6, port, rootId, infos, count, pwd.c_str(), cbParam, cb, castText);
        void* cell = nullptr;
        if (rc == mox::kOk && (cell = M::Registry().NewCell(ch)) == nullptr) {
            ch->StopCast();
            rc = mox::kErrMemory;
        }
        if (rc != mox::kOk) {
            ch->StopCast();
            delete ch;
            CHEXP_LOG(MOX_LOG_EOPR, func, "error[0x%08X]:start multi cast", rc);
            CHEXP_LOG(MOX_LOG_INFO, func, "end");
            return Fail(err, rc);
        }
        (void)M::Registry().Add(ch->GetChannelID(), ch, cell);
        Store(err, mox::kOk);
        CHEXP_LOG(MOX_LOG_INFO, func, "end");
        return cell;
    }

    // ---- acquire (view) ----

    static void* AcquireChannel(const wchar_t* host, const wchar_t* host6, uint16_t port, int64_t chid,
                                const wchar_t* entryPwd, Attr attr, void* cbParam, ChannelEventCallback cb,
                                uint32_t* err, const char* relay, const char* func)
    {
        if ((Config::OpMode() & kOpModeOneChannel) != 0 && relay != nullptr && relay[0] != '\0') {
            CStdStrA utf8(relay);
            CStdStrW token;
            if (FromUTF8W(&utf8, &token) == 0) {
                M::UserInfo().Add(CStdStrW(M::UserNames::kRelay), token);
                M::UserInfo().Add(CStdStrW(M::UserNames::kRelayViewer), token);
            }
        }
        return AcquireCore(host, host6, port, chid, Narrow(entryPwd), attr, cbParam, cb, err, func);
    }

    // The acquire core, path without a handle.
    static void* AcquireCore(const wchar_t* host, const wchar_t* host6, uint16_t port, int64_t chid,
                             const std::string& entryPwd, Attr attr, void* cbParam, ChannelEventCallback cb,
                             uint32_t* err, const char* func)
    {
        CHEXP_LOG(MOX_LOG_INFO, func, "start");
        const bool claim = (Config::OpMode() & kOpModeSameId) == 0;
        if (claim && !M::Registry().Reserve(chid, false)) {
            CHEXP_LOG(MOX_LOG_EOPR, func, "error:already established channel(%lld)", static_cast<long long>(chid));
            return Fail(err, kErrAlreadyOpen);
        }
        auto* ch = new Channel(true);
        ch->Info().SetEntryPassword(entryPwd.c_str());
        MoxResult rc = Open(*ch, host, host6, port, chid, attr, entryPwd.c_str(), cbParam, cb);
        void* cell = nullptr;
        if (rc == mox::kOk && (cell = M::Registry().NewCell(ch)) == nullptr) rc = mox::kErrMemory;
        if (rc != mox::kOk) {
            ch->Close();
            delete ch;
            if (claim) M::Registry().Unreserve(chid);
            CHEXP_LOG(MOX_LOG_EOPR, func, "error[0x%08X]:open", rc);
            return Fail(err, rc);
        }
        M::Registry().Lock();
        (void)M::Registry().Add(ch->GetChannelID(), ch, cell);
        M::Registry().Unlock();
        if (claim) M::Registry().Unreserve(chid);
        Store(err, mox::kOk);
        CHEXP_LOG(MOX_LOG_INFO, func, "end");
        return cell;
    }

    // ---- teardown ----

    static uint32_t ReleaseChannel(void* handle, const char* func)
    {
        CHEXP_LOG(MOX_LOG_INFO, func, "start");
        if constexpr (requires { M::Registry().LockSwitch(); }) M::Registry().LockSwitch();
        Channel* ch = TakeCell(handle);
        uint32_t rc = mox::kOk;
        if (ch == nullptr) {
            CHEXP_LOG(MOX_LOG_EOPR, func, "no valid channel");
            rc = mox::kErrInvalidArgument;
        } else {
            Teardown(ch, false, 0, func);
            M::Registry().AddReleased(handle);
        }
        if constexpr (requires { M::Registry().UnlockSwitch(); }) M::Registry().UnlockSwitch();
        CHEXP_LOG(MOX_LOG_INFO, func, "end");
        return rc;
    }

    // The old channel of a successful switch, no longer in any cell: closed,
    // taken out of the registry and freed now or once no call holds it.
    static void ReleaseSwitchedOut(Channel* ch, const char* func) { Teardown(ch, false, 0, func); }

    static uint32_t CloseChannelEx(void* handle, uint32_t stopCode, const char* func)
    {
        CHEXP_LOG(MOX_LOG_INFO, func, "start");
        Channel* ch = TakeCell(handle);
        if (ch == nullptr) {
            CHEXP_LOG(MOX_LOG_EOPR, func, "no valid channel");
            return mox::kErrInvalidArgument;
        }
        Teardown(ch, true, stopCode, func);
        M::Registry().AddReleased(handle);
        CHEXP_LOG(MOX_LOG_INFO, func, "end");
        return mox::kOk;
    }

    static uint32_t StopChannel(void* handle, uint32_t reason, const char* func)
    {
        CHEXP_LOG(MOX_LOG_INFO, func, "start");
        Held ch(handle);
        if (!ch) return mox::kErrInvalidArgument;
        ch->Stop(static_cast<int>(reason));
        CHEXP_LOG(MOX_LOG_INFO, func, "end");
        return mox::kOk;
    }
    static bool IsChannelStopped(void* handle, const char* func)
    {
        CHEXP_LOG(MOX_LOG_INFO, func, "start");
        Held ch(handle);
        if (!ch) {
            CHEXP_LOG(MOX_LOG_EOPR, func, "invalid channel");
            return true;
        }
        const bool stopped = ch->IsStopped();
        CHEXP_LOG(MOX_LOG_INFO, func, "end(%d)", stopped ? 1 : 0);
        return stopped;
    }
    static uint32_t SuspendChannel(void* handle)
    {
        if (Held ch(handle); ch) ch->Suspend(false);
        return mox::kOk;
    }
    static uint32_t ResumeChannel(void* handle)
    {
        if (Held ch(handle); ch) ch->Resume(false);
        return mox::kOk;
    }
    static uint32_t CutDownChannel(void* handle, int index)
    {
        Held ch(handle);
        if (!ch) return mox::kErrInvalidArgument;
        ch->CutDown(index);
        return mox::kOk;
    }
    // A new sub-channel in the slot on the redirection server.
    static uint32_t RestoreSubChannel(void* handle, int index, _CHANNEL_INFO* info)
    {
        Held ch(handle);
        if (!ch) return mox::kErrInvalidArgument;
        const CStdStrW host = M::ServiceInfo().GetRedirServerName();
        return ch->RestoreSubChannel(index, host.c_str(), nullptr, M::ServiceInfo().GetRedirServerDefaultPort(), info);
    }
    static void ClearChannelCollection() { M::Registry().Clear(); }

    static int64_t GenerateRootChannelId(const char* func)
    {
        Channel ch(true);
        const CStdStrW host = M::ServiceInfo().GetRedirServerName();
        const MoxResult rc = ch.QueryRootChannelID(host.c_str(), nullptr, M::ServiceInfo().GetRedirServerDefaultPort());
        if (rc != mox::kOk) {
            CHEXP_LOG(MOX_LOG_EOPR, func, "error[0x%08X]:get root channel id", rc);
            return -1;
        }
        return ch.GetRootChannelID();
    }

    // ---- ids and simple values ----

    static int64_t GetChannelId(void* h) { return Value(h, int64_t{-1}, [](Channel& c) { return c.GetChannelID(); }); }
    static int64_t GetRootChannelId(void* h)
    {
        return Value(h, int64_t{-1}, [](Channel& c) { return c.GetRootChannelID(); });
    }
    static int64_t GetParentChannelID(void* h)
    {
        return Value(h, int64_t{0}, [](Channel& c) { return c.GetParentChannelID(); });
    }
    static int64_t GetFirstChannelIdInChain(void* h)
    {
        return Value(h, int64_t{-1}, [](Channel& c) { return c.GetFirstChannelIdInChain(); });
    }
    static uint32_t GetProfileId(void* h)
    {
        return Value(h, uint32_t{0}, [](Channel& c) { return c.Info().GetProfileID(); });
    }
    static uint32_t GetLastError(void* h)
    {
        return Value(h, uint32_t{0}, [](Channel& c) { return static_cast<uint32_t>(c.GetError()); });
    }
    static bool IsDummyChannel(void* h)
    {
        return Value(h, false, [](Channel& c) { return (c.Info().GetBropt() & ZORVQRX_BROPT_DUMMY) != 0; });
    }
    // A copy held per calling thread: the channel's own text may be replaced
    // at any time. Valid until this thread's next call.
    static const char* GetEntryPwd(void* h)
    {
        static thread_local std::string copy;
        Held ch(h);
        if (!ch) return nullptr;
        copy = ch->Info().GetEntryPassword();
        return copy.c_str();
    }
    static uint32_t GetSessionInfo(void* h, int64_t* sessionId, const char* func)
    {
        if (sessionId == nullptr) return mox::kErrInvalidArgument;
        Held ch(h);
        if (!ch) return mox::kErrInvalidArgument;
        CHEXP_LOG(MOX_LOG_INFO, func, "start");
        *sessionId = ch->GetSid();
        CHEXP_LOG(MOX_LOG_INFO, func, "end");
        return mox::kOk;
    }
    static uint64_t GetViewerAttr(void* h, const char* func)
    {
        Held ch(h);
        if (!ch) {
            CHEXP_LOG(MOX_LOG_EOPR, func, "error:no valid channel");
            return 0;
        }
        return static_cast<uint64_t>(ch->GetViewerAttr());
    }

private:
    static void* Fail(uint32_t* err, uint32_t rc)
    {
        Store(err, rc);
        return nullptr;
    }
    static void Store(uint32_t* err, uint32_t rc)
    {
        if (err != nullptr) *err = rc;
    }
    static std::string Narrow(const wchar_t* text)
    {
        if (text == nullptr) return std::string();
        CStdStrA utf8;
        if (ToUTF8(text, &utf8) != 0) return std::string();
        return std::string(utf8.c_str());
    }

    // The viewer open of the generation's channel.
    static MoxResult Open(Channel& ch, const wchar_t* host, const wchar_t* host6, uint16_t port, int64_t chid,
                          Attr attr, const char* pwd, void* cbParam, ChannelEventCallback cb)
    {
        if constexpr (requires { ch.Open(host, host6, port, chid, attr, pwd, cbParam, cb, 0); }) {
            return ch.Open(host, host6, port, chid, attr, pwd, cbParam, cb, 0);
        } else {
            (void)ch, (void)host, (void)host6, (void)port, (void)chid, (void)attr, (void)pwd, (void)cbParam, (void)cb;
            return channel::kErrRefused;
        }
    }

    // Under the handle lock: the channel the live cell holds (no reference
    // kept) and the cell emptied. Null for an unknown handle.
    static Channel* TakeCell(void* handle)
    {
        auto& reg = M::Registry();
        reg.Lock();
        Channel* ch = reg.GetChannel(handle);
        reg.ReleaseChannel(ch);
        if (ch != nullptr) (void)reg.SetCellChannel(handle, nullptr);
        reg.Unlock();
        return ch;
    }

    // Stops the channel, takes it out of the registry, frees its description
    // and frees it now or, while a call still holds it, later.
    static void Teardown(Channel* ch, bool cast, uint32_t stopCode, const char* func)
    {
        const int64_t id = ch->GetChannelID();
        const int64_t root = ch->GetRootChannelID();
        if (cast) {
            if (stopCode != 0) ch->SetCastStopError(stopCode);
            ch->StopCast();
        } else {
            ch->Close();
        }
        M::Registry().Remove(id, ch);
        if (!cast && M::Registry().FindByRoot(root) == nullptr) {
            if (auto* overlay = TEngineServices<G>::OverlayManager()) overlay->RemoveByRoot(root);
        }
        CReleaseSleep::Sleep(cast ? kCloseSleepMs : kReleaseSleepMs);
        ch->FreeChannelInfo();
        ch->Info().FreeRetired();
        // Freed only once no call holds it, whatever the reference setting:
        // another thread may be inside a call on this channel right now.
        if (ch->GetRefCount() < 1)
            delete ch;
        else
            M::Registry().AddDeleted(ch);
        CHEXP_LOG(MOX_LOG_INFO, func, "delete channel[%lld]", static_cast<long long>(id));
    }

    template <class T, class F>
    static T Value(void* h, T neutral, F&& f)
    {
        Held ch(h);
        return ch ? f(*ch.get()) : neutral;
    }
};

#undef CHEXP_LOG
