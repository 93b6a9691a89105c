// What the web side tells engines about tuning: the parameter document and
// the service values, in named profiles. "default" states the engine's
// compiled-in values; "fast" shortens the waits that slow a swarm's
// hand-over from the server to peers; "tuned" is the service as an operator
// would run it: values chosen from the swarm's records, and the source
// policy (ranked peer lists, admission at capacity) switched on in the
// service. The relay count (maximum relays per peer) is set on its own. Pure
// functions, plus the routes that serve them.
#pragma once

#include <string>

namespace testsvc {

class CTestWebService;
struct ServiceConfig;

struct ServiceProfile {
    int coolingSeconds = 30;    // QRX_DEFAULT_SERVER_CONNECTED_COOLING_TIME
    int peerListSeconds = 60;   // QRX_PERIOD_GET_PEER_LIST
    int copyTimeMs = 10000;     // QRX_DEFAULT_INITIAL_COPY_TIME
    int probeSeconds = 5;       // QRX_INFO_DEF_PERIOD
    // Sent only when above 0; the engine's defaults otherwise.
    int payloadCheckGap = 0;    // QRX_INFO_DEF_PAYLOAD_CHECK_GAP
    int pushModulus = 0;        // QRX_PUSH_PEER_MODULUS
    int informPeerSeconds = 0;  // QRX_PERIOD_INFORM_PEER_INFO (read by QRX only)
    int maxRelays = 5;          // service value max_peer_nserving
    // Service value up_payload_size (the bandwidth probe's upload sample,
    // bytes); sent only when above 0, the engine's 512 KiB otherwise.
    int uploadSampleBytes = 0;
    bool sourcePolicy = false;  // the service's ranked lists and admission
    // The host the engines probe their bandwidth against (service values
    // vandel, vandel_port); empty: not named, the engines keep theirs.
    std::string probeHost;
    int probePort = 0;
};

// False for a name other than "default", "fast" and "tuned". maxRelays and
// the probe host are left at their defaults: the caller sets them on its own.
bool ProfileByName(const std::string& name, ServiceProfile* out);

// What the profile asks of the service itself: the source policy and the
// copy time the viewers are given (which sets how old a source must be).
void ApplyToService(const ServiceProfile& p, ServiceConfig* cfg);

// <QRX_PARAM> with the profile's parameters (both generations read the
// same names).
std::string ParamDocument(const ServiceProfile& p);
// The QRX JSON and the ZVP key=value answers of the service-value query.
std::string ServiceValuesJson(const ServiceProfile& p);
std::string ServiceValuesText(const ServiceProfile& p);

// Answers every target under which both generations fetch these (every
// environment root, both network-mode files).
void RouteProfile(CTestWebService& web, const ServiceProfile& p);

}  // namespace testsvc
