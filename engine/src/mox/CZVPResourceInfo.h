// The ZVP generation's resource-usage holder (CResourceInfo): one per
// process, made on first use and never freed.
#pragma once

#include "core/services/CResourceInfo.h"

class CZVPResourceInfo : public CResourceInfo {
public:
    static CZVPResourceInfo& Instance();

private:
    CZVPResourceInfo() = default;
};
