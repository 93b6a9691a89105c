// zqrx_testsvc: the loopback test service as a program, for hand runs and
// benchmarks. Prints its port and serves until SIGINT or SIGTERM.
//
//   zqrx_testsvc [--port N] [--gen qrx|zvp] [--bind 127.0.0.1|::1|10.77.X.Y]
//                [--roles redirect,viewer,caster,probe] [--channel C] [--streams N]
//                [--no-redirect] [--units K] [--unit-bytes B] [--rate U]
//                [--web] [--web-port N] [--web-route TARGET FILE]...
//                [--profile default|fast|tuned] [--relay-count N] [--list-max K]
//                [--capacity-substreams S] [--counters FILE] [--probe-host ADDR:PORT]
//
// --roles probe answers only the bandwidth probe and the ISP query (the
// redirect role answers them too): a probe host apart from the origin.
// --probe-host names such a host in the service values the web side serves
// (the engines probe against their redirection host and port).
// --units makes up K units on the channel at the start; --rate keeps adding U
// units a second, as a broadcaster would, so viewers have something to play.
// --web also runs the web side (CTestWebService) on the same bind address and
// prints "web HOST:PORT" on a second line; each --web-route answers the exact
// target (path and query) with 200 and the file's bytes (implies --web).
// The web side always serves the parameter document and the service values
// of --profile (default: the engine's compiled-in values) with --relay-count
// as the maximum relays per peer; either option implies --web. "tuned" also
// makes peer lists name only viewers that can qualify as sources, most spare
// upload first, and, with --capacity-substreams S (the sub-streams the
// origin's uplink carries), sends service requests past S to those viewers
// unless a viewer has no other source (TestSvcPolicy.h).
// --bind takes a loopback address or one inside 10.77.0.0/16 (the swarm's
// network namespaces), nothing else. Peer-list answers carry up to --list-max
// viewers met (16); the address answers give the address seen. --counters
// appends, every second, one JSON line of the media record bytes sent on
// parent links per viewer sid (CTestSvcCountersFile).
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CTestService.h"
#include "CTestSvcCountersFile.h"
#include "CTestSvcSocket.h"
#include "CTestWebService.h"
#include "TestSvcProfile.h"

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: zqrx_testsvc [--port N] [--gen qrx|zvp] [--bind ADDR] [--roles LIST]\n"
                 "                    [--channel C] [--streams N] [--no-redirect] [--units K]\n"
                 "                    [--unit-bytes B] [--rate U] [--web] [--web-port N]\n"
                 "                    [--web-route TARGET FILE]... [--profile default|fast|tuned]\n"
                 "                    [--relay-count N] [--list-max K] [--capacity-substreams S]\n"
                 "                    [--counters FILE] [--probe-host ADDR:PORT]\n");
}

