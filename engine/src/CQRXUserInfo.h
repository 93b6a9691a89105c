// The QRX generation's user information: the shared holder (TUserInfo) with
// the QRX relay token names and the broadcaster's cast token, whose value the
// full form carries in the broadcaster's mode only.
//
// One object per process (Instance), read by every channel from its
// initialisation on; tests may make their own.
#pragma once

#include "core/services/TUserInfo.h"
#include "core/wire/MsgGeneration.h"

// Which relay token a start message re-signs, and whether the cast token goes
// with it: 0 (and any other value) the sent token, 1 the viewer's, 2 the
// broadcaster's with the cast token.
enum ENUM_QRX_UPDATE_AUTH_MODE : int {
    QRX_UPDATE_AUTH_RELAY = userinfo::kModeRelay,
    QRX_UPDATE_AUTH_VIEWER = TMsgUserInfo<QRXGeneration>::kRelayViewer,
    QRX_UPDATE_AUTH_BROADCASTER = TMsgUserInfo<QRXGeneration>::kRelayBroadcaster,
};

struct CQRXUserInfoLayout {
    using Generation = QRXGeneration;
    static constexpr const char* kLogFile = "CQRXUserInfo";
    static constexpr const wchar_t* kRelay = L"QRX_RELAY";
    static constexpr const wchar_t* kRelayViewer = L"QRX_RELAY_VW";
    static constexpr const wchar_t* kRelayBroadcaster = L"QRX_RELAY_BR";
    static constexpr bool kHasCastToken = true;
};

extern template class TUserInfo<CQRXUserInfoLayout>;

class CQRXUserInfo : public TUserInfo<CQRXUserInfoLayout> {
public:
    static CQRXUserInfo& Instance();

    using TUserInfo::Serialize;
    // "HM_CU=..;TS=..;HTS=..;HIP=..;PROF=..;ZV_ID=..;ZV_UID=..;ZV_NICK=..;
    // NSID=..;QRX_RELAY=..;VAUTH=..;BRENN_AUTH=..;CAST_TOKEN=" and the cast
    // token in mode 2. 0, or 0xE0000001 for a null `out`.
    [[nodiscard]] MoxResult Serialize(CStdStrW* out, ENUM_QRX_UPDATE_AUTH_MODE mode) { return SerializeFull(out, mode); }

    // Re-signs the mode's relay token into QRX_RELAY (and QRX_RELAY_VW in
    // mode 1, QRX_RELAY_BR in mode 2). 0, or 0xFFFFFFFF with nothing changed.
    [[nodiscard]] MoxResult UpdateQRX_RELAY(ENUM_QRX_UPDATE_AUTH_MODE mode) { return ReSignRelay(mode); }
};
