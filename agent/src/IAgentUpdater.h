// What the streaming-helper controller needs of the agent's own updater.
#pragma once

class IAgentUpdater {
public:
    virtual ~IAgentUpdater() {}
    // 1 nothing to do, 2 an update runs, 3 a newer major version exists.
    virtual int CheckUpdate() = 0;
};
