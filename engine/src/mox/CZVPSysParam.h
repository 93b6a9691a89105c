// The ZVP generation's 60 system parameters: positions and defaults, the fixed
// document path and the parse with the wide XML reader.
#pragma once

#include <array>

#include "CQRXSysParam.h"
#include "core/services/TSysParam.h"

namespace zvpsysparam {

inline constexpr int kCount = 60;

// Positions of the ZVP table. Its defaults are the QRX ones of the same
// name but for the parameters named in Default.
inline constexpr ESysParam kIds[kCount] = {
    ESysParam::QRX_INFO_PAYLOAD_LEN,
    ESysParam::QRX_PEER_DEPTH_LIMIT,
    ESysParam::QRX_PERIOD_GET_PEER_LIST,
    ESysParam::QRX_PERIOD_USER_STAT,
    ESysParam::QRX_DEFAULT_INITIAL_COPY_TIME,
    ESysParam::QRX_DEFAULT_SERVER_CONNECTED_COOLING_TIME,
    ESysParam::QRX_IN_STREAM_PREVENT_PREV_PEER_TIME,
    ESysParam::QRX_MAX_CANDIDATE_LIST,
    ESysParam::QRX_BUFFER_MAP_LOW_BOUND_GAP,
    ESysParam::QRX_MEMBER_INFO_DEFAULT_TTL,
    ESysParam::QRX_MEMBER_INFO_RANDOM_TARGET_NUM,
    ESysParam::QRX_MAX_MEMBER_LIST,
    ESysParam::QRX_SELF_NOTIFY_PERIOD_MIN,
    ESysParam::QRX_MAX_ALLOWABLE_LATENCY,
    ESysParam::QRX_CHECK_VALID_LAST_SEQ,
    ESysParam::QRX_GET_CANDIDATES_AGAIN,
    ESysParam::QRX_AFTER_ADV_POS,
    ESysParam::QRX_MAX_SUB_STREAM,
    ESysParam::QRX_MAX_NEW_PARENT_CONNECTION,
    ESysParam::QRX_INFO_DEF_PERIOD,
    ESysParam::QRX_INFO_DEF_PAYLOAD_CHECK_GAP,
    ESysParam::QRX_ONLY_NEWBIE,
    ESysParam::QRX_OLD_BUF_STRATEGY,
    ESysParam::QRX_CHECK_REMAINING_BW,
    ESysParam::QRX_MAX_BPS_LIMIT,
    ESysParam::QRX_MIN_BPS_LIMIT,
    ESysParam::QRX_SNAPSHOT_PERIOD,
    ESysParam::QRX_CHECK_START_PAGE,
    ESysParam::QRX_CHECK_VERSION,
    ESysParam::QRX_CHECK_USER_CPU,
    ESysParam::QRX_CHECK_USER_MEMORY,
    ESysParam::QRX_RELEASE_MAPPED_PORT,
    ESysParam::QRX_DEFAULT_INITIAL_COPY_TIME_FOR_SERVER,
    ESysParam::QRX_PUSH_PEER_MODULUS,
    ESysParam::QRX_PEER_FARM_STREAMING,
    ESysParam::QRX_ADAPTIVE_STREAMING,
    ESysParam::QRX_ADAPTIVE_STREAMING_USE_REMAINDER,
    ESysParam::QRX_ADAPTIVE_STREAMING_ECONOMIC_MODE,
    ESysParam::QRX_ADAPTIVE_STREAMING_FAST_SHIFT,
    ESysParam::QRX_SIBLING_STREAMING,
    ESysParam::QRX_MAX_BR_QUALITY,
    ESysParam::QRX_PEER_LAZY_RELEASE,
    ESysParam::QRX_INITIAL_KEYFRAME_REQ,
    ESysParam::QRX_PEER_FARM_LIST_THRESHOLD,
    ESysParam::QRX_PEER_FARM_MODULUS,
    ESysParam::QRX_MULTI_SOURCE_ENABLE,
    ESysParam::QRX_MULTI_SOURCE_NUM,
    ESysParam::QRX_MULTI_SOURCE_PERSONAL_ONLY,
    ESysParam::QRX_MULTI_SOURCE_APPLY_TO_ENCODER,
    ESysParam::QRX_AUTO_RECAST,
    ESysParam::QRX_MIGRATE_ENABLE,
    ESysParam::QRX_MIGRATE_USE_REDIR_INFO,
    ESysParam::QRX_MIGRATE_USE_XML_INFO,
    ESysParam::QRX_RESTORE_SELF,
    ESysParam::QRX_CANDIDATE_NIO,
    ESysParam::QRX_SUPPORT_IPV6,
    ESysParam::QRX_SNAPSHOT_UPLOAD_ATL,
    ESysParam::QRX_SOCK_USE_CALLBACK,
    ESysParam::QRX_APPLY_CONVERT_IPV4TO6,
    ESysParam::QRX_IPV4_V6_PREFER_OPTION,
};
constexpr int32_t Default(ESysParam id)
{
    switch (id) {
    case ESysParam::QRX_MAX_SUB_STREAM: return 4;
    case ESysParam::QRX_AUTO_RECAST:
    case ESysParam::QRX_RESTORE_SELF:
    case ESysParam::QRX_CANDIDATE_NIO:
    case ESysParam::QRX_APPLY_CONVERT_IPV4TO6: return 0;
    default:
        for (const SysParamSlot& q : CQRXSysParamLayout::kSlots)
            if (q.id == id) return q.byDefault;
        return 0;
    }
}
constexpr std::array<SysParamSlot, kCount> MakeSlots()
{
    std::array<SysParamSlot, kCount> slots{};
    for (int i = 0; i < kCount; ++i) slots[i] = {kIds[i], Default(kIds[i])};
    return slots;
}

}  // namespace zvpsysparam

struct CZVPSysParamLayout {
    static constexpr int kCount = zvpsysparam::kCount;
    static constexpr std::array<SysParamSlot, kCount> kSlots = zvpsysparam::MakeSlots();

    static int32_t NetMode();
    static uint32_t OpMode();
    static uint32_t P2PMode();
    // "/ZorvAgent/qrx.param" (network mode 0 or below) or "/ZorvAgent/qrx_m.param".
    static CStdStrA Path(uint32_t opMode, int32_t netMode);
    // As the QRX parse, over the wide XML reader; a number's text is read as
    // base-10 with leading blanks skipped and trailing text ignored, saturated
    // to the int32 range.
    static MoxResult ParseBody(const CStdStrA& utf8, std::array<int32_t, kCount>& into);
};

class CZVPSysParam : public TSysParam<CZVPSysParamLayout> {
public:
    static CZVPSysParam& Instance();

private:
    CZVPSysParam() = default;
};

// The shared parameter logic of this layout, compiled once in its source.
extern template class TSysParam<CZVPSysParamLayout>;
