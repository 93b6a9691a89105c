// Header check and dispatch of arbitrary bodies to every reader of both
// generations, first with a stand-in channel, then with a real channel (a
// viewer, or a broadcaster when mode bit 0x10 is set) behind the channel
// readers: descriptions with media-type lists, alerts and broadcast endings,
// the replies to a broadcast start and the server's messages on an uplink.
// With mode bit 0x20 the broadcaster's uplink is the real caster, shut down
// first so that a redirection's open is refused and nothing connects.
// Input: one byte choosing generation, small/large and the owner's stop
// state, then a header, then the body.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <memory>
#include <string>
#include <type_traits>

#include "core/wire/CMsgTypeTable.h"
#include "CQRXCaster.h"
#include "CQRXChannel.h"
#include "CQRXMsg.h"
#include "CZVPMsg.h"
#include "mox/CZVPCaster.h"
#include "mox/CZVPChannel.h"

namespace {

template <class G>
class FuzzChannel : public TMsgChannel<G> {
public:
    int64_t GetChannelID() override { return 5; }
    uint8_t GetVersionByte() override { return G::kVersion; }
    uint8_t TakeMessageCounter() override { return counter++; }
    int GetSubStreamCount() override { return 4; }
    bool IsAudioOnly() override { return false; }
    bool IsVideoOnly() override { return false; }
    bool IsOpenCompleted() override { return false; }
    bool IsAlreadyStopped() override { return stopped; }
    uint8_t counter = 0;
    bool stopped = false;
};

template <class G>
class NullCaster : public TChannelCaster<G> {
public:
    void GetBroadcastInfo(uint32_t* seq, std::string* text) override
    {
        *seq = 0;
        text->clear();
    }
    MoxResult Open(const char*, const char*, uint16_t) override { return 0; }
    void Stop() override {}
    void Shutdown() override {}
    MoxResult AddData(TMediaDataEx<G>*) override { return 0; }
    void SetStopError(uint32_t) override {}
    void CutDown() override {}
    void SetCurrentUserNum(int) override {}
    int GetCurrentUserNum() const override { return 0; }
};

// The channel readers against a real channel. It has no server address, so
// a viewer's stop sends nothing anywhere.
template <class C, class Codec>
void RunChannel(Codec& codec, uint8_t mode, const uint8_t* body, size_t len)
{
    using G = typename C::Generation;
    C ch;
    ch.SetChannelID(5);
    if ((mode & 0x30) == 0x30) {
        using Caster = std::conditional_t<std::is_same_v<G, QRXGeneration>, CQRXCaster, CZVPCaster>;
        auto caster = std::make_unique<Caster>(ch);
        caster->Shutdown();
        ch.AttachCaster(std::move(caster));
    } else if (mode & 0x10) {
        ch.AttachCaster(std::make_unique<NullCaster<G>>());
    }
    if ((mode & 0x14) == 0x14) ch.Stop(0);
    for (const MsgTypeInfo* i = CMsgTypeTable::Begin(); i != CMsgTypeTable::End(); ++i)
        if (Codec::ReaderName(i->code)) codec.Process(&ch, i->code, body, static_cast<unsigned>(len), nullptr);
    // What a description left behind reads back whole.
    MsgChannelRecord rec;
    std::string ext;
    ch.GetChannelDescription(&rec, &ext);
    _CHANNEL_INFO out{};
    (void)ch.Info().GetChannelInfo(&out);
}

template <class G, class Codec, class C>
void Run(uint8_t mode, const uint8_t* data, size_t size)
{
    static Codec small(true), large(false);
    Codec& codec = (mode & 2) ? large : small;
    FuzzChannel<G> ch;
    ch.stopped = (mode & 4) != 0;
    TMsgHeader<G> hdr;
    if (size < sizeof(hdr.raw)) return;
    std::memcpy(hdr.raw, data, sizeof(hdr.raw));
    const uint8_t* body = data + sizeof(hdr.raw);
    const size_t len = size - sizeof(hdr.raw);
    const long long chid = (mode & 8) ? -1 : 5;
    if (codec.CheckMsg(chid, &hdr) == 0 && hdr.BodyLength() <= len)
        codec.Process(&ch, hdr.Type(), body, hdr.BodyLength(), nullptr);
    // Every reader gets the body as it stands.
    for (const MsgTypeInfo* i = CMsgTypeTable::Begin(); i != CMsgTypeTable::End(); ++i)
        if (Codec::ReaderName(i->code)) codec.Process(&ch, i->code, body, static_cast<unsigned>(len), nullptr);
    RunChannel<C>(codec, mode, body, len);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    if (mode & 1)
        Run<ZVPGeneration, CZVPMsg, CZVPChannel>(mode, data + 1, size - 1);
    else
        Run<QRXGeneration, CQRXMsg, CQRXChannel>(mode, data + 1, size - 1);
    return 0;
}
