/*
 * Serves one viewer on a link whose service request has already been received. It takes the
 * channel, peer id, mask and start from the request, answers, waits for the acknowledgement and
 * then loops, handling incoming messages ahead of the next due unit. The mask and the next
 * position of each sub-stream are the state between both halves of the loop: incoming changes
 * write them, and sending reads and advances them. Helpers return false to end the link, and Run
 * then takes back what was counted on the viewers table.
 */
#include "CTestSvcParentLink.h"

#include "TestSvcAnswers.h"
#include "TestSvcOrders.h"
#include "TestSvcRequest.h"

namespace testsvc {

namespace {
// Longest sleep while nothing is due. The wait watches the socket and not the relay, so this also
// bounds how late a new unit is noticed.
constexpr int kIdlePollMs = 10;
}

// The step is copied, but link, request and note are kept as references and must outlive Run.
CTestSvcParentLink::CTestSvcParentLink(CTestSvcLink& link, const Step& step, const CTestSvcLink::In& request,
                                       const RequestNote& note)
    : link_(link), step_(step), request_(request), note_(note) {}

void CTestSvcParentLink::Run() {
    Serve();
    // Runs after each way out of Serve. counted_ is still 0 if the request was not admitted, so
    // nothing is taken back then.
    link_.ctx().viewers.ServeChange(-counted_);
}

int CTestSvcParentLink::Carried() const {
    int c = 0;
    // Bits from n_ upwards are ignored: mask 10110 (binary) with n_ = 4 counts bits 1 and 2 and
    // gives 2.
    for (int i = 0; i < n_ && i < 32; ++i) c += int((mask_ >> i) & 1u);
    return c;
}

void CTestSvcParentLink::Serve() {
    TestSvcContext& ctx = link_.ctx();
    chid_ = request_.h.chid;
    if (chid_ == -1) {
        link_.Violation("service request without a channel id");
        // The violation is recorded, but serving goes on under the configured channel.
        chid_ = ctx.cfg.channelId;
    }
    auto alias = ctx.cfg.channelAliases.find(chid_);
    // An alias changes only where units and source rules are looked up; headers keep the id the
    // viewer asked for.
    source_ = alias == ctx.cfg.channelAliases.end() ? chid_ : alias->second;
    n_ = ctx.relay.SubStreams(source_);
    // The mask has 32 bits, and SendNextUnit divides by n_, so a count outside 1..32 becomes 1.
    if (n_ < 1 || n_ > 32) n_ = 1;
    sid_ = note_.fields.count("sid") ? note_.fields.at("sid") : 0;
    mask_ = note_.fields.count("mask") ? uint32_t(note_.fields.at("mask")) : 0;
    int64_t start = note_.fields.count("start") ? note_.fields.at("start") : 0;
    int64_t qtime = note_.fields.count("qtime") ? note_.fields.at("qtime") : 0;
    // None of these violations ends the link. With an empty mask the request is still answered,
    // and nothing is streamed until an addition arrives.
    if (mask_ == 0) link_.Violation("service request for no sub-stream");
    // The n_ < 32 test comes first because shifting a 32-bit value by 32 is undefined. With n_ =
    // 4, mask 0x13 leaves 1 after the shift and is reported.
    if (n_ < 32 && (mask_ >> n_) != 0)
        link_.Violation("sub-stream mask " + wire::Hex(mask_) + " names streams beyond " + std::to_string(n_));
    if (qtime < 1 || qtime > 3) link_.Violation("queue time " + std::to_string(qtime) + " outside 1..3");
    if (start < 0) start = 0;
    // Sub-streams not asked for get the same start; an addition overwrites theirs later.
    next_.assign(size_t(n_), start);

    if (!Answer() || !ReadAck()) return;
    Stream();
}

// A scripted step with afterUnits 0 takes the place of the normal answer; otherwise the viewers
// table decides between SVC_RES and a redirect.
bool CTestSvcParentLink::Answer() {
    const bool ex = request_.h.type == msg::kSvcReqEx;
    if (step_.afterUnits == 0) {
        switch (step_.action) {
        case Action::Alert:
        case Action::Redirect:
        case Action::Migrate:
        case Action::SvcStop:
        case Action::BroadcastStop:
        case Action::BroadcastStopLegacy:
        case Action::BroadcastStopEx:
        case Action::BroadcastBlock:
        case Action::BroadcastBlockLegacy:
        case Action::BroadcastTerminate:
            // Draining lets the viewer read the order and close first; closing with unread input
            // can make TCP reset the connection and lose the order.
            if (SendOrder(link_, step_, chid_, UseExForm(step_, ex)) == OrderOutcome::Sent)
                link_.DrainUntilClosed(link_.ctx().cfg.recvTimeoutMs);
            return false;
        case Action::SvcRes:
            // Code 0 is no refusal, so it falls through to the normal admission below.
            if (step_.code != 0) {
                if (link_.Send(msg::kSvcRes, 0, chid_, answers::U32(step_.code)))
                    link_.DrainUntilClosed(link_.ctx().cfg.recvTimeoutMs);
                return false;
            }
            break;
        default:
            break;
        }
    }
    TestSvcContext& ctx = link_.ctx();
    const int asked = Carried();
    const int capacity = ctx.cfg.sourcePolicy ? ctx.cfg.capacitySubStreams : 0;
    Admission a = ctx.viewers.Admit(chid_, sid_, asked, capacity, ctx.SourceRuleFor(source_), ctx.cfg.listKnownViewers);
    if (!a.serve) {
        const bool exForm = UseExForm(step_, ex);
        auto targets = ResolveTargets(ctx, a.redirect, chid_, !exForm, false);
        if (link_.Send(exForm ? msg::kRedirectInfoEx : msg::kRedirectInfo, 0, chid_,
                       answers::Redirect(link_.gen(), exForm, targets)))
            link_.DrainUntilClosed(ctx.cfg.recvTimeoutMs);
        return false;
    }
    // Set before the send, so that Run takes the count back even if the answer cannot be sent.
    counted_ = asked;
    return link_.Send(msg::kSvcRes, 0, chid_, answers::U32(0));
}

bool CTestSvcParentLink::ReadAck() {
    CTestSvcLink::In in;
    auto r = link_.Recv(&in, link_.ctx().cfg.recvTimeoutMs);
    if (r != CTestSvcLink::kOk) {
        if (r == CTestSvcLink::kTimeout) link_.Violation("no SVC_ACK after SVC_RES");
        return false;
    }
    if (in.h.type != msg::kSvcAck) {
        link_.Violation(TypeName(in.h.type) + " where SVC_ACK was due");
        return false;
    }
    RequestNote note;
    bool usable = link_.Parse(in, &note);
    // Noted before the usable test, so the ledger also shows an acknowledgement that could not be
    // read.
    link_.ctx().ledger.Note(note);
    if (!usable) return false;
    const uint32_t ack = uint32_t(note.fields["ack"]);
    // All ones ends the link without a violation; any other code but 0 is recorded as one.
    if (ack == 0xFFFFFFFFu) {
        link_.DrainUntilClosed(link_.ctx().cfg.recvTimeoutMs);
        return false;
    }
    if (ack != 0) {
        link_.Violation("acknowledgement code " + wire::Hex(ack));
        return false;
    }
    return true;
}

// Each pass looks at the scripted step, then at input, then sends at most one unit. With
// afterUnits 3 the step therefore fires after the third unit and before the fourth.
void CTestSvcParentLink::Stream() {
    for (;;) {
        if (!fired_ && step_.afterUnits != 0 && served_ >= step_.afterUnits) {
            fired_ = true;
            if (!FireStep()) return;
        }
        if (link_.socket().WaitReadable(0) == CTestSvcSocket::kOk) {
            if (!HandleIncoming()) return;
            // Waiting messages are all handled before the next unit, so a removal or stop takes
            // effect at once.
            continue;
        }
        bool sent = false;
        if (serving_ && !SendNextUnit(&sent)) return;
        if (sent) continue;
        // A time-out simply starts the next pass. With serving_ false the loop still comes here
        // and goes on reading.
        auto s = link_.socket().WaitReadable(kIdlePollMs);
        if (s == CTestSvcSocket::kStopped || s == CTestSvcSocket::kError) return;
    }
}

bool CTestSvcParentLink::FireStep() {
    if (step_.held && !link_.Hold()) return false;
    if (step_.delayMs && !link_.Pause(step_.delayMs)) return false;
    if (step_.action == Action::Close) return false;
    if (step_.action == Action::Ignore) {
        serving_ = false;  // stalls mid-stream: nothing more is sent
        return true;
    }
    // Armed after the Close and Ignore cases, which send nothing, and before SendOrder, so that
    // the fault lands on the order itself.
    link_.ArmFault(step_.fault, step_.unexpectedType);
    if (step_.action == Action::Default) return true;  // the fault hits the next unit
    const bool ex = request_.h.type == msg::kSvcReqEx;
    switch (SendOrder(link_, step_, chid_, UseExForm(step_, ex))) {
    case OrderOutcome::Ended:
        return false;
    case OrderOutcome::NotAnOrder:
        return true;
    case OrderOutcome::Sent:
        break;
    }
    // Settings and notices go along with the stream; every other order ends
    // the serving (the viewer closes the link).
    if (step_.action != Action::BroadcastInfo && step_.action != Action::SysNotify &&
        step_.action != Action::Migrate)
        serving_ = false;
    // True even when serving has ended: the loop keeps reading, so the viewer's stop or close is
    // still noticed.
    return true;
}

bool CTestSvcParentLink::HandleIncoming() {
    CTestSvcLink::In in;
    auto r = link_.Recv(&in, link_.ctx().cfg.recvTimeoutMs);
    // Input was already waiting, so a time-out here means an incomplete message and ends the link
    // as well.
    if (r != CTestSvcLink::kOk) return false;
    if (in.h.chid != chid_ && in.h.chid != -1)
        link_.Violation(TypeName(in.h.type) + ": channel id " + std::to_string(in.h.chid) + " on the link of " +
                        std::to_string(chid_));
    RequestNote note;
    bool usable = link_.Parse(in, &note);
    link_.ctx().ledger.Note(note);
    if (!usable) return false;
    switch (in.h.type) {
    case msg::kSvcAddEx:
    case msg::kSvcAdd:
    case msg::kSvcDelEx:
    case msg::kSvcDel: {
        if (note.fields["sid"] != sid_)
            link_.Violation("sub-stream change for peer " + std::to_string(note.fields["sid"]) + " on the link of " +
                            std::to_string(sid_));
        const uint32_t m = uint32_t(note.fields["mask"]);
        if (in.h.type == msg::kSvcAddEx || in.h.type == msg::kSvcAdd) {
            // Looking up a missing field with [] yields 0, so an addition without a start begins
            // at 0, as does a negative one.
            int64_t start = note.fields["start"] < 0 ? 0 : note.fields["start"];
            for (int i = 0; i < n_; ++i)
                if ((m >> i) & 1u) {
                    // A sub-stream already carried keeps its position, so repeating an addition
                    // does not rewind it. With mask 0011, adding 0110 at 100 moves only sub-stream
                    // 2. This has to run before the mask is widened.
                    if (!((mask_ >> i) & 1u)) next_[size_t(i)] = start;
                }
            mask_ |= m;
        } else {
            mask_ &= ~m;
        }
        // Additions are not refused (the protocol has no answer to them),
        // but they count against the origin's capacity.
        link_.ctx().viewers.ServeChange(Carried() - counted_);
        // Only the difference was reported, 2 when going from 3 to 5 sub-streams, so counted_ must
        // follow at once for the next change and for Run to be right.
        counted_ = Carried();
        return true;
    }
    case msg::kViewerStopEx:
    case msg::kViewerStop:
        link_.DrainUntilClosed(link_.ctx().cfg.recvTimeoutMs);
        return false;
    case msg::kMemberInfo:
    case msg::kMemberInfoEx:
        // A viewer's gossip to its parents may reach the origin's link too;
        // the ledger above keeps it for the tests.
        return true;
    default:
        link_.Violation(TypeName(in.h.type) + " unexpected on a parent link");
        return true;
    }
}

bool CTestSvcParentLink::SendNextUnit(bool* sent) {
    *sent = false;
    TestSvcContext& ctx = link_.ctx();
    int64_t first = 0, last = 0;
    // No window means nothing to send yet; *sent stays false, so the caller sleeps instead of
    // spinning.
    if (!ctx.relay.Window(source_, &first, &last)) return true;
    // The smallest due sequence number over the asked sub-streams.
    int best = -1;
    int64_t bestSeq = 0;
    for (int i = 0; i < n_; ++i) {
        if (!((mask_ >> i) & 1u)) continue;
        // A position older than the oldest held unit jumps forward to it; the units in between are
        // skipped.
        int64_t s = next_[size_t(i)] < first ? first : next_[size_t(i)];
        // Rounds s up to the next number with s % n_ == i. For n_ = 4, i = 1 and s = 10 the
        // remainder is 2, the step (-1 + 4) % 4 = 3, and s becomes 13. Adding n_ is needed because
        // % can give a negative result.
        s += ((i - s % n_) % n_ + n_) % n_;
        next_[size_t(i)] = s;
        if (s <= last && (best < 0 || s < bestSeq)) {
            best = i;
            bestSeq = s;
        }
    }
    if (best < 0) return true;
    // Advanced before the lookup, so that a missing unit is passed over and not tried again on
    // each pass.
    next_[size_t(best)] = bestSeq + n_;
    CTestSvcRelay::Unit u;
    if (!ctx.relay.Find(source_, bestSeq, &u)) {
        *sent = true;  // a hole in the ring; move on
        return true;
    }
    if (!link_.Send(u.type, 0, chid_, u.record)) return false;
    ctx.ledger.CountServedUnit(u.record.size());
    ctx.viewers.CountSent(sid_, u.record.size());
    // Counts units really sent; holes do not bring the scripted step closer.
    ++served_;
    *sent = true;
    return true;
}

}  // namespace testsvc
