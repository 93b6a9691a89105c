/*
 * Turns one scripted step into one message on a link. SendOrder picks the message type and body
 * from the step's action; for a redirection or migration it first has ResolveTargets complete the
 * target list, because the body builder expects ports and ids filled in. UseExForm answers the
 * long-or-short question that SendOrder takes as exForm.
 */
#include "TestSvcOrders.h"

#include <chrono>

#include "TestSvcAnswers.h"

namespace testsvc {

std::vector<PeerTarget> ResolveTargets(const TestSvcContext& ctx, const std::vector<PeerTarget>& targets,
                                       int64_t chid, bool shortForm, bool migrate) {
    std::vector<PeerTarget> out = targets;
    // A step without targets points back at this service. Its port stays 0 here, so the loop below
    // fills it in like any other.
    if (out.empty()) {
        PeerTarget self;
        self.ipv4 = ctx.cfg.bindAddress == "::1" ? "" : ctx.cfg.bindAddress;
        self.ipv6 = ctx.cfg.bindAddress == "::1" ? "::1" : "";
        out.push_back(self);
    }
    for (auto& t : out) {
        if (t.port == 0) t.port = ctx.port;
        // Long entries keep -1 as their id; only the short form needs a real channel.
        if (shortForm && t.id == -1) t.id = chid;
        if (migrate) t.flags |= 0x1;
    }
    return out;
}

bool UseExForm(const Step& step, bool requestWasEx) {
    // AsRequest mirrors the request; any other form than Ex gives the short message.
    return step.form == Form::Ex || (step.form == Form::AsRequest && requestWasEx);
}

OrderOutcome SendOrder(CTestSvcLink& link, const Step& step, int64_t chid, bool exForm) {
    const Generation g = link.gen();
    // Each order case sets this and the default returns early, so it is never read unset.
    bool ok;
    switch (step.action) {
    case Action::Alert:
        ok = link.Send(msg::kAlert, 0, chid, answers::U32(step.code));
        break;
    case Action::Redirect:
    case Action::Migrate: {
        auto targets = ResolveTargets(link.ctx(), step.targets, chid, !exForm, step.action == Action::Migrate);
        ok = link.Send(exForm ? msg::kRedirectInfoEx : msg::kRedirectInfo, 0, chid,
                       answers::Redirect(g, exForm, targets));
        break;
    }
    case Action::SvcStop:
        ok = link.Send(msg::kSvcStop, 0, chid, {});
        break;
    case Action::BroadcastInfo:
        ok = link.Send(msg::kBroadcastInfo, 0, chid, answers::BroadcastInfo(step.code, step.text));
        break;
    case Action::SysNotify: {
        // The notice's time stamp is a wall-clock value on the wire, as the
        // engine's own tick count is; viewers act only on increasing ones.
        int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
        ok = link.Send(msg::kSysNotify, 0, chid, answers::SysNotify(g, now, step.code, step.text));
        break;
    }
    case Action::BroadcastStop:
        ok = link.Send(msg::kBroadcastStop, 0, chid, {});
        break;
    case Action::BroadcastStopLegacy:
        ok = link.Send(msg::kBroadcastStopLegacy, 0, chid, {});
        break;
    case Action::BroadcastStopEx:
        ok = link.Send(msg::kBroadcastStopEx, 0, chid, answers::U32(step.code));
        break;
    case Action::BroadcastBlock:
        ok = link.Send(msg::kBroadcastBlock, 0, chid, {});
        break;
    case Action::BroadcastBlockLegacy:
        ok = link.Send(msg::kBroadcastBlockLegacy, 0, chid, {});
        break;
    case Action::BroadcastTerminate:
        ok = link.Send(msg::kBroadcastTerminate, 0, chid, {});
        break;
    default:
        // Nothing has been sent at this point, so the caller can still handle the step as another
        // kind of action.
        return OrderOutcome::NotAnOrder;
    }
    return ok ? OrderOutcome::Sent : OrderOutcome::Ended;
}

}  // namespace testsvc
