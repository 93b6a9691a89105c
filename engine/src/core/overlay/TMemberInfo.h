// A channel's own member record (CQRXMemberInfo / CZVPMemberInfo) as the
// channel sees it. The channel owns it.
#pragma once

#include <cstdint>

template <class G>
class TMemberInfo {
public:
    virtual ~TMemberInfo() = default;

    // Uplink bandwidth in kbit/s.
    virtual uint32_t GetBandwidth() = 0;
    virtual uint32_t GetTTL() = 0;
    // Refills the record from the channel's state.
    virtual void SelfUpdate() = 0;
};
