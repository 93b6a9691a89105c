// The ZVP member record: TPeerMemberInfo over ZVPGeneration.
#pragma once

#include "core/overlay/TPeerMemberInfo.h"

class CZVPMemberInfo : public TPeerMemberInfo<ZVPGeneration> {
public:
    using TPeerMemberInfo::TPeerMemberInfo;
};
