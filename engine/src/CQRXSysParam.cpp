/*
 * Tells the shared parameter table where the QRX parameter document lies and how to read it. Path
 * builds the location from the operation and network modes, and ParseBody copies the values found
 * into the array in slot order.
 */
#include "CQRXSysParam.h"

template class TSysParam<CQRXSysParamLayout>;

#include <cstring>

#include <tinyxml2.h>

#include "CMoxRelaxedXML.h"
#include "CQRXServiceInfo.h"
#include "QRXUPnPCheck.h"

// Indexed by the numeric value of EEnvironment, so the order must match that enum.
const char* const g_ondriva_root[4] = {
    "/ondriva",                  // production
    "/ondriva/ondriva-cbt",
    "/ondriva/ondriva-sandbox",
    "/ondriva/ondriva-dev",
};

// These pin slot positions at compile time: inserting or removing an earlier slot breaks the
// build. An id without a slot gives -1.
static_assert(CQRXSysParam::IndexOf(ESysParam::QRX_MAX_SUB_STREAM) == 19);
static_assert(CQRXSysParam::IndexOf(ESysParam::QRX_ADJUST_MAPPED_PORT_INFO) == 71);
static_assert(CQRXSysParam::IndexOf(ESysParam::QRX_APPLY_CONVERT_IPV4TO6) == -1);

int32_t CQRXSysParamLayout::NetMode() { return g_netMode.load(std::memory_order_relaxed); }
uint32_t CQRXSysParamLayout::OpMode() { return CQRXServiceInfo::Instance().GetOpMode(); }
uint32_t CQRXSysParamLayout::P2PMode() { return CQRXServiceInfo::Instance().GetP2PMode(); }

CStdStrA CQRXSysParamLayout::Path(uint32_t opMode, int32_t netMode)
{
    // In production, network mode 0 gives "/ondriva/param/qrx.param" and mode 1 gives
    // "/ondriva/param/qrx_m.param".
    CStdStrA path = g_ondriva_root[static_cast<int>(CEngineSettings::EnvironmentOf(opMode))];
    path += netMode < 1 ? "/param/qrx.param" : "/param/qrx_m.param";
    return path;
}

MoxResult CQRXSysParamLayout::ParseBody(const CStdStrA& utf8, std::array<int32_t, kCount>& into)
{
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (CMoxRelaxedXML::Parse(doc, utf8.c_str(), utf8.size()) != tinyxml2::XML_SUCCESS) {
        const char* what = doc.ErrorStr();
        MOX_LOGA(MOX_LOG_EOPR, "error:parsing(%.199s)", what ? what : "");
        return sysparam::kErrRefused;
    }
    const tinyxml2::XMLElement* root = doc.FirstChildElement();
    if (!root || std::strcmp(root->Name(), "QRX_PARAM") != 0) {
        MOX_LOG(MOX_LOG_EOPR, L"error:no param");
        return sysparam::kErrRefused;
    }
    // The loop follows the slots, not the document: unknown elements are ignored, the first of
    // duplicates wins, and a parameter without an element keeps the value already in the array.
    for (int i = 0; i < kCount; ++i) {
        const char* name = SysParamName(kSlots[i].id);
        const tinyxml2::XMLElement* e = root->FirstChildElement(name);
        if (!e) continue;
        into[i] = e->IntText(0);
        MOX_LOGA(MOX_LOG_INFO, "%s=%d", name, into[i]);
    }
    return mox::kOk;
}

CQRXSysParam& CQRXSysParam::Instance()
{
    static CQRXSysParam* table = new CQRXSysParam();  // never freed: read until process end
    return *table;
}
