// A cookie string of arbitrary text through ParseAuth, then the same text as
// relay tokens and an authentication cookie, then every form and the blob of
// each mode, in both generations. The first byte chooses how the rest becomes
// wide text (UTF-8, or raw 4-byte characters of any value) and whether a
// login is already there.
//
// What must hold: no crash or read past a buffer; ParseAuth answers 0 or
// 0xE0000003 as the login stands; no value splits a form (the byte form has
// nine ";"-pieces, the full form and the blob twelve or thirteen, the header
// form one line break, at its end); the byte forms are four bytes a
// character.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "CMoxLog.h"
#include "CQRXUserInfo.h"
#include "CZVPUserInfo.h"

namespace {

int64_t FixedNow() { return 1700000000; }

size_t Count(const std::wstring& s, wchar_t c)
{
    size_t n = 0;
    for (wchar_t x : s) n += x == c;
    return n;
}

CStdStrW FullForm(CQRXUserInfo& u, int mode)
{
    CStdStrW s;
    if (u.Serialize(&s, static_cast<ENUM_QRX_UPDATE_AUTH_MODE>(mode)) != 0) __builtin_trap();
    return s;
}
CStdStrW FullForm(CZVPUserInfo& u, int)
{
    CStdStrW s;
    if (u.Serialize(&s) != 0) __builtin_trap();
    return s;
}

template <class U, class Layout>
void Run(const CStdStrW& text, bool login)
{
    U u;
    u.SetClock(&FixedNow);
    if (login && u.ParseAuth(L"HM_CU=h;TS=t;HTS=s;PROF=p") != 0) __builtin_trap();
    const MoxResult r = u.ParseAuth(text.c_str());
    if (r != 0 && r != userinfo::kErrNotLoggedIn) __builtin_trap();
    if ((r == 0) == u.IsEmpty()) __builtin_trap();

    // The last segment as relay tokens and as an authentication cookie.
    const size_t cut = text.rfind(L';');
    const CStdStrW last(cut == std::wstring::npos ? std::wstring(text) : text.substr(cut + 1));
    for (const wchar_t* name : {Layout::kRelay, Layout::kRelayViewer, Layout::kRelayBroadcaster, L"VAUTH"})
        u.Add(name, last);
    u.Add(L"CAST_TOKEN", last);

    const size_t pieces = Layout::kHasCastToken ? 13 : 12;
    for (int mode = 0; mode < 4; ++mode) {
        _BIN b{};
        if (u.UpdateAuthData(mode, &b) != 0) __builtin_trap();
        const std::string blob(b.size ? reinterpret_cast<const char*>(b.data) : "", b.size);
        BINReset(&b);
        size_t semis = 0;
        for (char c : blob) semis += c == ';';
        if (!blob.empty() && semis + 1 != pieces) __builtin_trap();
        if (Count(FullForm(u, mode), L';') + 1 != pieces) __builtin_trap();
    }

    _BIN b{};
    const int size = u.Serialize(static_cast<_BIN*>(nullptr));
    if (u.Serialize(&b) != 0 || static_cast<int>(b.size) != size || size % 4 != 0) __builtin_trap();
    std::wstring nine(b.size / 4, L'\0');
    if (b.size) std::memcpy(nine.data(), b.data, b.size);
    BINReset(&b);
    if (Count(nine, L';') != 8) __builtin_trap();

    CStdStrW header;
    if (u.SerializeForHeader(&header) != 0) __builtin_trap();
    if (Count(header, L'\n') != 1 || Count(header, L'\r') != 1 || header.compare(0, 8, L"Cookie: ") != 0 ||
        header.substr(header.size() - 2) != L"\r\n")
        __builtin_trap();
    if (u.SerializeForHeader(&b) != 0 || b.size != 4 * header.size()) __builtin_trap();
    BINReset(&b);
    CStdStrW s;
    if (u.SerializeForPost(&s) != 0 || u.SerializeForData(&s) != 0) __builtin_trap();
    if (Count(s, L';') != 5) __builtin_trap();

    u.SetDefaultZorvID(last.c_str());
    u.SetDefaultNickname(text.c_str());
    for (bool encoded : {false, true}) {
        u.GetZorvID(&s, encoded);
        u.GetNickname(&s, encoded);
    }
    (void)u.SetUser(last.c_str(), last.c_str(), text.c_str());
    u.Clear();
    if (!u.IsEmpty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_pLog->setLevel(0);
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    ++data;
    --size;
    CStdStrW text;
    if (flags & 1) {
        // Raw characters, any 32-bit value.
        text.resize(size / 4);
        if (!text.empty()) std::memcpy(text.data(), data, text.size() * 4);
        text.resize(std::wcslen(text.c_str()));  // ParseAuth takes a C string
    } else {
        CStdStrA utf8(reinterpret_cast<const char*>(data), size);
        (void)FromUTF8W(&utf8, &text);
        text.resize(std::wcslen(text.c_str()));
    }
    const bool login = (flags & 2) != 0;
    Run<CQRXUserInfo, CQRXUserInfoLayout>(text, login);
    Run<CZVPUserInfo, CZVPUserInfoLayout>(text, login);
    return 0;
}
