/*
 * Runs the serving side of a bandwidth probe as one sequence over two connections. Run sends the
 * download sample on the accepted link and waits for the client to close it; only then does
 * CallBack dial the client and take the upload sample on a second link. The scripted step, read by
 * both stages, decides where the exchange is cut short. Departures from the protocol are recorded
 * with Violation on the link where they were seen.
 */
#include "CTestSvcProbe.h"

#include <algorithm>

#include "TestSvcOrders.h"
#include "TestSvcRequest.h"

namespace testsvc {

CTestSvcProbe::CTestSvcProbe(CTestSvcLink& link, const Step& step, const RequestNote& note)
    : link_(link), step_(step), note_(note) {}

void CTestSvcProbe::Run() {
    TestSvcContext& ctx = link_.ctx();
    if (note_.chid != -1) link_.Violation("probe start with channel id " + std::to_string(note_.chid));
    // A scripted order takes the place of the whole probe; the link is drained only if the order
    // went out.
    if (step_.action != Action::Default) {
        if (SendOrder(link_, step_, -1, false) == OrderOutcome::Sent)
            link_.DrainUntilClosed(ctx.cfg.recvTimeoutMs);
        return;
    }
    std::vector<uint8_t> sample(ctx.cfg.probeDownloadBytes, 0x5A);
    if (!link_.Send(msg::kNegPayload, 0, -1, sample)) return;
    if (step_.fault != Fault::None || step_.callBack == CallBack::None) {
        link_.DrainUntilClosed(ctx.cfg.recvTimeoutMs);
        return;
    }
    // The client closes its connection before it accepts the call-back.
    auto s = link_.socket().WaitPeerClose(ctx.cfg.recvTimeoutMs);
    if (s == CTestSvcSocket::kStopped) return;
    // Only a stop ends the probe here. A client that does not close in time is recorded and still
    // called back.
    if (s != CTestSvcSocket::kOk) link_.Violation("probe client did not close after the download sample");
    link_.socket().Close();
    auto port = note_.fields.find("port");
    if (port == note_.fields.end() || port->second == 0) {
        link_.Violation("probe start without a call-back port");
        return;
    }
    CallBack(uint16_t(port->second));
}

void CTestSvcProbe::CallBack(uint16_t port) {
    TestSvcContext& ctx = link_.ctx();
    int fd = CTestSvcSocket::ConnectLoopback(link_.peer(), port, ctx.cfg.connectTimeoutMs, ctx.stopFd);
    if (fd < 0) {
        link_.Violation("probe call-back to port " + std::to_string(port) + " failed");
        return;
    }
    CTestSvcLink back(ctx, fd, link_.label() + " call-back");
    if (step_.callBack == CallBack::WrongGreeting) {
        if (back.Send(step_.unexpectedType, 0, -1, {})) back.DrainUntilClosed(ctx.cfg.recvTimeoutMs);
        return;
    }
    if (!back.Send(msg::kNegOn, 0, -1, {})) return;
    const uint8_t version =
        link_.gen() == Generation::QRX ? wire::kQrxVersion : wire::kZvpProbePayloadVersion;
    CTestSvcLink::In in;
    // The smaller bound wins: a configured 1000 bytes against a wire limit of 4000 gives 1000.
    const uint32_t limit = std::min(ctx.cfg.probeMaxUploadBytes, wire::BodyLimit(link_.gen()));
    auto r = back.Recv(&in, ctx.cfg.recvTimeoutMs, version, limit);
    if (r != CTestSvcLink::kOk) {
        if (r == CTestSvcLink::kTimeout) back.Violation("no upload sample after NEG_ON");
        return;
    }
    if (in.h.type != msg::kNegPayload) {
        back.Violation(TypeName(in.h.type) + " where the upload sample was due");
        return;
    }
    // These three checks only record what is wrong; the sample is still noted and answered with
    // NEG_ACK.
    if (in.h.chid != -1) back.Violation("upload sample with channel id " + std::to_string(in.h.chid));
    if (in.h.depth != 0) back.Violation("upload sample with depth " + std::to_string(in.h.depth));
    if (std::any_of(in.body.begin(), in.body.end(), [](uint8_t b) { return b != 0xFF; }))
        back.Violation("upload sample holds bytes other than 0xFF");
    RequestNote note;
    note.type = in.h.type;
    note.depth = in.h.depth;
    note.chid = in.h.chid;
    note.length = in.h.length;
    note.fields["size"] = in.h.length;
    ctx.ledger.Note(note);
    if (!back.Send(msg::kNegAck, 0, -1, {})) return;
    // Counted only once NEG_ACK has been sent, so a call-back that broke off earlier is left out.
    ctx.ledger.CountProbeCallback();
    back.DrainUntilClosed(ctx.cfg.recvTimeoutMs);
}

}  // namespace testsvc
