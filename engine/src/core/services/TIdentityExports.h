// The identity exports of one generation, written once: login cookies, the
// two signed authentication cookies (VAUTH, BRENN_AUTH), the cast token, the
// user data and the process-wide default id and nickname, and the
// authentication-data header of a caller's broadcast description.
// QRXIdentityExports.cpp and mox/ZVPIdentityExports.cpp are thin C wrappers;
// func is the export's name for the log lines.
//
// G is QRXGeneration or ZVPGeneration, U its CQRXUserInfo or CZVPUserInfo
// (a TUserInfo with Instance()); the
// generations differ only in the object they fill and in the cast token,
// which only a user information that knows it accepts.
//
// Rules kept here:
// - cookie values, the signed cookies, the cast token, passwords and the
//   signing constant never reach the log: lines name the operation alone;
// - a null text or record gives 0xE0000001 where the call has a result, and
//   changes nothing where it has none;
// - the signed cookies take their time from the user information's clock,
//   so that a test can fix it.
// Thread safety: every field lives in the user information under its lock;
// the default getters hand each calling thread a copy of its own.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "CStdStr.h"
#include "MoxResult.h"
#include "core/channel/CChannelInfoHolder.h"
#include "core/services/CEngineSettings.h"
#include "core/services/CTextCodec.h"
#include "core/wire/MsgLog.h"
#include "zorvqrx/zorvqrx_channel.h"

#define IDEXP_LOG(level, func, fmt, ...) MSG_LOGA(level, kLogFile, func, fmt __VA_OPT__(, ) __VA_ARGS__)

template <class G, class U>
class TIdentityExports {
public:
    static constexpr const char* kLogFile = G::kIndex == 0 ? "QRXUtil" : "ZVPUtil";
    // Characters of the entry password that the description keeps.
    static constexpr size_t kEntryPwdChars = sizeof(_CHANNEL_INFO::entrypwd) - 1;

    // ---- cookies ----

    static uint32_t SetCookie(const wchar_t* cookies, const char* func)
    {
        IDEXP_LOG(MOX_LOG_INFO, func, "start");
        if (cookies == nullptr || *cookies == L'\0') {
            IDEXP_LOG(MOX_LOG_EOPR, func, "error:invalid argument(%s)", cookies == nullptr ? "null" : "OK");
            return mox::kErrInvalidArgument;
        }
        const MoxResult r = U::Instance().ParseAuth(cookies);
        if (r != mox::kOk) IDEXP_LOG(MOX_LOG_EOPR, func, "error[0x%08X]:parse auth data", r);
        IDEXP_LOG(MOX_LOG_INFO, func, "end");
        return r;
    }
    static void ClearCookie(const char* func)
    {
        IDEXP_LOG(MOX_LOG_INFO, func, "start");
        U::Instance().Clear();
        IDEXP_LOG(MOX_LOG_INFO, func, "end");
    }
    static void SetAuthW(const wchar_t* cookies, const char* func)
    {
        if (cookies == nullptr) return;
        const MoxResult r = U::Instance().ParseAuth(cookies);
        if (r != mox::kOk) IDEXP_LOG(MOX_LOG_EOPR, func, "error[0x%08X]:parse auth", r);
    }
    // UTF-8 cookies.
    static void SetAuthA(const char* cookies, const char* func)
    {
        if (cookies == nullptr) return;
        SetAuthW(Widen(cookies).c_str(), func);
    }
    static void ResetAuth() { U::Instance().Clear(); }

    // VAUTH (or BRENN_AUTH) = "a:b|b:t:digest", the digest the MD5 of
    // "a:b|b:t:<signing constant>" in 32 lower-case hexadecimal digits, t the
    // user information's seconds. A null a or b changes nothing. The texts
    // have no length bound.
    static void SetSignedCookie(const wchar_t* name, const char* a, const char* b, const char* func)
    {
        if (a == nullptr || b == nullptr) return;
        U& user = U::Instance();
        std::string text(a);
        text += ':';
        text += b;
        text += '|';
        text += b;
        text += ':';
        text += std::to_string(user.Now());
        std::string signing = text + ':';
        const CStdStrA key = CEngineSettings::GetA(EEngineSetting::SigningKey);
        signing.append(key.data(), key.size());
        char digest[33] = {};
        if (signing.size() > UINT32_MAX ||
            CTextCodec::MakeMD5(reinterpret_cast<const unsigned char*>(signing.data()),
                                static_cast<uint32_t>(signing.size()), digest, sizeof digest) != mox::kOk) {
            IDEXP_LOG(MOX_LOG_EOPR, func, "make auth data");
            return;
        }
        text += ':';
        text += digest;
        IDEXP_LOG(MOX_LOG_INFO, func, "authData");
        user.Add(CStdStrW(name), CStdStrW(Widen(text.c_str())));
    }

    // CAST_TOKEN, for the user informations that carry one.
    static void SetCastToken(const char* token)
    {
        if (token != nullptr) U::Instance().Add(CStdStrW(L"CAST_TOKEN"), CStdStrW(Widen(token)));
    }

    // ---- the authentication-data header of a caller's description ----

    // Empties authBlob without freeing it (a description filled anew); with
    // an entry password, entrypwd becomes its first 11 characters.
    // 0; 0xE0000001 for a null info.
    static uint32_t MakeAuthData(const char* entryPwd, _CHANNEL_INFO* info)
    {
        if (info == nullptr) return mox::kErrInvalidArgument;
        info->authBlob.size = 0;
        info->authBlob.data = nullptr;
        if (entryPwd != nullptr) {
            std::memset(info->entrypwd, 0, sizeof(info->entrypwd));
            std::memcpy(info->entrypwd, entryPwd, strnlen(entryPwd, kEntryPwdChars));
        }
        return mox::kOk;
    }
    static void FreeAuthData(_CHANNEL_INFO* info) { CChannelInfoHolder::FreeAuthData(info); }

    // ---- user data ----

    // ZV_ID and ZV_UID as given, ZV_NICK percent-encoded UTF-8 (null
    // empties); the user information's code (0xE0000001 for an id or
    // number that would split the cookie form).
    static uint32_t SetUserInfo(const wchar_t* id, const wchar_t* number, const wchar_t* nickname)
    {
        return U::Instance().SetUser(id, number, nickname);
    }
    static void SetDefaultZorvID(const wchar_t* id) { U::Instance().SetDefaultZorvID(id); }
    static void SetDefaultNickname(const wchar_t* nickname) { U::Instance().SetDefaultNickname(nickname); }
    // A copy for the calling thread, valid until its next call of the same
    // getter; never null.
    static const wchar_t* GetDefaultZorvID()
    {
        thread_local CStdStrW held;
        held = U::Instance().DefaultZorvID();
        return held.c_str();
    }
    static const wchar_t* GetDefaultNickname()
    {
        thread_local CStdStrW held;
        held = U::Instance().DefaultNickname();
        return held.c_str();
    }

private:
    // UTF-8 to wide; a malformed text converts as far as the codec takes it.
    static std::wstring Widen(const char* utf8)
    {
        const CStdStrA in(utf8);
        CStdStrW out;
        (void)CTextCodec::ConvertFromUTF8(&in, &out);
        return std::wstring(out.c_str());
    }
};

#undef IDEXP_LOG
