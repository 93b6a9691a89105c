/*
 * Reads "key=value" pieces joined by '&' into the settings fields inherited from CLocalSetting.
 * ParseParam cuts the text, and ApplyPiece finds the key that starts a piece and stores its
 * number, flag or deploy text; a piece with an unknown key is ignored without an error.
 */
#include "CAgentParam.h"

#include <cwchar>
#include <string>

#include "CSystemLogBridge.h"

namespace {

// Text without leading digits reads as 0, so "a_port=" sets port 0 and "check_lib=yes" clears the
// flag.
long ReadNumber(const wchar_t* value)
{
    return wcstol(value, nullptr, 10);
}

bool StartsWith(const wchar_t* piece, size_t length, const wchar_t* key)
{
    // The length test comes first so that wmemcmp stays inside a piece shorter than the key.
    const size_t n = wcslen(key);
    return length >= n && wmemcmp(piece, key, n) == 0;
}

}  // namespace

CAgentParam* CAgentParam::Instance()
{
    static CAgentParam* const instance = new CAgentParam();
    return instance;
}

int CAgentParam::ParseParam(const wchar_t* text, bool reset)
{
    if (text == nullptr) return -1;
    // Without reset, keys missing from this text keep the values of earlier calls.
    if (reset) Init();
    const wchar_t* piece = text;
    for (;;) {
        const wchar_t* amp = wcschr(piece, L'&');
        const size_t length = amp != nullptr ? static_cast<size_t>(amp - piece) : wcslen(piece);
        // In "a_port=1&&s_port=2" the empty piece ends the reading, so s_port is untouched and the
        // result is still 0.
        if (length == 0) break;
        ApplyPiece(piece, length);
        if (amp == nullptr) break;
        piece = amp + 1;
    }
    return 0;
}

void CAgentParam::ApplyPiece(const wchar_t* piece, size_t length)
{
    // Values are read from a bounded copy: wcstol must stop at the "&".
    std::wstring copy(piece, length);
    const wchar_t* p = copy.c_str();

    struct PortKey {
        const wchar_t* key;
        uint16_t CLocalSetting::*field;
    };
    static const PortKey ports[] = {{L"a_port=", &CLocalSetting::a_port},
                                    {L"s_port=", &CLocalSetting::s_port},
                                    {L"r_port=", &CLocalSetting::r_port},
                                    {L"v_port=", &CLocalSetting::v_port}};
    struct FlagKey {
        const wchar_t* key;
        bool CLocalSetting::*field;
    };
    static const FlagKey flags[] = {{L"auth_player=", &CLocalSetting::auth_player},
                                    {L"check_lib=", &CLocalSetting::check_lib}};

    if (StartsWith(p, length, L"loglevel=")) {
        loglevel = static_cast<int>(ReadNumber(p + wcslen(L"loglevel=")));
        return;
    }
    for (const PortKey& k : ports) {
        if (StartsWith(p, length, k.key)) {
            // 65537 is stored as 1 and -1 as 65535.
            this->*(k.field) = static_cast<uint16_t>(static_cast<unsigned long>(ReadNumber(p + wcslen(k.key))));
            return;
        }
    }
    for (const FlagKey& k : flags) {
        if (StartsWith(p, length, k.key)) {
            this->*(k.field) = ReadNumber(p + wcslen(k.key)) != 0;
            return;
        }
    }
    const size_t deployKey = wcslen(L"deploy=");
    if (StartsWith(p, length, L"deploy=")) SetDeploy(p + deployKey, length - deployKey);
}

void CAgentParam::SetDeploy(const wchar_t* value, size_t length)
{
    // Cleared first, so a refused value leaves deploy empty rather than old, and an accepted one
    // is followed by a NUL.
    wmemset(deploy, L'\0', kDeployChars);
    // Searched before the cut below, so a '=' beyond the part that would be kept also refuses the
    // value.
    if (wmemchr(value, L'=', length) != nullptr) {
        CSystemLogBridge::log(__func__, __LINE__, L"deploy refused: a value holding '=' would break the helper's parameters");
        return;
    }
    if (length > kDeployChars - 1) length = kDeployChars - 1;
    wmemcpy(deploy, value, length);
}
