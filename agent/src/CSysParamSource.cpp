/*
 * Answers each read from the process-wide AMSysParam instance, keeping no copy.
 */
#include "CSysParamSource.h"

int32_t CSysParamSource::Get(ENUM_TKR_SYS_PARAM index) const
{
    return AMSysParam::Instance()->Get(index);
}
