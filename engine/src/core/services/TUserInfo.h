// The user's identity, written once for both generations: the login cookies of
// the live service, the user id, number and nickname, the relay tokens that
// admit a peer to a channel, the two further authentication cookies and (QRX
// only) the broadcaster's cast token; the text forms built from them, and the
// signed authentication blob that the start messages carry.
//
// Callers: the C interface fills it from the caller's threads (cookie strings,
// single name and value pairs, user data, the default id and nickname); the
// channels read it from their own threads while they build start messages
// (UpdateAuthData, through TMsgUserInfo) and announcements (GetZorvID,
// GetNickname).
//
// Thread safety: one lock, m_lock, guards every field, the defaults and the
// clock. Each public operation takes it once (it is not recursive; helpers
// named ...Locked expect it held). UpdateAuthData re-signs the relay token and
// builds the cookie form under one hold, so every blob is the form of one
// state of the object.
//
// Secrets: cookie values, relay tokens, VAUTH, BRENN_AUTH, the cast token, the
// blob and the signing constant never reach the log, whole or in part; log
// lines name the field alone.
//
// Values that would split a form are refused: Add keeps the field when the
// value holds ";", CR or LF, ParseAuth ignores a segment whose value holds CR
// or LF (";" cannot occur there). No form has a length bound.
//
// L provides:
//   using Generation = QRXGeneration or ZVPGeneration;
//   static constexpr const char* kLogFile;            // file name of the log lines
//   static constexpr const wchar_t* kRelay;           // the sent relay token's name
//   static constexpr const wchar_t* kRelayViewer;     // the viewer's ...
//   static constexpr const wchar_t* kRelayBroadcaster;  // the broadcaster's ...
//   static constexpr bool kHasCastToken;              // CAST_TOKEN in Add and the full form
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <span>
#include <string>
#include <utility>

#include "CMoxLog.h"
#include "CStdStr.h"
#include "MoxBin.h"
#include "MoxResult.h"
#include "core/services/CEngineSettings.h"
#include "core/services/CTextCodec.h"
#include "core/wire/TMsgUserInfo.h"

