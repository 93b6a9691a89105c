// The QRX generation's network capacity (one per process, Instance); tests
// may make their own. Adds the private-address question the ZVP side lacks.
#pragma once

#include <span>

#include "core/services/TNetCapacity.h"
#include "core/wire/MsgGeneration.h"

struct CQRXNetCapacityLayout {
    using Generation = QRXGeneration;
    static int PreferOption();
};

class CQRXNetCapacity : public TNetCapacity<CQRXNetCapacityLayout> {
public:
    static CQRXNetCapacity& Instance();

    // Whether a usable local IPv4 address is private (10., 192.168.,
    // 172.16. to 172.31.): from the machine's interfaces, or the given list.
    bool IsPrivateIP() const;
    bool IsPrivateIP(std::span<const LocalAddressEntry> entries) const;
};
