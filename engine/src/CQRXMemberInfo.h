// The QRX member record: TPeerMemberInfo over QRXGeneration.
#pragma once

#include "core/overlay/TPeerMemberInfo.h"

class CQRXMemberInfo : public TPeerMemberInfo<QRXGeneration> {
public:
    using TPeerMemberInfo::TPeerMemberInfo;
};