namespace userinfo {

// ParseAuth: the cookie string does not make a login.
constexpr MoxResult kErrNotLoggedIn = 0xE0000003;
// A relay token that cannot be re-signed, a form too large for a byte buffer.
constexpr MoxResult kErrFailed = 0xFFFFFFFF;

// Every text the object holds. Both generations have the same slots; the ZVP
// generation has no cast token and never fills CastToken.
enum class EField : int {
    HM_CU,
    T_HM_CU,
    TS,
    HTS,
    HIP,
    PROF,
    NETWORK,
    NSID,
    Relay,             // relay token that is sent
    RelayViewer,       // relay token given for viewing
    RelayBroadcaster,  // relay token given for broadcasting
    VAUTH,
    BRENN_AUTH,
    CastToken,
    ZV_ID,    // user id, percent-encoded UTF-8 as the cookie carries it
    ZV_UID,   // user number
    ZV_NICK,  // nickname, percent-encoded UTF-8
    kCount
};
constexpr size_t kFieldCount = static_cast<size_t>(EField::kCount);

// A cookie or token name and the field it names.
struct Key {
    const wchar_t* name;
    EField field;
};

// Names that ParseAuth takes at the start of a segment (followed by "="), in
// the order they are tried. None is the beginning of another followed by
// "=", so a segment sets at most one field.
inline constexpr Key kCookieNames[] = {
    {L"HM_CU", EField::HM_CU}, {L"T_HM_CU", EField::T_HM_CU}, {L"TS", EField::TS},
    {L"HTS", EField::HTS},     {L"HIP", EField::HIP},         {L"PROF", EField::PROF},
    {L"ZV_ID", EField::ZV_ID}, {L"ZV_UID", EField::ZV_UID},   {L"ZV_NICK", EField::ZV_NICK},
    {L"NETWORK", EField::NETWORK}, {L"NSID", EField::NSID},
};

// The login cookies that Add knows, in the order they are tried; the
// generation's relay tokens, VAUTH, BRENN_AUTH (and CAST_TOKEN) follow.
inline constexpr Key kAddLoginNames[] = {
    {L"HM_CU", EField::HM_CU}, {L"T_HM_CU", EField::T_HM_CU}, {L"TS", EField::TS}, {L"HTS", EField::HTS},
    {L"HIP", EField::HIP},     {L"PROF", EField::PROF},       {L"NSID", EField::NSID},
};

// The cookies that make a login; IsEmpty answers true when one is empty.
inline constexpr EField kLoginRequired[] = {EField::HM_CU, EField::TS, EField::HTS, EField::PROF};

// The nine pairs of the byte form, which also open the full form.
inline constexpr Key kCookieForm[] = {
    {L"HM_CU", EField::HM_CU}, {L"TS", EField::TS},         {L"HTS", EField::HTS},
    {L"HIP", EField::HIP},     {L"PROF", EField::PROF},     {L"ZV_ID", EField::ZV_ID},
    {L"ZV_UID", EField::ZV_UID}, {L"ZV_NICK", EField::ZV_NICK}, {L"NSID", EField::NSID},
};

// The six login pairs of the header, post and data forms.
inline constexpr Key kLoginForm[] = {
    {L"HM_CU", EField::HM_CU}, {L"TS", EField::TS},     {L"HTS", EField::HTS},
    {L"HIP", EField::HIP},     {L"PROF", EField::PROF}, {L"NSID", EField::NSID},
};

// A text form: lead, then name=value pairs joined by the separator, then tail.
struct Form {
    const wchar_t* lead;
    const wchar_t* separator;
    const wchar_t* tail;
    std::span<const Key> keys;
};
inline constexpr Form kByteForm{L"", L";", L"", kCookieForm};
inline constexpr Form kHeaderForm{L"Cookie: ", L"; ", L"\r\n", kLoginForm};
inline constexpr Form kPostForm{L"", L"&", L"", kLoginForm};
inline constexpr Form kDataForm{L"", L";", L"", kLoginForm};

// The name of the cast token in Add and in the full form.
inline constexpr const wchar_t* kCastTokenName = L"CAST_TOKEN";

// Authentication modes (ENUM_QRX_UPDATE_AUTH_MODE, ENUM_ZVP_UPDATE_AUTH_MODE):
// 0, and any value other than 1 and 2, re-signs the sent relay token from itself.
constexpr int kModeRelay = 0;

// Seconds since 1970-01-01 UTC.
inline int64_t SystemSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace userinfo

// Log lines carry the generation's file name and the operation's name.
#define ZQRX_USER_LOG(level, fmt, ...)                                                              \
    do {                                                                                            \
        if (g_pLog->isEnabled(level))                                                               \
            g_pLog->logOut((level), L::kLogFile, __func__, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)

template <class L>
class TUserInfo : public TMsgUserInfo<typename L::Generation> {
public:
    using EField = userinfo::EField;
    // Source of the re-signing time, seconds since 1970-01-01 UTC.
    using ClockFn = int64_t (*)();

    TUserInfo() = default;
    TUserInfo(const TUserInfo&) = delete;
    TUserInfo& operator=(const TUserInfo&) = delete;

    // Empties every cookie, token and user field (not the defaults).
    void Clear()
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (CStdStrW& f : m_fields) f.clear();
    }

    // Replaces the field that `name` names (compared without regard to ASCII
    // case) with `value` as it stands. Unknown names change nothing; a value
    // holding ";", CR or LF is refused and the field keeps its value.
    void Add(const CStdStrW& name, const CStdStrW& value)
    {
        const userinfo::Key* key = nullptr;
        for (const userinfo::Key& k : kAddNames) {
            if (name.CompareNoCase(k.name) == 0) {
                key = &k;
                break;
            }
        }
        if (key == nullptr) return;
        if (value.find_first_of(L";\r\n") != CStdStrW::npos) {
            ZQRX_USER_LOG(MOX_LOG_WARN, L"error:refused value(%s)", key->name);
            return;
        }
        std::lock_guard<std::mutex> g(m_lock);
        Field(key->field) = value;
    }

    // Merges a cookie string ("NAME=value" segments joined by ";") into the
    // fields: each segment whose start is a known name and "=" (with regard
    // to case) sets that field to the rest, blanks around it removed. The
    // first empty segment ends the parse. 0, or 0xE0000003 when the user is
    // not logged in afterwards (the fields set stay set). Null reads as "".
    [[nodiscard]] MoxResult ParseAuth(const wchar_t* auth)
    {
        ZQRX_USER_LOG(MOX_LOG_INFO, L"authentication string arrived");
        const std::wstring text(auth != nullptr ? auth : L"");
        std::lock_guard<std::mutex> g(m_lock);
        size_t from = 0;
        while (from < text.size()) {
            size_t end = text.find(L';', from);
            if (end == std::wstring::npos) end = text.size();
            if (end == from) break;
            ApplySegmentLocked(text, from, end);
            from = end + 1;
        }
        return IsEmptyLocked() ? userinfo::kErrNotLoggedIn : mox::kOk;
    }

    // True unless HM_CU, TS, HTS and PROF are all set.
    bool IsEmpty() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return IsEmptyLocked();
    }

