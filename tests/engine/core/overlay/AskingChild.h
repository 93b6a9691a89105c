// A link that asks to be served: only its remote address and requester id
// matter (whether it is one of my parents, or my own peer).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/wire/TPeerChildOps.h"

template <class G>
class AskingChild : public TPeerChildOps<G> {
public:
    AskingChild(std::string ip, int64_t id) : ip_(std::move(ip)) { state_.requesterId = id; }
    TChildLinkState<G>& ChildState() override { return state_; }
    bool IsAudioOnly() override { return false; }
    bool IsVideoOnly() override { return false; }
    uint8_t GetLastDepth() override { return 0; }
    void LockStreams() override {}
    void UnlockStreams() override {}
    void FilterData() override {}
    void Stop(int) override {}
    bool IsAlreadyStopped() override { return false; }
    std::string GetString() override { return ip_; }
    bool GetRemoteAddress(std::string& addr) override
    {
        addr = ip_;
        return true;
    }

private:
    std::string ip_;
    TChildLinkState<G> state_;
};
