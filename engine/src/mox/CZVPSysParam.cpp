/*
 * Ties the shared parameter table to its ZVP sources. The three modes are read live from
 * process-wide state at each call, and the network mode selects the document path. A downloaded
 * body is decoded from UTF-8, checked as a whole, and only then written slot by slot, so a refused
 * document leaves the caller's array untouched.
 */
#include "CZVPSysParam.h"

template class TSysParam<CZVPSysParamLayout>;

#include <cerrno>
#include <climits>
#include <cwchar>

#include "CZVPServiceInfo.h"
#include "QRXXML.h"
#include "ZVPUPnPCheck.h"

// Pins the table order at compile time: an id inserted or dropped ahead of a tested position
// breaks the build. An id the ZVP table lacks has index -1.
static_assert(CZVPSysParam::IndexOf(ESysParam::QRX_INFO_PAYLOAD_LEN) == 0);
static_assert(CZVPSysParam::IndexOf(ESysParam::QRX_MAX_SUB_STREAM) == 17);
static_assert(CZVPSysParam::IndexOf(ESysParam::QRX_APPLY_CONVERT_IPV4TO6) == 58);
static_assert(CZVPSysParam::IndexOf(ESysParam::QRX_IPV4_V6_PREFER_OPTION) == 59);
static_assert(CZVPSysParam::IndexOf(ESysParam::QRX_INFO_PAYLOAD_LEN_REQ) == -1);

int32_t CZVPSysParamLayout::NetMode() { return g_zvp_netMode.load(std::memory_order_relaxed); }
uint32_t CZVPSysParamLayout::OpMode() { return CZVPServiceInfo::Instance().GetOpMode(); }
uint32_t CZVPSysParamLayout::P2PMode() { return CZVPServiceInfo::Instance().GetP2PMode(); }

CStdStrA CZVPSysParamLayout::Path(uint32_t, int32_t netMode)
{
    return netMode <= 0 ? "/ZorvAgent/qrx.param" : "/ZorvAgent/qrx_m.param";
}

namespace {

// wcstol's reading (blanks skipped, trailing text ignored, no digits: 0),
// saturated to int32 instead of cutting a long to its low bits.
int32_t ReadDecimal(const wchar_t* text)
{
    if (!text) return 0;
    errno = 0;
    const long v = std::wcstol(text, nullptr, 10);
    // Where long has 64 bits, 3000000000 arrives whole and ends as 2147483647 here; with a 32-bit
    // long wcstol has already saturated it.
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

MoxResult CZVPSysParamLayout::ParseBody(const CStdStrA& utf8, std::array<int32_t, kCount>& into)
{
    // The decoder cannot fail: malformed bytes become U+FFFD.
    CStdStrA copy = utf8;
    CStdStrW text;
    (void)FromUTF8W(&copy, &text);
    QRXXML::_tagXMLNode root;
    QRXXML::_tagParseInfo pi;
    if (!root.Load(text.c_str(), &pi) || pi.error_occur) {
        MOX_LOG(MOX_LOG_EOPR, L"error:parsing(%d,%s)", pi.error_code, pi.error_string.c_str());
        return sysparam::kErrRefused;
    }
    if (root.name != L"QRX_PARAM") {
        MOX_LOG(MOX_LOG_EOPR, L"error:no param");
        return sysparam::kErrRefused;
    }
    for (int i = 0; i < kCount; ++i) {
        const char* name = SysParamName(kSlots[i].id);
        const CStdStrW wname(name);
        const QRXXML::_tagXMLNode* e = root.GetChild(wname.c_str());
        // A parameter missing from the document keeps the value `into` came with, while one
        // present without digits becomes 0.
        if (!e) continue;
        into[i] = ReadDecimal(e->value.c_str());
        MOX_LOG(MOX_LOG_INFO, L"%s=%d", wname.c_str(), into[i]);
    }
    return mox::kOk;
}

CZVPSysParam& CZVPSysParam::Instance()
{
    static CZVPSysParam* table = new CZVPSysParam();  // never freed: read until process end
    return *table;
}
