// The services of one generation that its initialise starts and its finalise
// stops beside the channel registry: the periodic tasks and the overlay
// manager. The issues that build them fill these slots; an empty slot starts
// nothing, so the engine runs without that service.
#pragma once

#include <atomic>

#include "core/overlay/TOverlayManager.h"
#include "core/services/IEngineTasks.h"

template <class G>
class TEngineServices {
public:
    static void SetTasks(IEngineTasks* t) { TasksSlot().store(t); }
    static IEngineTasks* Tasks() { return TasksSlot().load(); }
    static void SetOverlayManager(TOverlayManager<G>* m) { OverlaySlot().store(m); }
    static TOverlayManager<G>* OverlayManager() { return OverlaySlot().load(); }
    // From the end of an initialise that ran to the start of the finalise.
    // What reacts to a setting (the network mode's UPnP check) starts workers
    // only then: after finalise nothing would end them or undo their work.
    static void SetRunning(bool on) { RunningFlag().store(on); }
    static bool Running() { return RunningFlag().load(); }

private:
    static std::atomic<bool>& RunningFlag()
    {
        static std::atomic<bool> flag{false};
        return flag;
    }
    static std::atomic<IEngineTasks*>& TasksSlot()
    {
        static std::atomic<IEngineTasks*> slot{nullptr};
        return slot;
    }
    static std::atomic<TOverlayManager<G>*>& OverlaySlot()
    {
        static std::atomic<TOverlayManager<G>*> slot{nullptr};
        return slot;
    }
};
