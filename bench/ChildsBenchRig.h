// Set-up shared by the children benchmarks (QRX): media units built from a
// record, and a children collection whose links are real child links on
// loopback, each granted by a peer client of the test service that the
// benchmark then drains (or leaves idle).
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "../tests/engine/core/overlay/ChildsHostOverFake.h"
#include "../tests/support/LoopbackSockets.h"
#include "CTestSvcPeerClient.h"
#include "core/overlay/TPeerChildsCollection.h"

namespace childsbench {

using G = QRXGeneration;
using Unit = TOverlayUnit<G>;
using Client = testsvc::CTestSvcPeerClient;
constexpr int kSubStreams = 4;
// Sequence numbers the channel's queue holds before the children come; the
// live units of a benchmark start at kLiveSeq.
constexpr int64_t kBacklogFirst = 100;
constexpr int64_t kLiveSeq = 200;
constexpr int64_t kRequestStart = 196;

// A unit of `payloadLen` bytes of `fill`.
inline Unit* MakeUnit(int64_t seq, uint32_t payloadLen, unsigned char fill = 0x5A)
{
    std::vector<unsigned char> payload(payloadLen, fill);
    TMediaData<G> rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.seq = seq;
    rec.typeSeq = seq;
    rec.timestamp = seq * 333333;
    rec.payload.size = payloadLen;
    rec.payload.data = payload.data();
    Unit* u = new Unit(1, static_cast<unsigned int>(Unit::GetMediaDataLen(&rec)));
    Unit::SerializeMediaData(u->GetUnit()->data, u->GetUnit()->size, &rec);
    u->FillFromUnit(0);
    return u;
}

// A collection serving `count` real child links, each granted the sub-stream
// mask mask(i) by its own peer client. The collection is stopped (and its
// links joined) by Stop or the destructor, before the clients go.
class RealChildren {
public:
    template <class MaskOf>
    bool Start(int count, uint32_t payloadLen, MaskOf mask)
    {
        return Prepare(payloadLen) && AddChildren(count, mask);
    }
    // The channel's backlog, the collection and the listener, no link yet.
    bool Prepare(uint32_t payloadLen)
    {
        ch_.streams = kSubStreams;
        for (int64_t s = kBacklogFirst; s < kLiveSeq; ++s) {
            Unit* u = MakeUnit(s, payloadLen);
            if (ch_.queue.AddData(u) != 0) delete u;
        }
        coll_ = std::make_unique<TPeerChildsCollection<G>>(std::make_unique<ChildsHostOverFake<G>>(ch_));
        lfd_ = testsupport::ListenLoopback(&port_, 128);
        return lfd_ >= 0;
    }
    template <class MaskOf>
    bool AddChildren(int count, MaskOf mask)
    {
        coll_->SetMaxLinks(static_cast<size_t>(count) + 1);
        const uint16_t port = port_;
        for (int i = 0; i < count; ++i) {
            auto c = std::make_unique<Client>(testsvc::Generation::QRX, ch_.chid);
            pollfd p{lfd_, POLLIN, 0};
            if (!c->Connect("127.0.0.1", port) || ::poll(&p, 1, 3000) != 1) return false;
            if (coll_->ProcessChild(::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC)) != 0) return false;
            Client::ServiceAnswer a;
            if (!c->SendServiceReq(true, 5000 + i, mask(i), kRequestStart, 2, 0) ||
                c->ReadServiceAnswer(&a) != Client::kOk || a.code != 0 || !c->SendAck(0)) {
                return false;
            }
            clients_.push_back(std::move(c));
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (coll_->GetChildren().size() < size_t(count) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return coll_->GetChildren().size() == size_t(count);
    }
    ~RealChildren()
    {
        Stop();
        if (lfd_ >= 0) ::close(lfd_);
    }
    // Stops and joins the links; their readers see the end.
    void Stop() { coll_.reset(); }

    TPeerChildsCollection<G>& Collection() { return *coll_; }
    std::vector<std::unique_ptr<Client>>& Clients() { return clients_; }

private:
    ScopedConfig<G> config_;  // the default parameters, as the tests run them
    childtest::FakeChildChannel<G> ch_;
    std::vector<std::unique_ptr<Client>> clients_;
    std::unique_ptr<TPeerChildsCollection<G>> coll_;
    int lfd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace childsbench
