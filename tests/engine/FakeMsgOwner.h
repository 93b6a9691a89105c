// Small stand-ins for the channel, a peer link and the engine services that
// the codec asks; the real classes come with the channel and overlay code.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>

#include "core/services/TEngineConfig.h"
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

// Sets a generation's real configuration for one test and puts it back at
// the end: the parameter table starts at its defaults, both mode words at 0.
template <class G>
class ScopedConfig {
public:
    using Config = TEngineConfig<G>;

    ScopedConfig()
        : saved_(Config::SysParam::Instance().Snapshot()),
          opMode_(Config::ServiceInfo::Instance().GetOpMode()),
          p2pMode_(Config::ServiceInfo::Instance().GetP2PMode())
    {
        Config::SysParam::Instance().SetDefault();
        SetOpMode(0);
        SetP2PMode(0);
    }
    ~ScopedConfig()
    {
        Config::SysParam::Instance().Publish(saved_);
        SetOpMode(opMode_);
        SetP2PMode(p2pMode_);
    }
    void SetParam(ESysParam p, int32_t v) { Config::SysParam::Instance().Set(p, v); }
    void SetOpMode(uint32_t m) { Config::ServiceInfo::Instance().SetOpMode(m); }
    void SetP2PMode(uint32_t m) { Config::ServiceInfo::Instance().SetP2PMode(m); }

    ScopedConfig(const ScopedConfig&) = delete;
    ScopedConfig& operator=(const ScopedConfig&) = delete;

private:
    typename Config::SysParam::Values saved_;
    uint32_t opMode_;
    uint32_t p2pMode_;
};

// Big-endian value of `width` bytes at an explicit offset of a golden buffer.
inline void PutBE(unsigned char* buf, size_t off, uint64_t v, size_t width)
{
    for (size_t i = 0; i < width; ++i) buf[off + i] = static_cast<unsigned char>(v >> (8 * (width - 1 - i)));
}
