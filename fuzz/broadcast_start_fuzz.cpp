// A broadcast's uplink fed by a fuzzed media server: the answer to the
// broadcast start (CHANNEL_ON, an ALERT, a redirection or a system notice:
// header read, header check, choice by type, body) and, once the start is
// accepted, every later message of the server on the uplink, read by the
// caster's listen thread until the end of the input. That end fails the
// uplink, the send thread closes it and, with no reconnect window, gives up:
// the run waits for the uplink's close, not for a time. The far side is in
// memory (FarSide.h). A redirection opens the caster again at the addresses
// it names (each such connection gets an end of stream): the process runs in
// a network namespace of its own with only loopback up, so that no fuzzed
// name is looked up on a real network.
// Byte 0 picks the generation.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "../tests/engine/core/channel/CastDescription.h"
#include "CQRXChannel.h"
#include "FarSide.h"
#include "core/channel/CCasterSettings.h"
#include "mox/CZVPChannel.h"

namespace {

// Any address: the far side answers every connection.
constexpr uint16_t kPort = 7000;

template <class C>
void Run(const uint8_t* data, size_t size)
{
    farside::Run server(data, size);
    castertest::Description desc;
    auto ch = std::make_unique<C>();
    if (ch->StartCast(L"127.0.0.1", nullptr, kPort, &desc.info, "pw", nullptr, nullptr, nullptr) == 0) {
        // The accepted start's connection (the first: every later one ends
        // at once) is the uplink: its close means the listen thread has read
        // to the end of the input.
        server.WaitClosed(0);
    }
    ch->Close();
    ch.reset();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    farside::LoopbackOnlyOrExit("broadcast_start_fuzz");
    static CCasterSettings::Timings t;
    t.sendMs = 2000;
    t.recvMs = 2000;
    t.connectMs = 1000;
    t.selectMs = 20;
    t.stopSendMs = 200;
    t.retryPauseMs = 0;
    t.retryWindowMs = 0;  // an uplink that ends is not opened again
    CCasterSettings::SetTimingsForTest(&t);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    if (data[0] & 1)
        Run<CZVPChannel>(data + 1, size - 1);
    else
        Run<CQRXChannel>(data + 1, size - 1);
    return 0;
}
