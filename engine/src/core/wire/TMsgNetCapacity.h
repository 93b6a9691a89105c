// The network capacity as IP_INFO_RES sets it (configuration services). The
// reader's argument is a pointer to this interface.
#pragma once

#include "core/wire/CMsgArg.h"

template <class G>
class TMsgNetCapacity : public virtual CMsgArg {
public:
    // Stores the ISP name and code (code 0: the name is looked up).
    virtual void SetISPInfo(const char* name, int code) = 0;
    // The external address texts that the server sees.
    virtual void SetExtIPv4(const char* text) = 0;
    virtual void SetExtIPv6(const char* text) = 0;
};
