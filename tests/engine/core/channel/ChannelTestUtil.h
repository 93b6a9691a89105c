// Small helpers of the channel tests: an event recorder for the channel
// callback and the two channel classes as a typed-test list.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "CQRXChannel.h"
#include "mox/CZVPChannel.h"

struct EventRecorder {
    struct Event {
        unsigned short code;
        int reason;       // *data for the quit event, else -1
        void* target;     // what the handle cell held
    };
    std::mutex mu;
    std::vector<Event> events;

    static int Callback(void* param, void* handle, unsigned short code, void* data)
    {
        auto* self = static_cast<EventRecorder*>(param);
        std::lock_guard<std::mutex> g(self->mu);
        const int reason = (code == 0x101 && data != nullptr) ? *static_cast<int*>(data) : -1;
        self->events.push_back({code, reason, handle ? *static_cast<void**>(handle) : nullptr});
        return 0;
    }
    template <class C>
    void Attach(C& ch)
    {
        ch.SetCallback(&Callback);
        ch.SetCBParam(this);
    }
    size_t Count(unsigned short code)
    {
        std::lock_guard<std::mutex> g(mu);
        size_t n = 0;
        for (const auto& e : events) n += e.code == code;
        return n;
    }
};

using ChannelTypes = ::testing::Types<CQRXChannel, CZVPChannel>;