    // The nine-pair byte form as 4-byte host-order characters, without
    // terminator: into `out` (BINSet's result, 0 or -1; `out` is taken
    // empty), or with a null `out` its size in bytes. -1 for a form of 1 GiB
    // or more.
    [[nodiscard]] int Serialize(_BIN* out) { return PutWide(Build(userinfo::kByteForm), out); }

    // "Cookie: HM_CU=..; TS=..; HTS=..; HIP=..; PROF=..; NSID=..\r\n".
    [[nodiscard]] int SerializeForHeader(_BIN* out) { return PutWide(Build(userinfo::kHeaderForm), out); }
    [[nodiscard]] MoxResult SerializeForHeader(CStdStrW* out) { return PutText(userinfo::kHeaderForm, out); }
    // The six login pairs joined by "&".
    [[nodiscard]] MoxResult SerializeForPost(CStdStrW* out) { return PutText(userinfo::kPostForm, out); }
    // The six login pairs joined by ";".
    [[nodiscard]] MoxResult SerializeForData(CStdStrW* out) { return PutText(userinfo::kDataForm, out); }

    // The user id: logged in, ZV_ID as stored (`encoded`) or percent-decoded
    // and read as UTF-8; otherwise the default id as set, or as UTF-8
    // percent-encoded (`encoded`). Null `out` does nothing; a failed
    // conversion leaves `out` empty.
    void GetZorvID(CStdStrW* out, bool encoded) const { GetIdentity(out, encoded, EField::ZV_ID, m_defaultId); }
    // The same with ZV_NICK and the default nickname.
    void GetNickname(CStdStrW* out, bool encoded) const
    {
        GetIdentity(out, encoded, EField::ZV_NICK, m_defaultNickname);
    }

    // User data of the C interface: ZV_ID and ZV_UID as given, ZV_NICK the
    // nickname as UTF-8 percent-encoded; null empties. 0xE0000001 with
    // nothing changed when the id or number holds ";", CR or LF; the
    // encoder's code with nothing changed when it fails.
    [[nodiscard]] MoxResult SetUser(const wchar_t* id, const wchar_t* number, const wchar_t* nickname)
    {
        const CStdStrW idText(id), numberText(number), nickText(nickname);
        for (const CStdStrW* t : {&idText, &numberText}) {
            if (t->find_first_of(L";\r\n") != CStdStrW::npos) {
                ZQRX_USER_LOG(MOX_LOG_WARN, L"error:refused value(%s)", t == &idText ? L"ZV_ID" : L"ZV_UID");
                return mox::kErrInvalidArgument;
            }
        }
        CStdStrA encodedNick;
        const MoxResult r = CTextCodec::EncodeString(&nickText, &encodedNick);
        if (r != mox::kOk) {
            ZQRX_USER_LOG(MOX_LOG_EOPR, L"error[0x%08X]:encoding(ZV_NICK)", r);
            return r;
        }
        std::lock_guard<std::mutex> g(m_lock);
        Field(EField::ZV_ID) = idText;
        Field(EField::ZV_UID) = numberText;
        Field(EField::ZV_NICK) = CStdStrW(encodedNick);
        return mox::kOk;
    }

