// What the bandwidth-probe and ISP-query tests share: the generation's side
// of the loopback test service, a stopwatch that answers scripted times, and
// the count of this process's open descriptors.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CElapsedTime.h"
#include "CTestService.h"
#include "core/services/TNetProbeTarget.h"
#include "core/wire/MsgGeneration.h"

template <class G>
struct ProbeSide;

template <>
struct ProbeSide<QRXGeneration> {
    static constexpr testsvc::Generation kSvc = testsvc::Generation::QRX;
    static constexpr uint16_t kNegStart = testsvc::msg::kNegStartEx;
    static constexpr uint32_t kNegStartLen = 12;
    static constexpr uint32_t kAdded = 60;
    static constexpr uint32_t kIspOptions = 3;
    static constexpr uint32_t kIspOptionsSkip = 2;
    static constexpr bool kAsksAddresses = true;
};

template <>
struct ProbeSide<ZVPGeneration> {
    static constexpr testsvc::Generation kSvc = testsvc::Generation::ZVP;
    static constexpr uint16_t kNegStart = testsvc::msg::kNegStart;
    static constexpr uint32_t kNegStartLen = 4;
    static constexpr uint32_t kAdded = 52;
    static constexpr uint32_t kIspOptions = 1;
    static constexpr uint32_t kIspOptionsSkip = 0;
    static constexpr bool kAsksAddresses = false;
};

// End() answers the scripted times in order, then the last one again.
class ScriptedStopwatch : public CElapsedTime {
public:
    explicit ScriptedStopwatch(std::vector<double> ends) : ends_(std::move(ends)) {}
    void Start() override { ++starts; }
    double End() override
    {
        ++ends;
        if (ends_.empty()) return 1.0;
        const double t = ends_[next_ < ends_.size() ? next_ : ends_.size() - 1];
        ++next_;
        return t;
    }
    int starts = 0;
    int ends = 0;

private:
    std::vector<double> ends_;
    size_t next_ = 0;
};

// The service in its redirection role only, speaking G.
template <class G>
testsvc::ServiceConfig RedirectServiceCfg()
{
    testsvc::ServiceConfig cfg;
    cfg.gen = ProbeSide<G>::kSvc;
    cfg.roles = testsvc::kRoleRedirect;
    return cfg;
}

inline NetProbeTarget ServiceTarget(const testsvc::CTestService& svc, int32_t netMode = 0)
{
    NetProbeTarget t;
    t.host = CStdStrW(std::wstring(svc.Host().begin(), svc.Host().end()).c_str());
    t.port = svc.Port();
    t.netMode = netMode;
    t.ipv6 = false;
    return t;
}

inline int OpenDescriptors()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}
