// The media record parser and the receiver's checks of both generations, on
// arbitrary bodies; a record that parses must read back and re-serialise to
// the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CQRXStreamData.h"
#include "CZVPStreamData.h"
#include "core/wire/TMediaRecord.h"

namespace {

template <class G, class Holder>
void Run(uint8_t mode, const uint8_t* data, size_t size)
{
    using Rec = TMediaRecord<G>;
    const uint32_t p2p = (mode & 2) ? 0x40 : 0;
    Rec::CheckReceived(data, static_cast<uint32_t>(size), p2p);
    CMediaAttr attr(0);
    Rec::Attribute(data, size, &attr);

    Holder h(1, static_cast<unsigned int>(size));
    if (size) std::memcpy(h.GetUnit()->data, data, size);
    if (h.FillFromUnit(mode) != 0) return;
    if constexpr (G::kHasEmptyData) {
        Holder copy(h);
        copy.EmptyData(1);
    }

    TMediaDataEx<G> out;
    std::memset(&out, 0, sizeof(out));
    if (Rec::ReadBack(data, size, 1, &out) != 0) abort();
    out.crc = h.GetCRC();
    std::vector<unsigned char> again(size);
    // Re-serialise with the CRC the record carried (on when it had one).
    if (Rec::Serialize(again.data(), again.size(), &out, 0) != 0) abort();
    if (std::memcmp(again.data(), data, size - 4) != 0) abort();
    _BIN payload = out.payload;
    BINReset(&payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    if (mode & 1)
        Run<ZVPGeneration, CZVPStreamData>(mode, data + 1, size - 1);
    else
        Run<QRXGeneration, CQRXStreamData>(mode, data + 1, size - 1);
    return 0;
}
