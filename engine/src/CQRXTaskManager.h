// The QRX generation's task manager: one per process, runs the periodic tasks.
#pragma once

#include "CMoxTaskManager.h"

class CQRXTaskManager : public CMoxTaskManager {
public:
    static CQRXTaskManager& Instance();

private:
    CQRXTaskManager() = default;
};
