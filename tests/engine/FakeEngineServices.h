// Stand-ins for the services the engine's initialise starts and its finalise
// stops: the periodic task set and the overlay manager. Each records the
// calls it received, in order.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "MoxResult.h"
#include "core/overlay/TOverlayManager.h"
#include "core/services/IEngineTasks.h"
#include "core/services/TEngineServices.h"

// Gathers the calls made to the task set and the overlay manager into one log, so their order
// across both services can be checked. ScopedFakeServices owns the log and both fakes, puts the
// fakes in the TEngineServices slots when built and empties the slots when destroyed. In between,
// each call on a fake adds an entry under the log's mutex.
struct ServiceCalls {
    std::mutex mu;
    std::vector<std::string> calls;
    void Add(const std::string& s)
    {
        std::lock_guard<std::mutex> g(mu);
        calls.push_back(s);
    }
    std::string Joined()
    {
        // Holds the lock for the whole join, so threads may still be adding. Two entries give
        // "tasks:all,overlay:start"; an empty log gives an empty string.
        std::lock_guard<std::mutex> g(mu);
        std::string all;
        for (const auto& c : calls) all += (all.empty() ? "" : ",") + c;
        return all;
    }
};

class FakeEngineTasks : public IEngineTasks {
public:
    explicit FakeEngineTasks(ServiceCalls& log) : log_(log) {}
    // The task manager is ignored, so nothing gets scheduled; only the choice of paramOnly is
    // kept.
    void AddTasks(CMoxTaskManager&, bool paramOnly) override { log_.Add(paramOnly ? "tasks:param" : "tasks:all"); }
    void RemoveTasks(CMoxTaskManager&) override { log_.Add("tasks:remove"); }
    bool EstimateBandwidthNow() override
    {
        log_.Add("tasks:estimate");
        return true;
    }
    bool ResetBandwidth() override
    {
        log_.Add("tasks:reset");
        return true;
    }

private:
    ServiceCalls& log_;
};

template <class G>
class FakeOverlayManager : public TOverlayManager<G> {
public:
    explicit FakeOverlayManager(ServiceCalls& log, MoxResult startRc = mox::kOk) : log_(log), startRc_(startRc) {}
    MoxResult Start() override
    {
        log_.Add("overlay:start");
        // The call is logged whatever the result, so a start scripted to fail still shows up.
        return startRc_;
    }
    void Stop() override { log_.Add("overlay:stop"); }
    void RemoveAll() override { log_.Add("overlay:removeall"); }
    void RemoveByRoot(int64_t) override { log_.Add("overlay:removebyroot"); }
    void Notify() override { log_.Add("overlay:notify"); }
    void SetEnable(bool on) override { log_.Add(on ? "overlay:enable" : "overlay:disable"); }
    void SetAdaptiveOption(int option) override { log_.Add("overlay:option=" + std::to_string(option)); }
    MoxResult GetChildsStatus(CStdStrW* text) override
    {
        log_.Add("overlay:childsstatus");
        // text is only tested for null and never written.
        return text != nullptr ? mox::kOk : mox::kErrInvalidArgument;
    }
    MoxResult GetList(const _MY_CHANNEL_INFO&, std::vector<_MY_CHANNEL_INFO>*, uint32_t) override
    {
        log_.Add("overlay:getlist");
        return mox::kOk;
    }

private:
    ServiceCalls& log_;
    MoxResult startRc_;
};

// Installs the fakes in the generation's slots for one scope.
template <class G>
class ScopedFakeServices {
public:
    explicit ScopedFakeServices(MoxResult overlayStartRc = mox::kOk) : tasks_(calls), overlay_(calls, overlayStartRc)
    {
        TEngineServices<G>::SetTasks(&tasks_);
        TEngineServices<G>::SetOverlayManager(&overlay_);
    }
    ~ScopedFakeServices()
    {
        // The slots go to null before the fakes are destroyed, so they never point at dead
        // objects. Earlier contents are not restored, so two scopes for the same G must not
        // overlap.
        TEngineServices<G>::SetTasks(nullptr);
        TEngineServices<G>::SetOverlayManager(nullptr);
    }
    ScopedFakeServices(const ScopedFakeServices&) = delete;
    ScopedFakeServices& operator=(const ScopedFakeServices&) = delete;

    // Must stay declared above the fakes: members are built in declaration order and destroyed in
    // reverse, and both fakes keep a reference to this log.
    ServiceCalls calls;

private:
    FakeEngineTasks tasks_;
    FakeOverlayManager<G> overlay_;
};
