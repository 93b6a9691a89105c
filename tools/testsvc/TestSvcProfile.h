// What the web side tells engines about tuning: the parameter document and
// the service values, in named profiles. "default" states the engine's
// compiled-in values; "fast" shortens the waits that slow a swarm's
// hand-over from the server to peers. The relay count (maximum relays per
// peer) is set on its own. Pure functions, plus the routes that serve them.
#pragma once

#include <string>

namespace testsvc {

class CTestWebService;

struct ServiceProfile {
    int coolingSeconds = 30;    // QRX_DEFAULT_SERVER_CONNECTED_COOLING_TIME
    int peerListSeconds = 60;   // QRX_PERIOD_GET_PEER_LIST
    int copyTimeMs = 10000;     // QRX_DEFAULT_INITIAL_COPY_TIME
    int probeSeconds = 5;       // QRX_INFO_DEF_PERIOD
    int maxRelays = 5;          // service value max_peer_nserving
    // The host the engines probe their bandwidth against (service values
    // vandel, vandel_port); empty: not named, the engines keep theirs.
    std::string probeHost;
    int probePort = 0;
};

// False for a name other than "default" and "fast". maxRelays and the probe
// host are left at their defaults: the caller sets them on its own.
bool ProfileByName(const std::string& name, ServiceProfile* out);

// <QRX_PARAM> with the profile's four parameters (both generations read the
// same names).
std::string ParamDocument(const ServiceProfile& p);
// The QRX JSON and the ZVP key=value answers of the service-value query.
std::string ServiceValuesJson(const ServiceProfile& p);
std::string ServiceValuesText(const ServiceProfile& p);

// Answers every target under which both generations fetch these (every
// environment root, both network-mode files).
void RouteProfile(CTestWebService& web, const ServiceProfile& p);

}  // namespace testsvc
