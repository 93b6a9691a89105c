// The QRX generation's resource-usage holder (CResourceInfo): one per
// process, made on first use and never freed.
#pragma once

#include "core/services/CResourceInfo.h"

class CQRXResourceInfo : public CResourceInfo {
public:
    static CQRXResourceInfo& Instance();

private:
    CQRXResourceInfo() = default;
};
