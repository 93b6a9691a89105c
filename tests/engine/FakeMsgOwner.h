// Small stand-ins for the channel, a peer link and the engine services that
// the codec asks; the real classes come with the channel and overlay code.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>

#include "core/wire/IEngineServices.h"
#include "core/wire/TEngineServices.h"
#include "core/wire/TMsgChannel.h"
#include "core/wire/TMsgOwner.h"

template <class G>
class FakeChannel : public TMsgChannel<G> {
public:
    int64_t GetChannelID() override { return chid; }
    uint8_t GetVersionByte() override { return version; }
    uint8_t TakeMessageCounter() override { return counter++; }
    int GetSubStreamCount() override { return streams; }
    bool IsAudioOnly() override { return audioOnly; }
    bool IsVideoOnly() override { return videoOnly; }
    bool IsOpenCompleted() override { return openCompleted; }
    bool IsAlreadyStopped() override
    {
        ++stopAsked;
        return stopped;
    }

    int64_t chid = 5;
    uint8_t version = G::kVersion;
    uint8_t counter = 0;
    int streams = 4;
    bool audioOnly = false;
    bool videoOnly = false;
    bool openCompleted = false;
    bool stopped = false;
    int stopAsked = 0;
};

// A peer link or collection: its own stop state, and its channel.
template <class G>
class FakeLink : public TMsgOwner<G> {
public:
    explicit FakeLink(FakeChannel<G>* ch) : channel(ch) {}
    TMsgChannel<G>* GetMsgChannel() override { return channel; }
    bool IsAlreadyStopped() override { return stopped; }

    FakeChannel<G>* channel;
    bool stopped = false;
};

class FakeServices : public IEngineServices {
public:
    uint32_t GetOpMode() override { return opMode; }
    uint32_t GetP2PMode() override { return p2pMode; }
    int32_t GetSysParam(int position) override
    {
        auto it = params.find(position);
        return it == params.end() ? 0 : it->second;
    }

    uint32_t opMode = 0;
    uint32_t p2pMode = 0;
    std::map<int, int32_t> params;
};

// Installs fake services for one generation for the life of a test.
template <class G>
class ScopedServices {
public:
    explicit ScopedServices(FakeServices& s) : prev_(TEngineServices<G>::Install(&s)) {}
    ~ScopedServices() { TEngineServices<G>::Install(prev_); }
    ScopedServices(const ScopedServices&) = delete;
    ScopedServices& operator=(const ScopedServices&) = delete;

private:
    IEngineServices* prev_;
};

// Big-endian value of `width` bytes at an explicit offset of a golden buffer.
inline void PutBE(unsigned char* buf, size_t off, uint64_t v, size_t width)
{
    for (size_t i = 0; i < width; ++i) buf[off + i] = static_cast<unsigned char>(v >> (8 * (width - 1 - i)));
}
