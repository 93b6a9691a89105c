/*
 * Serves one accepted connection from its first message to its end. Run receives a message, parses
 * it into a note, applies the scripted step and calls Dispatch, which either answers it or hands
 * the link to the probe, parent link or uplink class. Dispatch returns true to read another
 * message and false to end the session. The script is asked once, by the type of the first
 * message, and its step covers that message only. Ledger, relay, viewers and configuration are
 * reached through the shared context.
 */
#include "CTestSvcSession.h"

#include "CTestSvcParentLink.h"
#include "CTestSvcProbe.h"
#include "CTestSvcSocket.h"
#include "CTestSvcUplink.h"
#include "TestSvcAnswers.h"
#include "TestSvcOrders.h"
#include "TestSvcRequest.h"

namespace testsvc {

CTestSvcSession::CTestSvcSession(TestSvcContext& ctx, int fd, uint64_t id)
    : ctx_(ctx), link_(ctx, fd, "conn " + std::to_string(id)) {}

// Gives the set of roles under which a type may open a connection. Run needs just one of them to
// be configured, so a probe start passes with kRoleRedirect alone. An unknown type gives 0, which
// matches no configuration.
uint32_t CTestSvcSession::RolesOf(uint16_t type) {
    switch (type) {
    case msg::kViewerStartEx:
    case msg::kViewerStart:
        return kRoleRedirect | kRoleViewerMedia;
    case msg::kNegStartEx:
    case msg::kNegStart:
    case msg::kIpInfoReq:
        return kRoleRedirect | kRoleProbe;
    case msg::kListReqEx:
    case msg::kListReq:
    case msg::kConvReq:
    case msg::kSvcReqEx:
    case msg::kSvcReq:
    case msg::kPeerNotifyEx:
    case msg::kPeerNotify:
    case msg::kChannelListReqEx:
    case msg::kChannelListReq:
    case msg::kViewerStopEx:
    case msg::kViewerStop:
    case msg::kInfoReq:
    case msg::kMemberListReqEx:
    case msg::kMemberListReq:
        return kRoleViewerMedia;
    case msg::kChannelIdReqEx:
    case msg::kChannelIdReq:
    case msg::kBroadcastStartEx:
    case msg::kBroadcastStart:
        return kRoleCasterMedia;
    default:
        return 0;
    }
}

void CTestSvcSession::Run() {
    CTestSvcLink::In in;
    if (link_.Recv(&in, ctx_.cfg.firstMessageTimeoutMs) != CTestSvcLink::kOk) return;
    // Taken before the role check, so a first message that is then refused has still used up a
    // step queued for its type.
    Step step = ctx_.script.Take(in.h.type);
    for (bool first = true;; first = false) {
        // Later messages on the same connection get the default step, even when the first step was
        // a repeating one.
        if (!first) step = Step{};
        if (first && (RolesOf(in.h.type) & ctx_.cfg.roles) == 0) {
            link_.Violation(TypeName(in.h.type) + " unexpected as a first message");
            return;
        }
        RequestNote note;
        std::vector<std::string> problems;
        const bool usable = ParseRequest(ctx_.cfg.gen, in.h, in.body.data(), in.body.size(), &note, &problems);
        // Problems are recorded even when the message is usable; only an unusable one ends the
        // session.
        for (const auto& p : problems) link_.Violation(p);
        const bool viewerStart = in.h.type == msg::kViewerStartEx || in.h.type == msg::kViewerStart;
        // A usable viewer start is left to ViewerStart, which adds the id and sub-stream count it
        // hands out. An unusable one never gets there and is noted here.
        if (!viewerStart || !usable) ctx_.ledger.Note(note);  // a viewer start notes what it was given
        if (!usable) return;
        // With afterUnits set, the hold, delay, fault, close and ignore settings do not act here,
        // and the step goes on to Dispatch unchanged. Otherwise the fault is armed last, after any
        // wait and before the answer is sent.
        if (step.afterUnits == 0) {
            if (step.held && !link_.Hold()) return;
            if (step.delayMs && !link_.Pause(step.delayMs)) return;
            link_.ArmFault(step.fault, step.unexpectedType, step.announcedLength);
        }
        if (step.action == Action::Close && step.afterUnits == 0) return;
        if (step.action == Action::Ignore && step.afterUnits == 0) {
            link_.DrainUntilClosed(-1);
            return;
        }
        if (!Dispatch(in, step, note)) return;
        auto r = link_.Recv(&in, ctx_.cfg.recvTimeoutMs);
        if (r != CTestSvcLink::kOk) return;
    }
}

// The depth comes last here but second in the link's Send, so the arguments change places.
bool CTestSvcSession::Reply(uint16_t type, int64_t chid, const std::vector<uint8_t>& body, uint8_t depth) {
    return link_.Send(type, depth, chid, body);
}

bool CTestSvcSession::Dispatch(const CTestSvcLink::In& in, const Step& step, const RequestNote& note) {
    const uint16_t type = in.h.type;
    // A request with channel id -1 means the configured channel. Answers that pass in.h.chid
    // instead of this value send the -1 back.
    const int64_t chid = in.h.chid == -1 ? ctx_.cfg.channelId : in.h.chid;
    // An alias carries its source's broadcast: the same window of units.
    const auto alias = ctx_.cfg.channelAliases.find(chid);
    // With alias 7 pointing to 3, a list request for 7 gets the window of 3, but the answer still
    // carries 7.
    const int64_t source = alias == ctx_.cfg.channelAliases.end() ? chid : alias->second;
    // An absent field reads as 0, so code that must tell absent from zero has to look in
    // note.fields itself, as is done for bwup below.
    auto field = [&note](const char* k) {
        auto it = note.fields.find(k);
        return it == note.fields.end() ? int64_t(0) : it->second;
    };
    if (type == msg::kViewerStartEx || type == msg::kViewerStart) return ViewerStart(in, step, note);
    // The probe, parent link and uplink classes each run their exchange to its end on this link,
    // so nothing is left for Run to read and false is returned.
    if (type == msg::kNegStartEx || type == msg::kNegStart) {
        CTestSvcProbe(link_, step, note).Run();
        return false;
    }
    if (type == msg::kSvcReqEx || type == msg::kSvcReq) {
        CTestSvcParentLink(link_, step, in, note).Run();
        return false;
    }
    if (type == msg::kBroadcastStartEx || type == msg::kBroadcastStart) {
        CTestSvcUplink(link_, step, in, note).Run();
        return false;
    }
    const std::string seen = CTestSvcSocket::IPv4Text(link_.peer());
    if (type == msg::kPeerNotifyEx || type == msg::kPeerNotify) {
        ctx_.viewers.Seen(field("sid"), seen);
        // A missing bwup is passed as -1 to keep it apart from a reported 0.
        ctx_.viewers.Reported(field("sid"), note.fields.count("bwup") ? field("bwup") : -1, field("nserving"));
    }
    if (type == msg::kViewerStopEx || type == msg::kViewerStop) ctx_.viewers.Stopped(field("sid"));
    // Only the plain notify stops here; the _EX form goes on to the switch and is answered with
    // peer information.
    if (type == msg::kViewerStopEx || type == msg::kViewerStop || type == msg::kPeerNotify) {
        return true;  // no answer; the client closes
    }
    const bool giveSeen = ctx_.cfg.answerSeenAddress && !seen.empty();
    // One request, one answer: a scripted order replaces the answer.
    if (step.action != Action::Default) {
        OrderOutcome o = SendOrder(link_, step, in.h.chid, UseExForm(step, true));
        // NotAnOrder falls through to the normal answer, where the step can still choose the form
        // or the members. After a sent order the session reads on; any other outcome ends it.
        if (o != OrderOutcome::NotAnOrder) return o == OrderOutcome::Sent;
    }
    switch (type) {
    case msg::kIpInfoReq:
        if (in.h.chid != -1) link_.Violation("address query with channel id " + std::to_string(in.h.chid));
        return Reply(msg::kIpInfoRes, -1,
                     answers::IpInfoRes(uint32_t(field("options")), ctx_.cfg.ispCode, ctx_.cfg.ispName,
                                        giveSeen ? seen : ctx_.cfg.extIpv4, ctx_.cfg.extIpv6));
    case msg::kListReqEx:
    case msg::kListReq: {
        int64_t first = 0, last = 0;
        // Window leaves both values at 0 when no unit is held, and the answer then carries 0 and
        // 0.
        ctx_.relay.Window(source, &first, &last);
        const bool ex = UseExForm(step, type == msg::kListReqEx);
        // Works on a copy, so a port of 0 in the configuration stays 0 and is filled in from
        // ctx_.port for each answer.
        auto peers = ctx_.cfg.peers;
        for (auto& p : peers)
            if (p.port == 0) p.port = ctx_.port;
        if (ctx_.cfg.listKnownViewers > 0) {
            // Viewers are looked up under the channel asked for, but the source rule comes from
            // the channel behind an alias.
            auto met = ctx_.cfg.sourcePolicy
                           ? ctx_.viewers.Sources(chid, field("sid"), ctx_.SourceRuleFor(source),
                                                  ctx_.cfg.listKnownViewers)
                           : ctx_.viewers.Pick(chid, field("sid"), ctx_.cfg.listKnownViewers);
            peers.insert(peers.end(), met.begin(), met.end());
        }
        return Reply(ex ? msg::kListResEx : msg::kListRes, chid,
                     answers::ListRes(ctx_.cfg.gen, ex, first, last, peers, ctx_.cfg.listAttributePresent,
                                      ctx_.cfg.listAttribute));
    }
    case msg::kConvReq:
        if (ctx_.cfg.convByUnitTime && field("kind") == 2)
            return Reply(msg::kConvRes, chid, answers::I64(ctx_.relay.SeqAtTime(source, field("value"))));
        // Without the lookup by unit time the answer is plain arithmetic: value 100 with
        // convOffset 5 gives 105.
        return Reply(msg::kConvRes, chid, answers::I64(field("value") + ctx_.cfg.convOffset));
    case msg::kPeerNotifyEx:
        return Reply(msg::kPeerInfo, chid,
                     answers::PeerInfo(ctx_.cfg.peerInfoOption, giveSeen ? seen : ctx_.cfg.peerInfoIpv4,
                                       ctx_.cfg.peerInfoIpv6));
    case msg::kChannelListReqEx:
    case msg::kChannelListReq: {
        const bool ex = UseExForm(step, type == msg::kChannelListReqEx);
        auto list = ctx_.cfg.channelList;
        for (auto& c : list)
            if (c.port == 0) c.port = ctx_.port;
        return Reply(ex ? msg::kChannelListResEx : msg::kChannelListRes, in.h.chid,
                     answers::ChannelListRes(ex, list));
    }
    case msg::kChannelIdReqEx:
    case msg::kChannelIdReq: {
        if (field("options") != 0) link_.Violation("root-id request with options " + std::to_string(field("options")));
        const bool ex = UseExForm(step, type == msg::kChannelIdReqEx);
        // The plain form carries only the low 32 bits: 4294967301 goes out as 5.
        return Reply(ex ? msg::kChannelIdResEx : msg::kChannelIdRes, in.h.chid,
                     ex ? answers::I64(ctx_.cfg.rootIdAnswer) : answers::U32(uint32_t(ctx_.cfg.rootIdAnswer)));
    }
    case msg::kInfoReq: {
        int64_t first = 0, last = 0;
        ctx_.relay.Window(source, &first, &last);
        const uint32_t flags = uint32_t(field("flags"));
        uint32_t payload = 0;
        // Bit 0x01 asks for filler and bit 0x02 makes the requested length count. With a limit of
        // 1000, flags 3 and length 400 give 400, while length 0 or 5000 gives 1000. Flags 1 gives
        // 1000, and flags 2 gives none.
        if (flags & 0x01) {
            const uint32_t asked = uint32_t(field("payloadLen"));
            payload = ((flags & 0x02) && asked != 0 && asked <= ctx_.cfg.infoPayloadLimit) ? asked
                                                                                         : ctx_.cfg.infoPayloadLimit;
        }
        // Only FSEQ and LSEQ follow the relay; the other values are fixed.
        const std::string text = "FSEQ=" + std::to_string(first) + ";LSEQ=" + std::to_string(last) +
                                 ";DEPTH=0;NSERVING=0;UCPU=0;UMEM=0;ATTR=16;ISPINDEX=0";
        return Reply(msg::kInfoRes, chid, answers::InfoRes(text, payload));
    }
    case msg::kMemberListReqEx:
    case msg::kMemberListReq: {
        // The step's targets are the members (none by default).
        const bool ex = UseExForm(step, type == msg::kMemberListReqEx);
        auto members = step.targets;
        for (auto& m : members)
            if (m.port == 0) m.port = ctx_.port;
        // A nonzero step code replaces the real count, so a test can pair two members with a count
        // of 5.
        const uint32_t count = step.code != 0 ? step.code : uint32_t(members.size());
        return Reply(ex ? msg::kMemberListResEx : msg::kMemberListRes, chid,
                     answers::MemberListRes(ctx_.cfg.gen, ex, members, count));
    }
    default:
        link_.Violation(TypeName(type) + " unexpected here");
        return false;
    }
}

// Answers a viewer start with a redirection or with channel information. Each path notes the
// request in the ledger exactly once, because Run leaves a usable viewer start unnoted. Only the
// channel information path creates the channel and registers a viewer.
bool CTestSvcSession::ViewerStart(const CTestSvcLink::In& in, const Step& step, const RequestNote& note) {
    const bool ex = in.h.type == msg::kViewerStartEx;
    const int64_t chid = in.h.chid == -1 ? ctx_.cfg.channelId : in.h.chid;
    bool redirect;
    switch (step.action) {
    case Action::Redirect:
    case Action::Migrate:
        redirect = true;
        break;
    case Action::ChannelInfo:
        redirect = false;
        break;
    case Action::Default:
        // By default only a start with depth 0 is redirected, and only if so configured; a start
        // with another depth gets the channel information.
        redirect = in.h.depth == 0 && ctx_.cfg.redirectFirstStart;
        break;
    default: {
        ctx_.ledger.Note(note);
        OrderOutcome o = SendOrder(link_, step, in.h.chid, ex);
        // Unlike in Dispatch, a step that is not an order has no normal answer to fall back on
        // here, so the session ends.
        return o == OrderOutcome::Sent;
    }
    }
    const bool exForm = UseExForm(step, ex);
    if (redirect) {
        ctx_.ledger.Note(note);
        // The step's own targets take precedence; the configured ones serve only when it has none.
        auto targets = ResolveTargets(ctx_, step.targets.empty() ? ctx_.cfg.redirectTargets : step.targets, chid,
                                      !exForm, step.action == Action::Migrate);
        return Reply(exForm ? msg::kRedirectInfoEx : msg::kRedirectInfo, in.h.chid,
                     answers::Redirect(ctx_.cfg.gen, exForm, targets));
    }
    // Touch creates the channel before a viewer id is spent, so a full table leaves no viewer
    // registered.
    if (!ctx_.relay.Touch(chid)) {
        ctx_.ledger.Note(note);
        link_.Violation("channel table full");
        return false;
    }
    const int n = ctx_.relay.SubStreams(chid);
    const int64_t sid = ctx_.nextSid.fetch_add(1);
    const auto port = note.fields.find("port");
    const auto bw = note.fields.find("bw");
    ctx_.viewers.Started(sid, chid, CTestSvcSocket::IPv4Text(link_.peer()),
                         port == note.fields.end() ? uint16_t(0) : uint16_t(port->second),
                         bw == note.fields.end() ? 0 : bw->second);
    RequestNote given = note;
    given.fields["givenSid"] = sid;
    given.fields["givenSubStreams"] = n;
    // Noted before the answer goes out, so a test that has received the answer already finds the
    // given id in the ledger.
    ctx_.ledger.Note(given);
    // The channel-information answer form: _EX (QRX only) or the plain one.
    const bool infoEx = step.form == Form::Ex || (step.form == Form::AsRequest && ex && ctx_.cfg.gen == Generation::QRX);
    // The sub-stream count travels in the header's depth byte, not in the body.
    return Reply(infoEx ? msg::kChannelInfoEx : msg::kChannelInfo, chid,
                 infoEx ? answers::ChannelInfoEx(ctx_.cfg.channel, sid) : answers::ChannelInfo(ctx_.cfg.channel, sid),
                 uint8_t(n));
}

}  // namespace testsvc
