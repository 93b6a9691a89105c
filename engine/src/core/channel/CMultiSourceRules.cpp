/*
 * Works out decisions for a multi-source broadcast from the arguments alone and keeps nothing
 * between calls. SplitServerLists makes two lists of equal length, and that length is the n from
 * which PickServer derives its indexes. PlanQuit tests its cases from top to bottom, and the first
 * one that returns settles the plan.
 */
#include "core/channel/CMultiSourceRules.h"

namespace multisource {

int SourceCount(int num, bool special, bool personalOnly, bool honoursPersonalOnly)
{
    if (honoursPersonalOnly && special && personalOnly) return 1;
    return num;
}

namespace {

// The non-empty entries of one list, at most kMaxServers; *dropped counts the rest.
std::vector<std::string> Entries(std::string_view list, size_t* dropped)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t bar = list.find('|', start);
        const std::string_view piece = list.substr(start, bar == std::string_view::npos ? list.npos : bar - start);
        if (!piece.empty()) {
            if (out.size() < kMaxServers)
                out.emplace_back(piece);
            else
                ++*dropped;
        }
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return out;
}

}  // namespace

ServerLists SplitServerLists(std::string_view ipv4List, std::string_view ipv6List, const std::string& fallbackIpv4)
{
    ServerLists s;
    s.ipv4 = Entries(ipv4List, &s.dropped);
    s.ipv6 = Entries(ipv6List, &s.dropped);
    if (s.ipv4.empty()) s.ipv4.push_back(fallbackIpv4);
    // The fallback is in place by now, so n is at least 1. Three IPv4 entries and one IPv6 entry
    // give n = 3 and two empty IPv6 strings.
    const size_t n = s.ipv4.size() > s.ipv6.size() ? s.ipv4.size() : s.ipv6.size();
    s.ipv4.resize(n);
    s.ipv6.resize(n);
    return s;
}

ServerPick PickServer(size_t k, size_t n)
{
    if (n == 0) return {};
    // Reducing k before doubling keeps the product from overflowing. With k = 5 and n = 4: 5 % 4 =
    // 1, doubled 2, so IPv4 entry 2 and IPv6 entry 3.
    const size_t c = ((k % n) * 2) % n;  // 2k mod n, exact for any k
    return {c, (c + 1) % n};
}

QuitPlan PlanQuit(const QuitFacts& f)
{
    QuitPlan p;
    // A non-default sub-channel passes this test even without auto recast and can still end in a
    // restore below.
    if (!f.autoRecast && f.isDefault) {
        p.setDefaultQuit = true;
        p.keepError = true;
        p.forward = true;
        return p;
    }
    switch (f.reason) {
    case kReasonClosed:
        if (f.isDefault) {
            p.keepError = true;
            p.forward = true;
        } else {
            p.remove = true;
        }
        return p;
    case kReasonBlocked:
        p.forward = true;
        return p;
    case kReasonTerminated:
        if (f.isDefault)
            p.forward = true;
        else
            p.remove = true;
        return p;
    default:
        break;
    }
    const bool endsDefault =
        f.subError == kErrDataCorrupted || (f.sourceQuietEndsDefault && f.subError == kErrSourceQuiet);
    if (f.isDefault && endsDefault) {
        p.keepError = true;
        p.forward = true;
        return p;
    }
    if (!f.isDefault && f.subError == kErrDataCorrupted) p.waitMs = f.waitOnCorruptedMs;
    if (f.masterStopped || f.defaultQuit) {
        p.alreadyStopped = true;
        return p;
    }
    p.restore = true;
    return p;
}

}  // namespace multisource
