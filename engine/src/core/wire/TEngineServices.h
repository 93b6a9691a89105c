// One slot per generation holding the engine's configuration services. Until
// the configuration subsystem installs its object, every word and parameter
// reads 0.
#pragma once

#include <atomic>

#include "core/wire/IEngineServices.h"

template <class G>
class TEngineServices {
public:
    static IEngineServices& Get()
    {
        IEngineServices* s = slot_.load(std::memory_order_acquire);
        return s ? *s : none_;
    }
    // Installs the services (null goes back to the empty default); returns the previous.
    static IEngineServices* Install(IEngineServices* services)
    {
        return slot_.exchange(services, std::memory_order_acq_rel);
    }

private:
    class CNone : public IEngineServices {
    public:
        uint32_t GetOpMode() override { return 0; }
        uint32_t GetP2PMode() override { return 0; }
        int32_t GetSysParam(int) override { return 0; }
    };
    static inline std::atomic<IEngineServices*> slot_{nullptr};
    static inline CNone none_;
};
