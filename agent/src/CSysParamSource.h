// The process-wide system parameters as a source of timer periods.
#pragma once

#include "ISysParamSource.h"

class CSysParamSource : public ISysParamSource {
public:
    int32_t Get(ENUM_TKR_SYS_PARAM index) const override;
};