    // The process-wide defaults that GetZorvID and GetNickname fall back on
    // while nobody is logged in; empty until set, null empties. Each set is
    // copied, under the same lock, to the exported texts given here (the
    // process's instance gives its generation's globals).
    void MirrorDefaults(CStdStrW* id, CStdStrW* nickname)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_idMirror = id;
        m_nicknameMirror = nickname;
    }
    void SetDefaultZorvID(const wchar_t* id)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_defaultId = id;
        if (m_idMirror != nullptr) *m_idMirror = m_defaultId;
    }
    CStdStrW DefaultZorvID() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_defaultId;
    }
    void SetDefaultNickname(const wchar_t* nickname)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_defaultNickname = nickname;
        if (m_nicknameMirror != nullptr) *m_nicknameMirror = m_defaultNickname;
    }
    CStdStrW DefaultNickname() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_defaultNickname;
    }

    // The authentication blob of a start message: re-signs the mode's relay
    // token, then writes the full cookie form of the mode as UTF-8 into `out`
    // (taken empty). 0; 0 with `out` untouched when there is no login
    // information (no login, no relay token, no authentication cookie, no
    // cast token); 0xE0000001 for a null `out`; the failing step's code.
    [[nodiscard]] MoxResult UpdateAuthData(int mode, _BIN* out) override
    {
        if (out == nullptr) {
            ZQRX_USER_LOG(MOX_LOG_EOPR, L"error:invalid argument(%s)", L"null");
            return mox::kErrInvalidArgument;
        }
        ZQRX_USER_LOG(MOX_LOG_INFO, L"start");
        const CStdStrA key = CEngineSettings::GetA(EEngineSetting::SigningKey);
        CStdStrW form;
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (!HasLoginInformationLocked()) {
                ZQRX_USER_LOG(MOX_LOG_INFO, L"no login information");
                return mox::kOk;
            }
            (void)ReSignLocked(mode, key);  // an unsigned token is sent as it stands
            form = FullFormLocked(mode);
        }
        CStdStrA utf8;
        MoxResult r = CTextCodec::ConvertToUTF8(&form, &utf8);
        if (r != mox::kOk) {
            ZQRX_USER_LOG(MOX_LOG_EOPR, L"error[0x%08X]:conversion of the auth data to UTF-8", r);
        } else if (utf8.size() >= MOX_BIN_SIZE_LIMIT ||
                   BINSet(out, utf8.data(), static_cast<uint32_t>(utf8.size())) != 0) {
            r = userinfo::kErrFailed;
            ZQRX_USER_LOG(MOX_LOG_EOPR, L"error[0x%08X]:copy UTF8 for auth data", r);
        }
        ZQRX_USER_LOG(MOX_LOG_INFO, L"end");
        return r;
    }

    // The clock of the relay tokens' time; null restores the system clock.
    void SetClock(ClockFn now)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_clock = now != nullptr ? now : &userinfo::SystemSeconds;
    }

    // Seconds on the object's clock (the system clock unless SetClock chose
    // another); the authentication cookies of the C interface take their time here.
    int64_t Now() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_clock();
    }

    // Tests: one field as stored.
    CStdStrW FieldForTest(EField f) const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return Field(f);
    }

protected:
    // The full form of the generation: the nine pairs of the byte form, the
    // sent relay token (whatever the mode), VAUTH, BRENN_AUTH, and with a
    // cast token "CAST_TOKEN=" followed by the token in the broadcaster's
    // mode only. 0, or 0xE0000001 for a null `out`.
    [[nodiscard]] MoxResult SerializeFull(CStdStrW* out, int mode)
    {
        if (out == nullptr) return mox::kErrInvalidArgument;
        std::lock_guard<std::mutex> g(m_lock);
        *out = FullFormLocked(mode);
        return mox::kOk;
    }

    // Re-signs the relay token of the mode into the sent token (and, in modes
    // 1 and 2, into the mode's own): first part, the clock's seconds, and the
    // MD5 of "first:seconds:signing constant". 0, or 0xFFFFFFFF with nothing
    // changed when the token is empty, one of its first three ":"-parts is
    // empty or missing, or the digest fails.
    [[nodiscard]] MoxResult ReSignRelay(int mode)
    {
        const CStdStrA key = CEngineSettings::GetA(EEngineSetting::SigningKey);
        std::lock_guard<std::mutex> g(m_lock);
        return ReSignLocked(mode, key);
    }

