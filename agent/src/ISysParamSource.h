// Where the timers read their periods: the current system parameters.
#pragma once

#include <cstdint>

#include "AMSysParam.h"

class ISysParamSource {
public:
    virtual ~ISysParamSource() {}
    virtual int32_t Get(ENUM_TKR_SYS_PARAM index) const = 0;
};
