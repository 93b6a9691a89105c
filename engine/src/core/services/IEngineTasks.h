// The periodic tasks of one generation as its initialise and finalise see
// them; TEngineTaskSet is the engine's own.
#pragma once

class CMoxTaskManager;

class IEngineTasks {
public:
    virtual ~IEngineTasks() = default;

    // Creates the tasks not made yet and adds them to the manager in their run
    // order; paramOnly: the system-parameter task alone.
    virtual void AddTasks(CMoxTaskManager& manager, bool paramOnly) = 0;
    // Removes every task from the manager and deletes it, in finalise order.
    virtual void RemoveTasks(CMoxTaskManager& manager) = 0;
    // The bandwidth task runs its estimation now; false when it does not exist.
    virtual bool EstimateBandwidthNow() = 0;
    // The bandwidth task clears the measured bandwidth and becomes due at the
    // manager's next tick; false when it does not exist.
    virtual bool ResetBandwidth() = 0;
};