private:
    using Mode = TMsgUserInfo<typename L::Generation>;
    static_assert(sizeof(wchar_t) == 4, "the byte forms carry 4-byte characters");

    // The pairs that follow the nine of the byte form in the full form.
    static constexpr userinfo::Key kFullTail[] = {
        {L::kRelay, EField::Relay}, {L"VAUTH", EField::VAUTH}, {L"BRENN_AUTH", EField::BRENN_AUTH}};

    // Add's names: the login cookies, the relay tokens, the authentication
    // cookies, and the cast token where the generation has one.
    static constexpr size_t kAddCount = std::size(userinfo::kAddLoginNames) + 5 + (L::kHasCastToken ? 1 : 0);
    static constexpr std::array<userinfo::Key, kAddCount> MakeAddNames()
    {
        std::array<userinfo::Key, kAddCount> k{};
        size_t n = 0;
        for (const userinfo::Key& c : userinfo::kAddLoginNames) k[n++] = c;
        k[n++] = {L::kRelay, EField::Relay};
        k[n++] = {L::kRelayViewer, EField::RelayViewer};
        k[n++] = {L::kRelayBroadcaster, EField::RelayBroadcaster};
        k[n++] = {L"VAUTH", EField::VAUTH};
        k[n++] = {L"BRENN_AUTH", EField::BRENN_AUTH};
        if constexpr (L::kHasCastToken) k[n++] = {userinfo::kCastTokenName, EField::CastToken};
        return k;
    }
    static constexpr std::array<userinfo::Key, kAddCount> kAddNames = MakeAddNames();

    CStdStrW& Field(EField f) { return m_fields[static_cast<size_t>(f)]; }
    const CStdStrW& Field(EField f) const { return m_fields[static_cast<size_t>(f)]; }

    bool IsEmptyLocked() const
    {
        for (EField f : userinfo::kLoginRequired)
            if (Field(f).empty()) return true;
        return false;
    }

    // Something to send: a login, a relay token to send, an authentication
    // cookie or a cast token. The sent token counts whatever the mode.
    bool HasLoginInformationLocked() const
    {
        if (!IsEmptyLocked() || !Field(EField::Relay).empty() || !Field(EField::VAUTH).empty() ||
            !Field(EField::BRENN_AUTH).empty())
            return true;
        if constexpr (L::kHasCastToken) return !Field(EField::CastToken).empty();
        return false;
    }

    // One non-empty segment text[from, end) of a cookie string.
    void ApplySegmentLocked(const std::wstring& text, size_t from, size_t end)
    {
        for (const userinfo::Key& k : userinfo::kCookieNames) {
            const size_t n = std::char_traits<wchar_t>::length(k.name);
            if (end - from <= n || text.compare(from, n, k.name) != 0 || text[from + n] != L'=') continue;
            const size_t at = from + n + 1;
            CStdStrW value(text.substr(at, end - at));
            if (value.find_first_of(L"\r\n") != CStdStrW::npos) {
                ZQRX_USER_LOG(MOX_LOG_WARN, L"error:line break in value(%s)", k.name);
                return;
            }
            value.TrimLeft();
            value.TrimRight();
            Field(k.field) = std::move(value);
            return;
        }
    }

    static void AppendPairsLocked(std::wstring& out, std::span<const userinfo::Key> keys, const wchar_t* separator,
                                  const std::array<CStdStrW, userinfo::kFieldCount>& fields, bool first)
    {
        for (const userinfo::Key& k : keys) {
            if (!first) out += separator;
            first = false;
            out += k.name;
            out += L'=';
            out += fields[static_cast<size_t>(k.field)];
        }
    }

    CStdStrW BuildLocked(const userinfo::Form& form) const
    {
        std::wstring out(form.lead);
        AppendPairsLocked(out, form.keys, form.separator, m_fields, true);
        out += form.tail;
        return CStdStrW(std::move(out));
    }

    CStdStrW Build(const userinfo::Form& form) const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return BuildLocked(form);
    }

    CStdStrW FullFormLocked(int mode) const
    {
        std::wstring out = BuildLocked(userinfo::kByteForm);
        AppendPairsLocked(out, kFullTail, L";", m_fields, false);
        if constexpr (L::kHasCastToken) {
            out += L';';
            out += userinfo::kCastTokenName;
            out += L'=';
            if (mode == Mode::kRelayBroadcaster) out += Field(EField::CastToken);
        }
        return CStdStrW(std::move(out));
    }

    static int PutWide(const CStdStrW& text, _BIN* out)
    {
        const size_t bytes = text.size() * sizeof(wchar_t);
        if (bytes >= MOX_BIN_SIZE_LIMIT) return -1;
        if (out == nullptr) return static_cast<int>(bytes);
        return BINSet(out, text.data(), static_cast<uint32_t>(bytes));
    }

    MoxResult PutText(const userinfo::Form& form, CStdStrW* out) const
    {
        if (out == nullptr) return mox::kErrInvalidArgument;
        *out = Build(form);
        return mox::kOk;
    }

    void GetIdentity(CStdStrW* out, bool encoded, EField field, const CStdStrW& fallback) const
    {
        if (out == nullptr) return;
        bool loggedIn = false;
        CStdStrW value;
        {
            std::lock_guard<std::mutex> g(m_lock);
            loggedIn = !IsEmptyLocked();
            value = loggedIn ? Field(field) : fallback;
        }
        if (loggedIn == encoded) {  // stored encoded while logged in, plain as a default
            *out = std::move(value);
            return;
        }
        out->clear();
        if (encoded) {
            CStdStrA text;
            if (CTextCodec::EncodeString(&value, &text) == mox::kOk) *out = CStdStrW(text);
        } else {
            // Through UTF-8 rather than a narrowing: a stored id that was not
            // encoded keeps its characters.
            CStdStrA utf8;
            CStdStrW plain;
            if (CTextCodec::ConvertToUTF8(&value, &utf8) == mox::kOk &&
                CTextCodec::DecodeString(&utf8, &plain) == mox::kOk)
                *out = std::move(plain);
        }
    }

    EField SourceOf(int mode) const
    {
        if (mode == Mode::kRelayViewer) return EField::RelayViewer;
        if (mode == Mode::kRelayBroadcaster) return EField::RelayBroadcaster;
        return EField::Relay;
    }

    MoxResult ReSignLocked(int mode, const CStdStrA& key)
    {
        const CStdStrW& token = Field(SourceOf(mode));
        if (token.empty()) return userinfo::kErrFailed;
        // The first three ":"-parts; what follows the third is dropped.
        std::wstring parts[3];
        size_t from = 0;
        bool complete = true;
        for (std::wstring& p : parts) {
            if (from > token.size()) {
                complete = false;
                break;
            }
            size_t end = token.find(L':', from);
            if (end == std::wstring::npos) end = token.size();
            p = token.substr(from, end - from);
            from = end + 1;
        }
        ZQRX_USER_LOG(MOX_LOG_INFO, L"mode=%d", mode);
        for (const std::wstring& p : parts)
            if (p.empty()) complete = false;
        if (!complete) return userinfo::kErrFailed;

        const int64_t now = m_clock();
        if (now < 0) return userinfo::kErrFailed;
        const CStdStrA seconds(std::to_string(now));
        // The digest covers the first part as it is sent: UTF-8.
        const CStdStrW first(parts[0]);
        CStdStrA signing;
        if (CTextCodec::ConvertToUTF8(&first, &signing) != mox::kOk) return userinfo::kErrFailed;
        signing += ":";
        signing += seconds;
        signing += ":";
        signing += key;
        char digest[33] = {};
        if (signing.size() > UINT32_MAX ||
            CTextCodec::MakeMD5(reinterpret_cast<const unsigned char*>(signing.data()),
                                static_cast<uint32_t>(signing.size()), digest, sizeof digest) != mox::kOk)
            return userinfo::kErrFailed;

        CStdStrW fresh(first);
        fresh += L':';
        fresh += CStdStrW(seconds);
        fresh += L':';
        fresh += CStdStrW(digest);
        if (mode == Mode::kRelayViewer) Field(EField::RelayViewer) = fresh;
        if (mode == Mode::kRelayBroadcaster) Field(EField::RelayBroadcaster) = fresh;
        Field(EField::Relay) = std::move(fresh);
        return mox::kOk;
    }

    mutable std::mutex m_lock;
    std::array<CStdStrW, userinfo::kFieldCount> m_fields;  // guarded by m_lock
    CStdStrW m_defaultId;                                   // guarded by m_lock
    CStdStrW m_defaultNickname;                             // guarded by m_lock
    CStdStrW* m_idMirror = nullptr;                         // guarded by m_lock
    CStdStrW* m_nicknameMirror = nullptr;                   // guarded by m_lock
    ClockFn m_clock = &userinfo::SystemSeconds;             // guarded by m_lock
};

#undef ZQRX_USER_LOG
