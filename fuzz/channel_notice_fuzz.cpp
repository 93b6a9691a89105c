// BROADCAST_INFO and SYS_NOTIFY bodies through the codec into a real channel
// of either generation (UpdateChannelInfo, SysNotify), as parent links
// deliver them: several messages per input into one channel, so that the
// newest-mark bookkeeping, the record updates and the callbacks meet one
// another. Input: one mode byte (bit 0 ZVP, bit 1 a callback that reads
// every notice record, bit 2 a children set that takes what is passed on,
// bit 3 stop the channel half way), then messages of one kind byte (bit 0:
// SYS_NOTIFY, else BROADCAST_INFO), a two-byte big-endian body length and
// the body (cut short by the end of the input).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "../tests/engine/core/channel/FakeChannelParts.h"
#include "CQRXChannel.h"
#include "mox/CZVPChannel.h"

namespace {

// Reads the whole record and its text, as a caller would.
int OnEvent(void*, void*, unsigned short event, void* data)
{
    if (event != 0x10C || data == nullptr) return 0;
    _CHANNEL_NOTICE n;
    std::memcpy(&n, data, sizeof(n));
    volatile size_t len = n.text != nullptr ? std::strlen(n.text) : 0;
    (void)len;
    return 0;
}

template <class C>
void Check(C& ch)
{
    ch.Info().Read([](const _CHANNEL_INFO& ci) {
        if (ci.title[sizeof(ci.title) - 1] != '\0' || ci.desc[sizeof(ci.desc) - 1] != '\0') __builtin_trap();
    });
    (void)ch.GetPassword();
    (void)ch.GetNetworkStatus();
}

template <class C>
void Run(uint8_t mode, const uint8_t* data, size_t size)
{
    using G = typename C::Generation;
    static typename TChannelTraits<G>::Codec codec(false);
    FakeParts<G> parts;
    auto ch = std::make_unique<C>();
    ch->SetChannelID(5);
    if (mode & 0x2) {
        ch->SetCallback(&OnEvent);
        ch->SetCBParam(nullptr);
    }
    if (mode & 0x4) ch->AttachParts(parts.Make());
    size_t pos = 0;
    for (int n = 0; pos + 3 <= size; ++n) {
        const uint16_t code = (data[pos] & 1) ? 0x71 : 0x38;
        size_t len = (size_t{data[pos + 1]} << 8) | data[pos + 2];
        pos += 3;
        if (len > size - pos) len = size - pos;
        (void)codec.Process(ch.get(), code, data + pos, static_cast<unsigned>(len), nullptr);
        pos += len;
        Check(*ch);
        if ((mode & 0x8) && n == 1) ch->Stop(0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    if (data[0] & 1)
        Run<CZVPChannel>(data[0], data + 1, size - 1);
    else
        Run<CQRXChannel>(data[0], data + 1, size - 1);
    return 0;
}
