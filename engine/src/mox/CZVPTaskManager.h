// The ZVP generation's task manager: one per process, apart from the QRX one.
#pragma once

#include "CMoxTaskManager.h"

class CZVPTaskManager : public CMoxTaskManager {
public:
    static CZVPTaskManager& Instance();

private:
    CZVPTaskManager() = default;
};
