// The ZVP generation's user information: the shared holder (TUserInfo) with
// the ZVP relay token names and no cast token; its full form takes no mode.
// Independent of the QRX object: its own singleton, lock and defaults.
#pragma once

#include "core/services/TUserInfo.h"
#include "core/wire/MsgGeneration.h"

// Which relay token a start message re-signs: 0 (and any other value) the
// sent token, 1 the viewer's, 2 the broadcaster's.
enum ENUM_ZVP_UPDATE_AUTH_MODE : int {
    ZVP_UPDATE_AUTH_RELAY = userinfo::kModeRelay,
    ZVP_UPDATE_AUTH_VIEWER = TMsgUserInfo<ZVPGeneration>::kRelayViewer,
    ZVP_UPDATE_AUTH_BROADCASTER = TMsgUserInfo<ZVPGeneration>::kRelayBroadcaster,
};

struct CZVPUserInfoLayout {
    using Generation = ZVPGeneration;
    static constexpr const char* kLogFile = "CZVPUserInfo";
    static constexpr const wchar_t* kRelay = L"ZVP_RELAY";
    static constexpr const wchar_t* kRelayViewer = L"ZVP_RELAY_VW";
    static constexpr const wchar_t* kRelayBroadcaster = L"ZVP_RELAY_BR";
    static constexpr bool kHasCastToken = false;
};

extern template class TUserInfo<CZVPUserInfoLayout>;

class CZVPUserInfo : public TUserInfo<CZVPUserInfoLayout> {
public:
    static CZVPUserInfo& Instance();

    using TUserInfo::Serialize;
    // "HM_CU=..;TS=..;HTS=..;HIP=..;PROF=..;ZV_ID=..;ZV_UID=..;ZV_NICK=..;
    // NSID=..;ZVP_RELAY=..;VAUTH=..;BRENN_AUTH=..". 0, or 0xE0000001 for a
    // null `out`.
    [[nodiscard]] MoxResult Serialize(CStdStrW* out) { return SerializeFull(out, ZVP_UPDATE_AUTH_RELAY); }

    // Re-signs the mode's relay token into ZVP_RELAY (and ZVP_RELAY_VW in
    // mode 1, ZVP_RELAY_BR in mode 2). 0, or 0xFFFFFFFF with nothing changed.
    [[nodiscard]] MoxResult UpdateZVP_RELAY(ENUM_ZVP_UPDATE_AUTH_MODE mode) { return ReSignRelay(mode); }
};
