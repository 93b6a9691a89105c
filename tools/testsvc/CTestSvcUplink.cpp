/*
 * Serves a broadcaster's connection from its start request until the connection ends. Run settles
 * the channel id, prepares the channel in the relay and lets Answer reply; after that it
 * alternates between a scripted step that has come due and the next message, which Handle sorts
 * into relay and ledger. Breaches of the protocol are reported through the link, mostly without
 * ending the connection. The relay's broadcast begins only after a successful answer, and every
 * way out of the read loop passes EndBroadcast.
 */
#include "CTestSvcUplink.h"

#include "TestSvcAnswers.h"
#include "TestSvcOrders.h"
#include "TestSvcRequest.h"

namespace testsvc {

// The step is copied, but the link, request and note are held by reference and must outlive this
// object.
CTestSvcUplink::CTestSvcUplink(CTestSvcLink& link, const Step& step, const CTestSvcLink::In& request,
                               const RequestNote& note)
    : link_(link), step_(step), request_(request), note_(note) {}

void CTestSvcUplink::Run() {
    TestSvcContext& ctx = link_.ctx();
    // A first start names no channel yet; a reconnect names the one it was given.
    chid_ = request_.h.chid == -1 ? ctx.cfg.channelId : request_.h.chid;
    // In a start request the header's depth field carries the sub-stream count. A count outside
    // the range is reported and not passed to the relay, yet the start is still answered.
    const int n = request_.h.depth;
    if (n < 1 || n > 32)
        link_.Violation("broadcast start with sub-stream count " + std::to_string(n) + " outside 1..32");
    else
        ctx.relay.SetSubStreams(chid_, n);
    if (!ctx.relay.Touch(chid_)) {
        link_.Violation("channel table full");
        return;
    }
    // Returning here leaves nothing to undo, as neither the ledger entry nor the broadcast has
    // begun.
    if (!Answer()) return;
    uplink_ = ctx.ledger.BeginUplink();
    auto bropt = note_.fields.find("bropt");
    ctx.relay.BeginBroadcast(chid_, bropt == note_.fields.end() ? 0 : uint64_t(bropt->second));
    for (;;) {
        // A step with afterUnits of 5 fires once, before the read that follows the fifth unit.
        // With afterUnits of 0 just a Stall is armed here, so that it comes after the answer;
        // Answer has already dealt with the other actions.
        const bool armed = step_.afterUnits != 0 || step_.action == Action::Stall;
        if (!fired_ && armed && units_ >= step_.afterUnits) {
            fired_ = true;
            if (!FireStep()) break;
        }
        CTestSvcLink::In in;
        if (link_.Recv(&in, -1) != CTestSvcLink::kOk) break;
        if (!Handle(in)) break;
    }
    ctx.relay.EndBroadcast(chid_);
}

bool CTestSvcUplink::Answer() {
    const bool ex = request_.h.type == msg::kBroadcastStartEx;
    // Only a step due at once may replace the normal answer; one with afterUnits set is left to
    // FireStep. After an order has been sent, the connection is drained for up to recvTimeoutMs,
    // then ends. An action that is no order falls through to CHANNEL_ON.
    if (step_.afterUnits == 0 && step_.action != Action::Default) {
        OrderOutcome o = SendOrder(link_, step_, chid_, UseExForm(step_, ex));
        if (o != OrderOutcome::NotAnOrder) {
            if (o == OrderOutcome::Sent) link_.DrainUntilClosed(link_.ctx().cfg.recvTimeoutMs);
            return false;
        }
    }
    // CHANNEL_ON carries no body; a step may announce one all the same.
    return link_.Send(msg::kChannelOn, 0, chid_, std::vector<uint8_t>(step_.channelOnBody, 0xCE));
}

bool CTestSvcUplink::FireStep() {
    if (step_.action == Action::Stall) {
        // Nothing more is read: the client's sends fill the buffers and stall.
        if (step_.stallMs)
            link_.Pause(step_.stallMs);
        else
            while (link_.Pause(1000)) {
            }
        return false;
    }
    if (step_.delayMs && !link_.Pause(step_.delayMs)) return false;
    if (step_.action == Action::Close) return false;
    if (step_.action == Action::Ignore || step_.action == Action::Default) return true;
    // Armed just before the order goes out, and not for Close, Ignore or Default, which have
    // returned by now.
    link_.ArmFault(step_.fault, step_.unexpectedType);
    const bool ex = request_.h.type == msg::kBroadcastStartEx;
    // Unlike in Answer, an order that was sent does not end the connection here: reading goes on
    // unless the outcome is Ended.
    return SendOrder(link_, step_, chid_, UseExForm(step_, ex)) != OrderOutcome::Ended;
}

bool CTestSvcUplink::Handle(const CTestSvcLink::In& in) {
    TestSvcContext& ctx = link_.ctx();
    // A wrong channel id is reported, but the message is still handled as one for chid_.
    if (in.h.chid != chid_)
        link_.Violation(TypeName(in.h.type) + ": channel id " + std::to_string(in.h.chid) + ", expected " +
                        std::to_string(chid_));
    RequestNote note;
    const bool usable = link_.Parse(in, &note);
    switch (in.h.type) {
    case msg::kVideoData:
    case msg::kAudioData:
        if (in.h.depth != 0) link_.Violation("uplink unit with depth " + std::to_string(in.h.depth));
        if (usable) TakeUnit(in, note);
        // Units that failed to parse count too, so afterUnits measures units received, not units
        // accepted.
        ++units_;
        return true;
    case msg::kBroadcastInfo:
        ctx.ledger.Note(note);
        ctx.ledger.CountUplinkInfo(uplink_);
        // The message is noted and counted even when it cannot be used; the relay sees it only
        // after a successful parse.
        if (usable) {
            std::string why;
            if (!ctx.relay.TakeInfo(chid_, uint32_t(note.fields["seq"]), note.texts["text"], &why))
                link_.Violation(why);
        }
        return true;
    case msg::kSysNotify:
        ctx.ledger.Note(note);
        return true;
    case msg::kBroadcastStopEx:
        ctx.ledger.Note(note);
        if (usable) ctx.relay.MarkStopped(chid_, uint32_t(note.fields["code"]));
        return true;
    default:
        ctx.ledger.Note(note);
        link_.Violation(TypeName(in.h.type) + " unexpected on a broadcaster's connection");
        return true;
    }
}

void CTestSvcUplink::TakeUnit(const CTestSvcLink::In& in, const RequestNote& note) {
    TestSvcContext& ctx = link_.ctx();
    // at() throws when the field is missing, so this method must be called only with a note that
    // Parse accepted, as Handle does.
    const int64_t seq = note.fields.at("seq");
    std::string why;
    // A sequence error is reported, but the unit is still pushed to the relay and counted.
    if (!ctx.relay.TakeUplinkSeq(chid_, seq, &why)) link_.Violation(why);
    CTestSvcRelay::Unit u;
    u.seq = seq;
    u.type = in.h.type;
    u.ts = note.fields.count("ts") ? note.fields.at("ts") : 0;
    u.record = in.body;
    ctx.relay.Push(chid_, std::move(u));
    ctx.ledger.CountUplinkUnit(in.body.size());
    RequestNote noted = note;  // the header and record fields as read here,
    noted.fields["uplink"] = uplink_;  // and the broadcaster connection it came on
    ctx.ledger.Note(noted);
}

}  // namespace testsvc
