#include "TestSvcProfile.h"

#include "CTestWebService.h"
#include "TestSvcTypes.h"

namespace testsvc {

bool ProfileByName(const std::string& name, ServiceProfile* out) {
    ServiceProfile p;
    if (name == "fast") {
        p.coolingSeconds = 5;
        p.peerListSeconds = 10;
        p.copyTimeMs = 3000;
        p.probeSeconds = 2;
    } else if (name == "tuned") {
        // From the records of the 2026-12-16 campaign (32 viewers, a
        // 1000 kbit/s stream in 8 sub-streams):
        // - A 64 KiB filler every sixth probe of every candidate came to about
        //   17.5 kbit/s per prober, more than a relay viewer's whole
        //   200 kbit/s uplink with a dozen probers, and about half of the
        //   0.54 control overhead. Every 60th probe (with the 5 s period:
        //   once in 5 min per prober, about 1.7 kbit/s) keeps the filler near
        //   2.6 % of the media with 15 candidates; the first probe of a
        //   candidate still measures it at once.
        p.payloadCheckGap = 60;
        // The default 5 s: "fast"'s 2 s doubled the overhead (1.01) and cost
        // continuity, and a candidate's record must stay younger than this
        // period to be picked, so a shorter one buys nothing for selection.
        p.probeSeconds = 5;
        // Above the swarm's viewer count with its churn replacements (sids
        // count up), so the push step keeps at most one viewer on the
        // origin instead of every second one (modulus 2).
        p.pushModulus = 64;
        // The engines' peer-to-peer mode halves the cooling time, and each
        // notice moves a quarter of the sub-streams off the server: the
        // default's 30 (15) s left viewers on it for a minute, "fast"'s 5 (2) s
        // moved them before the last move had shown its quality (stalls 4-5x
        // the default's). 20 (10) s moves all within 40 s and leaves three
        // 3 s quality windows per move.
        p.coolingSeconds = 20;
        // Viewers that begin to qualify reach the others within 10 s; a list
        // costs about 2 KB, some 1.6 kbit/s per viewer.
        p.peerListSeconds = 10;
        // A candidate qualifies once it buffers copy-seconds x 120 units:
        // 10 s asked for some 16 s of media, so a crowd waited in the open for
        // candidates that could not qualify. 3 s qualifies a viewer after about
        // 5 s and starts it 180 units (some 2.5 s) behind the newest.
        p.copyTimeMs = 3000;
        // The ranked lists rest on each viewer's reported upload (what its
        // admission has left after its children); the default 53 s leaves
        // them a minute old. (QRX engines
        // only: ZVP has no such parameter and ignores the element.)
        p.informPeerSeconds = 10;
        // Every 120 s each engine measures its uplink by sending this sample
        // as fast as its link takes it, through the same queue as its
        // children's media and the acknowledgements of what its parents send it.
        // With 512 KiB the relay's links slowed for 1-3 s at every such
        // probe (121, 242 and 363 s into each relay run), and in one run of
        // three the relay fell below the stream's rate and its children
        // left it. 64 KiB, the sample the engines use on any network other
        // than a wired one, keeps the probe to a fraction of a second at the
        // uplinks measured here.
        p.uploadSampleBytes = 65536;
        p.sourcePolicy = true;
    } else if (name != "default") {
        return false;
    }
    *out = p;
    return true;
}

void ApplyToService(const ServiceProfile& p, ServiceConfig* cfg) {
    cfg->sourcePolicy = p.sourcePolicy;
    cfg->copyTimeMs = p.copyTimeMs;
}

std::string ParamDocument(const ServiceProfile& p) {
    auto el = [](const char* name, int v) {
        return std::string("  <") + name + ">" + std::to_string(v) + "</" + name + ">\n";
    };
    auto optional = [&el](const char* name, int v) { return v > 0 ? el(name, v) : std::string(); };
    return "<QRX_PARAM>\n" + el("QRX_PERIOD_GET_PEER_LIST", p.peerListSeconds) +
           el("QRX_DEFAULT_INITIAL_COPY_TIME", p.copyTimeMs) +
           el("QRX_DEFAULT_SERVER_CONNECTED_COOLING_TIME", p.coolingSeconds) +
           el("QRX_INFO_DEF_PERIOD", p.probeSeconds) + optional("QRX_INFO_DEF_PAYLOAD_CHECK_GAP", p.payloadCheckGap) +
           optional("QRX_PUSH_PEER_MODULUS", p.pushModulus) +
           optional("QRX_PERIOD_INFORM_PEER_INFO", p.informPeerSeconds) + "</QRX_PARAM>\n";
}

std::string ServiceValuesJson(const ServiceProfile& p) {
    std::string more;
    if (!p.probeHost.empty())
        more = ",\"vandel\":\"" + p.probeHost + "\",\"vandel_port\":" + std::to_string(p.probePort);
    if (p.uploadSampleBytes > 0) more += ",\"up_payload_size\":" + std::to_string(p.uploadSampleBytes);
    return "{\"status\":200,\"data\":{\"max_peer_nserving\":" + std::to_string(p.maxRelays) + more + "}}";
}

std::string ServiceValuesText(const ServiceProfile& p) {
    std::string more;
    if (!p.probeHost.empty()) more = "&vandel=" + p.probeHost + "&vandel_port=" + std::to_string(p.probePort);
    if (p.uploadSampleBytes > 0) more += "&up_payload_size=" + std::to_string(p.uploadSampleBytes);
    return "maxpeernserving=" + std::to_string(p.maxRelays) + more;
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
