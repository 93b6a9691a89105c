// The periodic tasks of one generation as its initialise, finalise, the UPnP
// check and the network-mode setter reach them (IEngineTasks), written once.
// The set owns the tasks; the process-wide task pointers (g_pTask*,
// g_zvp_pTask*) name them while they are registered.
//
// The template arguments are the generation's five task classes; the slots
// given at construction are its process-wide task pointers.
//
// Threads: initialise and finalise call AddTasks and RemoveTasks from one
// thread; the UPnP check's thread and the network-mode setter's caller reach
// the bandwidth task at any time. lock_ guards the slots and the owners; it
// is taken before the manager's mutex (Add, Remove), never after it, and no
// job takes it. An estimation runs outside lock_ on a shared reference, so a
// finalise meanwhile does not wait for the probe and never frees the task
// under it.
#pragma once

#include <memory>
#include <mutex>

#include "CMoxTask.h"
#include "CMoxTaskManager.h"
#include "core/services/IEngineTasks.h"

// Where the set names its tasks while they are registered.
struct EngineTaskSlots {
    CMoxTask** network;
    CMoxTask** param;
    CMoxTask** usage;
    CMoxTask** inform;
    CMoxTask** bandwidth;
};

template <class NetworkCheck, class GetSysParam, class SysUsage, class InformPeer, class EstimateBW>
class TEngineTaskSet : public IEngineTasks {
public:
    using BandwidthTask = EstimateBW;

    explicit TEngineTaskSet(const EngineTaskSlots& slots) : slots_(slots) {}
    TEngineTaskSet(const TEngineTaskSet&) = delete;
    TEngineTaskSet& operator=(const TEngineTaskSet&) = delete;

    // A task that exists already is neither made nor added again (it stays
    // where it is in the manager's list). A new bandwidth task measures at
    // its first run.
    void AddTasks(CMoxTaskManager& manager, bool paramOnly) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (paramOnly) {
            AddNew<GetSysParam>(manager, *slots_.param, param_);
            return;
        }
        AddNew<NetworkCheck>(manager, *slots_.network, network_);
        AddNew<GetSysParam>(manager, *slots_.param, param_);
        AddNew<SysUsage>(manager, *slots_.usage, usage_);
        AddNew<InformPeer>(manager, *slots_.inform, inform_);
        if (*slots_.bandwidth == nullptr) {
            bandwidth_ = std::make_shared<BandwidthTask>();
            bandwidth_->SetRunNow(true);
            *slots_.bandwidth = bandwidth_.get();
            manager.Add(bandwidth_.get());
        }
    }

    // Finalise order: bandwidth, peer inform, parameters, resource check,
    // network check.
    void RemoveTasks(CMoxTaskManager& manager) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (*slots_.bandwidth != nullptr) {
            manager.Remove(*slots_.bandwidth);
            *slots_.bandwidth = nullptr;
            // An estimation under way elsewhere keeps the task to its end,
            // which the retirement brings within one abort check.
            if (bandwidth_) bandwidth_->Retire();
            bandwidth_.reset();
        }
        Drop(manager, *slots_.inform, inform_);
        Drop(manager, *slots_.param, param_);
        Drop(manager, *slots_.usage, usage_);
        Drop(manager, *slots_.network, network_);
    }

    bool EstimateBandwidthNow() override
    {
        std::shared_ptr<BandwidthTask> task = Bandwidth();
        if (!task) return false;
        task->EstimateBW();
        return true;
    }

    bool ResetBandwidth() override
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!bandwidth_) return false;
        bandwidth_->Reset();
        bandwidth_->lastRunMs.store(0);
        return true;
    }

    // The bandwidth task while it is registered; null otherwise.
    std::shared_ptr<BandwidthTask> Bandwidth()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return bandwidth_;
    }

private:
    template <class T>
    static void AddNew(CMoxTaskManager& manager, CMoxTask*& slot, std::unique_ptr<CMoxTask>& owner)
    {
        if (slot != nullptr) return;
        owner = std::make_unique<T>();
        slot = owner.get();
        manager.Add(slot);
    }
    // Remove waits for a pass under way, so the task is not running when it
    // is freed.
    static void Drop(CMoxTaskManager& manager, CMoxTask*& slot, std::unique_ptr<CMoxTask>& owner)
    {
        if (slot == nullptr) return;
        manager.Remove(slot);
        slot = nullptr;
        owner.reset();
    }

    const EngineTaskSlots slots_;
    std::mutex lock_;
    std::unique_ptr<CMoxTask> network_;
    std::unique_ptr<CMoxTask> param_;
    std::unique_ptr<CMoxTask> usage_;
    std::unique_ptr<CMoxTask> inform_;
    std::shared_ptr<BandwidthTask> bandwidth_;
};
