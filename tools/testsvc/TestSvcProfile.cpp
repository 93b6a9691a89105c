#include "TestSvcProfile.h"

#include "CTestWebService.h"

namespace testsvc {

bool ProfileByName(const std::string& name, ServiceProfile* out) {
    ServiceProfile p;
    if (name == "fast") {
        p.coolingSeconds = 5;
        p.peerListSeconds = 10;
        p.copyTimeMs = 3000;
        p.probeSeconds = 2;
    } else if (name != "default") {
        return false;
    }
    *out = p;
    return true;
}

std::string ParamDocument(const ServiceProfile& p) {
    auto el = [](const char* name, int v) {
        return std::string("  <") + name + ">" + std::to_string(v) + "</" + name + ">\n";
    };
    return "<QRX_PARAM>\n" + el("QRX_PERIOD_GET_PEER_LIST", p.peerListSeconds) +
           el("QRX_DEFAULT_INITIAL_COPY_TIME", p.copyTimeMs) +
           el("QRX_DEFAULT_SERVER_CONNECTED_COOLING_TIME", p.coolingSeconds) +
           el("QRX_INFO_DEF_PERIOD", p.probeSeconds) + "</QRX_PARAM>\n";
}

std::string ServiceValuesJson(const ServiceProfile& p) {
    std::string probe;
    if (!p.probeHost.empty())
        probe = ",\"vandel\":\"" + p.probeHost + "\",\"vandel_port\":" + std::to_string(p.probePort);
    return "{\"status\":200,\"data\":{\"max_peer_nserving\":" + std::to_string(p.maxRelays) + probe + "}}";
}

std::string ServiceValuesText(const ServiceProfile& p) {
    std::string probe;
    if (!p.probeHost.empty()) probe = "&vandel=" + p.probeHost + "&vandel_port=" + std::to_string(p.probePort);
    return "maxpeernserving=" + std::to_string(p.maxRelays) + probe;
}

void RouteProfile(CTestWebService& web, const ServiceProfile& p) {
    const std::string doc = ParamDocument(p);
    for (const char* root : {"/ondriva", "/ondriva/ondriva-cbt", "/ondriva/ondriva-sandbox", "/ondriva/ondriva-dev"})
        for (const char* file : {"/param/qrx.param", "/param/qrx_m.param"})
            web.Route(std::string(root) + file, 200, doc, "text/xml");
    for (const char* target : {"/ZorvAgent/qrx.param", "/ZorvAgent/qrx_m.param"}) web.Route(target, 200, doc, "text/xml");
    const std::string json = ServiceValuesJson(p);
    for (const char* target : {"/svc/trelvin/api/vandel/system/all", "/meta/store/v1/system/all"})
        web.Route(target, 200, json, "application/json");
    web.Route("/video/vandel/PeerSystem.do", 200, ServiceValuesText(p), "text/plain");
}

}  // namespace testsvc
