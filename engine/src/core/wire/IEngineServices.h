// What the codec and the media layer read of the engine's configuration
// services: the operation-mode word, the peer-to-peer-mode word and system
// parameters by position (positions per generation in MsgGeneration.h). The
// configuration subsystem implements it; each generation has its own slot
// (TEngineServices). All reads are lock-free, as the words are.
#pragma once

#include <cstdint>

class IEngineServices {
public:
    virtual ~IEngineServices() = default;

    // Operation-mode word; bit 0 is copied into service requests.
    virtual uint32_t GetOpMode() = 0;
    // Peer-to-peer-mode word pushed by the server; bit 0x40: records carry a CRC.
    virtual uint32_t GetP2PMode() = 0;
    // The system parameter at a position of the generation's table.
    virtual int32_t GetSysParam(int position) = 0;

    static constexpr uint32_t kOpModeBit0 = 0x01;
    static constexpr uint32_t kP2PModeCrc = 0x40;
};
