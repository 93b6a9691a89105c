// The QRX generation's 72 system parameters: positions and defaults, the
// environment roots of the parameter document and its tinyxml2 parse.
#pragma once

#include "core/services/TSysParam.h"

struct CQRXSysParamLayout {
    static constexpr int kCount = 72;
    static constexpr SysParamSlot kSlots[kCount] = {
        {ESysParam::QRX_INFO_PAYLOAD_LEN, 65536},
        {ESysParam::QRX_INFO_PAYLOAD_LEN_FOR_AUDIO_ONLY, 8192},
        {ESysParam::QRX_INFO_PAYLOAD_LEN_REQ, 1},
        {ESysParam::QRX_PEER_DEPTH_LIMIT, 128},
        {ESysParam::QRX_PERIOD_GET_PEER_LIST, 60},
        {ESysParam::QRX_PERIOD_USER_STAT, 300},
        {ESysParam::QRX_DEFAULT_INITIAL_COPY_TIME, 10000},
        {ESysParam::QRX_DEFAULT_SERVER_CONNECTED_COOLING_TIME, 30},
        {ESysParam::QRX_IN_STREAM_PREVENT_PREV_PEER_TIME, 30},
        {ESysParam::QRX_MAX_CANDIDATE_LIST, 15},
        {ESysParam::QRX_BUFFER_MAP_LOW_BOUND_GAP, 10},
        {ESysParam::QRX_MEMBER_INFO_DEFAULT_TTL, 12},
        {ESysParam::QRX_MEMBER_INFO_RANDOM_TARGET_NUM, 4},
        {ESysParam::QRX_MAX_MEMBER_LIST, 50},
        {ESysParam::QRX_SELF_NOTIFY_PERIOD_MIN, 5000},
        {ESysParam::QRX_MAX_ALLOWABLE_LATENCY, 30},
        {ESysParam::QRX_CHECK_VALID_LAST_SEQ, 1},
        {ESysParam::QRX_GET_CANDIDATES_AGAIN, 1},
        {ESysParam::QRX_AFTER_ADV_POS, 5},
        {ESysParam::QRX_MAX_SUB_STREAM, 16},
        {ESysParam::QRX_MAX_NEW_PARENT_CONNECTION, 3},
        {ESysParam::QRX_INFO_DEF_PERIOD, 5},
        {ESysParam::QRX_INFO_DEF_PAYLOAD_CHECK_GAP, 6},
        {ESysParam::QRX_ONLY_NEWBIE, 0},
        {ESysParam::QRX_OLD_BUF_STRATEGY, 0},
        {ESysParam::QRX_CHECK_REMAINING_BW, 1},
        {ESysParam::QRX_MAX_BPS_LIMIT, 150},
        {ESysParam::QRX_MIN_BPS_LIMIT, 50},
        {ESysParam::QRX_SNAPSHOT_PERIOD, 15000},
        {ESysParam::QRX_CHECK_START_PAGE, 1},
        {ESysParam::QRX_CHECK_VERSION, 0},
        {ESysParam::QRX_CHECK_USER_CPU, 100},
        {ESysParam::QRX_CHECK_USER_MEMORY, 100},
        {ESysParam::QRX_RELEASE_MAPPED_PORT, 0},
        {ESysParam::QRX_DEFAULT_INITIAL_COPY_TIME_FOR_SERVER, 1000},
        {ESysParam::QRX_PUSH_PEER_MODULUS, 2},
        {ESysParam::QRX_PEER_FARM_STREAMING, 0},
        {ESysParam::QRX_ADAPTIVE_STREAMING, 0},
        {ESysParam::QRX_ADAPTIVE_STREAMING_USE_REMAINDER, 0},
        {ESysParam::QRX_ADAPTIVE_STREAMING_ECONOMIC_MODE, 0},
        {ESysParam::QRX_ADAPTIVE_STREAMING_FAST_SHIFT, 1},
        {ESysParam::QRX_SIBLING_STREAMING, 0},
        {ESysParam::QRX_MAX_BR_QUALITY, 4000},
        {ESysParam::QRX_PEER_LAZY_RELEASE, 1},
        {ESysParam::QRX_INITIAL_KEYFRAME_REQ, 0},
        {ESysParam::QRX_PEER_FARM_LIST_THRESHOLD, 2},
        {ESysParam::QRX_PEER_FARM_MODULUS, 2},
        {ESysParam::QRX_MULTI_SOURCE_ENABLE, 1},
        {ESysParam::QRX_MULTI_SOURCE_NUM, 1},
        {ESysParam::QRX_MULTI_SOURCE_PERSONAL_ONLY, 1},
        {ESysParam::QRX_MULTI_SOURCE_APPLY_TO_ENCODER, 0},
        {ESysParam::QRX_AUTO_RECAST, 1},
        {ESysParam::QRX_MIGRATE_ENABLE, 0},
        {ESysParam::QRX_MIGRATE_USE_REDIR_INFO, 1},
        {ESysParam::QRX_MIGRATE_USE_XML_INFO, 1},
        {ESysParam::QRX_RESTORE_SELF, 1},
        {ESysParam::QRX_CANDIDATE_NIO, 1},
        {ESysParam::QRX_SUPPORT_IPV6, 0},
        {ESysParam::QRX_SNAPSHOT_UPLOAD_ATL, 0},
        {ESysParam::QRX_SOCK_USE_CALLBACK, 0},
        {ESysParam::QRX_IPV4_V6_PREFER_OPTION, 0},
        {ESysParam::QRX_DUAL_CAST, 0},
        {ESysParam::QRX_MULTI_BPS, 1},
        {ESysParam::QRX_CHECK_VALID_DATA_GEN, 1},
        {ESysParam::QRX_PERIOD_INFORM_PEER_INFO, 53},
        {ESysParam::QRX_ADAPTIVE_STREAMING_FAST_SWITCH, 0},
        {ESysParam::QRX_APPLY_CHANNEL_REF_COUNT, 1},
        {ESysParam::QRX_ADJUST_ASPECT_RATIO, 0},
        {ESysParam::QRX_GAP_VALID_DATA_GEN, 45},
        {ESysParam::QRX_GEN_DUMMY_HOLD_ON, 0},
        {ESysParam::QRX_ECONOMIC_AUDIO_ONLY_MODE, 1},
        {ESysParam::QRX_ADJUST_MAPPED_PORT_INFO, 0},
    };

    static int32_t NetMode();
    static uint32_t OpMode();
    static uint32_t P2PMode();
    // root of the environment + "/param/qrx.param" (network mode 0) or
    // "/param/qrx_m.param" (any other connected mode).
    static CStdStrA Path(uint32_t opMode, int32_t netMode);
    // A document whose first element is QRX_PARAM: each parameter named by a
    // child takes its integer text (0 when it is not a number). 0xE0000000,
    // with nothing written, when the text does not parse or the root differs.
    static MoxResult ParseBody(const CStdStrA& utf8, std::array<int32_t, kCount>& into);
};

class CQRXSysParam : public TSysParam<CQRXSysParamLayout> {
public:
    static CQRXSysParam& Instance();

private:
    CQRXSysParam() = default;
};

// Environment roots of the parameter document, by environment.
extern const char* const g_ondriva_root[4];

// The shared parameter logic of this layout, compiled once in its source.
extern template class TSysParam<CQRXSysParamLayout>;