bool ParseRoles(const std::string& s, uint32_t* roles) {
    *roles = 0;
    size_t pos = 0;
    while (pos <= s.size()) {
        size_t comma = s.find(',', pos);
        std::string r = s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        if (r == "redirect")
            *roles |= testsvc::kRoleRedirect;
        else if (r == "viewer")
            *roles |= testsvc::kRoleViewerMedia;
        else if (r == "caster")
            *roles |= testsvc::kRoleCasterMedia;
        else if (r == "probe")
            *roles |= testsvc::kRoleProbe;
        else if (r == "all")
            *roles |= testsvc::kRoleAll;
        else
            return false;
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return *roles != 0;
}

bool ReadFile(const char* path, std::string* out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !f.bad();
}

bool ParseNumber(const char* s, long long lo, long long hi, long long* out) {
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s, &end, 10);
    if (errno || !end || *end || end == s || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// ADDR:PORT with an IPv4 address of digits and dots (it goes into the
// service values as it is) and a port above 0.
bool ParseHostPort(const char* s, std::string* host, long long* port) {
    const char* colon = std::strrchr(s, ':');
    if (colon == nullptr || colon == s || !ParseNumber(colon + 1, 1, 65535, port)) return false;
    const std::string h(s, colon);
    if (h.find_first_not_of("0123456789.") != std::string::npos) return false;
    *host = h;
    return true;
}

uint64_t RealtimeUs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

}  // namespace

int main(int argc, char** argv) {
    testsvc::ServiceConfig cfg;
    long long units = 0, unitBytes = 256, rate = 0;
    bool web = false;
    long long webPort = 0;
    std::vector<std::pair<std::string, std::string>> webRoutes;  // target, body
    testsvc::ServiceProfile profile;
    long long relayCount = profile.maxRelays, listMax = 16;
    std::string probeHost;
    long long probePort = 0;
    std::string countersPath;
    // Many viewers each hold a few connections (start, lists, probe, parent link).
    cfg.maxConnections = 1024;
    cfg.answerSeenAddress = true;
    // Viewers are told to join chunks, as the broadcaster's description asks
    // (the engine's default mode word splits large units).
    cfg.channel.bropt |= 0x2000;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        long long v = 0;
        if (a == "--port" && hasValue && ParseNumber(argv[i + 1], 0, 65535, &v)) {
            cfg.port = uint16_t(v);
            ++i;
        } else if (a == "--gen" && hasValue && (!std::strcmp(argv[i + 1], "qrx") || !std::strcmp(argv[i + 1], "zvp"))) {
            cfg.gen = !std::strcmp(argv[++i], "qrx") ? testsvc::Generation::QRX : testsvc::Generation::ZVP;
        } else if (a == "--bind" && hasValue) {
            cfg.bindAddress = argv[++i];
        } else if (a == "--roles" && hasValue && ParseRoles(argv[i + 1], &cfg.roles)) {
            ++i;
        } else if (a == "--channel" && hasValue && ParseNumber(argv[i + 1], 0, INT32_MAX, &v)) {
            cfg.channelId = v;
            ++i;
        } else if (a == "--streams" && hasValue && ParseNumber(argv[i + 1], 1, 32, &v)) {
            cfg.subStreams = int(v);
            ++i;
        } else if (a == "--no-redirect") {
            cfg.redirectFirstStart = false;
        } else if (a == "--units" && hasValue && ParseNumber(argv[i + 1], 0, 1000000, &units)) {
            ++i;
        } else if (a == "--unit-bytes" && hasValue && ParseNumber(argv[i + 1], 0, 1000000, &unitBytes)) {
            ++i;
        } else if (a == "--rate" && hasValue && ParseNumber(argv[i + 1], 0, 10000, &rate)) {
            ++i;
        } else if (a == "--web") {
            web = true;
        } else if (a == "--web-port" && hasValue && ParseNumber(argv[i + 1], 0, 65535, &webPort)) {
            web = true;
            ++i;
        } else if (a == "--profile" && hasValue && testsvc::ProfileByName(argv[i + 1], &profile)) {
            web = true;
            ++i;
        } else if (a == "--relay-count" && hasValue && ParseNumber(argv[i + 1], 1, 1000, &relayCount)) {
            web = true;
            ++i;
        } else if (a == "--list-max" && hasValue && ParseNumber(argv[i + 1], 0, 1000, &listMax)) {
            ++i;
        } else if (a == "--capacity-substreams" && hasValue && ParseNumber(argv[i + 1], 0, 1000000, &v)) {
            cfg.capacitySubStreams = int(v);
            ++i;
        } else if (a == "--probe-host" && hasValue && ParseHostPort(argv[i + 1], &probeHost, &probePort)) {
            web = true;
            ++i;
        } else if (a == "--counters" && hasValue && argv[i + 1][0] != '\0') {
            countersPath = argv[++i];
        } else if (a == "--web-route" && i + 2 < argc) {
            std::string body;
            if (!ReadFile(argv[i + 2], &body)) {
                std::fprintf(stderr, "zqrx_testsvc: cannot read %s\n", argv[i + 2]);
                return 2;
            }
            webRoutes.emplace_back(argv[i + 1], std::move(body));
            web = true;
            i += 2;
        } else {
            Usage();
            return 2;
        }
    }

    profile.maxRelays = int(relayCount);
    profile.probeHost = probeHost;
    profile.probePort = int(probePort);
    testsvc::ApplyToService(profile, &cfg);
    cfg.listKnownViewers = size_t(listMax);
    {
        sockaddr_storage probe;
        socklen_t probeLen;
        if (!testsvc::CTestSvcSocket::LoopbackAddress(cfg.bindAddress, 0, &probe, &probeLen)) {
            std::fprintf(stderr, "zqrx_testsvc: --bind %s is neither loopback nor inside 10.77.0.0/16\n",
                         cfg.bindAddress.c_str());
            return 2;
        }
    }
    testsvc::CTestSvcCountersFile counters;
    if (!countersPath.empty() && counters.Open(countersPath) != 0) {
        std::fprintf(stderr, "zqrx_testsvc: cannot open %s: %s\n", countersPath.c_str(),
                     std::strerror(counters.Errno()));
        return 2;
    }

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Blocked before any thread starts, so only sigtimedwait below takes them.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    testsvc::CTestService svc(cfg);
    MoxResult r = svc.Start();
    if (r != 0) {
        std::fprintf(stderr, "zqrx_testsvc: start failed (0x%08X)\n", r);
        return 1;
    }
    if (units > 0) svc.AddUnits(cfg.channelId, uint32_t(units), uint32_t(unitBytes));
    testsvc::WebServiceConfig webCfg;
    webCfg.bindAddress = cfg.bindAddress;
    webCfg.port = uint16_t(webPort);
    testsvc::CTestWebService webSvc(webCfg);
    if (web) {
        testsvc::RouteProfile(webSvc, profile);
        for (const auto& [target, body] : webRoutes) webSvc.Route(target, 200, body);
        r = webSvc.Start();
        if (r != 0) {
            std::fprintf(stderr, "zqrx_testsvc: web side start failed (0x%08X)\n", r);
            return 1;
        }
    }
    std::printf("%u\n", unsigned(svc.Port()));
    if (web) std::printf("web %s\n", webSvc.HostPort().c_str());
    std::fflush(stdout);

    const auto tick = std::chrono::milliseconds(100);
    auto next = std::chrono::steady_clock::now();
    double owed = 0;
    auto nextCounters = next + std::chrono::seconds(1);
    bool countersFailed = false;
    for (;;) {
        timespec ts{0, 100 * 1000 * 1000};
        int sig = sigtimedwait(&set, nullptr, &ts);
        if (sig == SIGINT || sig == SIGTERM) break;
        if (!countersPath.empty() && !countersFailed && std::chrono::steady_clock::now() >= nextCounters) {
            nextCounters += std::chrono::seconds(1);
            if (!counters.Write(RealtimeUs(), svc.Viewers())) {
                countersFailed = true;  // reported once; the service goes on
                std::fprintf(stderr, "zqrx_testsvc: counters write failed: %s\n", std::strerror(counters.Errno()));
            }
        }
        if (rate > 0 && std::chrono::steady_clock::now() >= next) {
            next += tick;
            owed += double(rate) / 10.0;
            if (owed >= 1.0) {
                svc.AddUnits(cfg.channelId, uint32_t(owed), uint32_t(unitBytes));
                owed -= double(uint32_t(owed));
            }
        }
    }
    // A last line with the final figures of the run.
    if (!countersPath.empty() && !countersFailed && !counters.Write(RealtimeUs(), svc.Viewers())) {
        countersFailed = true;
        std::fprintf(stderr, "zqrx_testsvc: counters write failed: %s\n", std::strerror(counters.Errno()));
    }
    webSvc.Stop();
    svc.Stop();
    if (web) {
        for (const auto& q : webSvc.Requests())
            std::fprintf(stderr, "web: %s %s %s (%llu body bytes)\n", q.method.c_str(), q.target.c_str(),
                         q.version.c_str(), (unsigned long long)q.bodyBytes);
        std::fprintf(stderr, "web requests=%zu dropped=%zu\n", webSvc.Count(), webSvc.Dropped());
    }
    auto v = svc.Violations();
    for (const auto& s : v) std::fprintf(stderr, "violation: %s\n", s.c_str());
    auto c = svc.Stats();
    std::fprintf(stderr, "connections=%llu media units served=%llu bytes=%llu received=%llu\n",
                 (unsigned long long)c.connections, (unsigned long long)c.mediaUnitsServed,
                 (unsigned long long)c.mediaBytesServed, (unsigned long long)c.mediaUnitsReceived);
    return countersFailed ? 1 : 0;
}
