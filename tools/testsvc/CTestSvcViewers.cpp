/*
 * Keeps a table of viewers by session id, together with the number of sub-streams being served,
 * both under one mutex. Started creates or renews an entry, and the later reports change just
 * entries that exist. Pick and Sources turn the entries of a channel into peers to connect to,
 * while Admit weighs a request against the capacity and records the outcome. A viewer that stops
 * is marked gone, not erased, so its figures remain in Snapshot and it still takes up a place in
 * the table.
 */
#include "CTestSvcViewers.h"

#include <algorithm>
#include <chrono>

namespace testsvc {

namespace {
// Steady time does not jump with the wall clock, but it is only good for differences within this
// machine's uptime.
uint64_t NowMs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}
}  // namespace

CTestSvcViewers::CTestSvcViewers(size_t maxViewers) : max_(maxViewers ? maxViewers : 1) {}

void CTestSvcViewers::Started(int64_t sid, int64_t chid, const std::string& ipv4, uint16_t listenPort,
                              int64_t upKbit) {
    std::lock_guard<std::mutex> g(mu_);
    auto it = bySid_.find(sid);
    if (it == bySid_.end()) {
        // The limit applies to new sessions only: a known one can start again while the table is
        // full. Each refused start adds to dropped_.
        if (bySid_.size() >= max_) {
            ++dropped_;
            return;
        }
        it = bySid_.emplace(sid, Entry{}).first;
        it->second.sid = sid;
        it->second.startedMs = NowMs();
    }
    Entry& e = it->second;
    e.chid = chid;
    // An empty address keeps the one known before. A repeated start also clears gone, while
    // startedMs stays at the first start.
    if (!ipv4.empty()) e.ipv4 = ipv4;
    e.listenPort = listenPort;
    e.upKbit = upKbit;
    e.gone = false;
}

void CTestSvcViewers::Reported(int64_t sid, int64_t upKbit, int64_t servingCopies) {
    // Figures from the wire, bounded so that the policy's sums cannot overflow.
    constexpr int64_t kMaxUpKbit = 100000000;  // 100 Gbit/s
    constexpr int64_t kMaxCopies = 1024;
    std::lock_guard<std::mutex> g(mu_);
    auto it = bySid_.find(sid);
    if (it == bySid_.end()) return;
    // A negative rate leaves the earlier figure in place. The copies are always replaced, forced
    // into range: -3 becomes 0 and 5000 becomes 1024.
    if (upKbit >= 0) it->second.upKbit = std::min(upKbit, kMaxUpKbit);
    it->second.servingCopies = std::clamp<int64_t>(servingCopies, 0, kMaxCopies);
}

void CTestSvcViewers::Seen(int64_t sid, const std::string& ipv4) {
    if (ipv4.empty()) return;
    std::lock_guard<std::mutex> g(mu_);
    auto it = bySid_.find(sid);
    if (it != bySid_.end()) it->second.ipv4 = ipv4;
}

void CTestSvcViewers::Stopped(int64_t sid) {
    std::lock_guard<std::mutex> g(mu_);
    auto it = bySid_.find(sid);
    if (it != bySid_.end()) it->second.gone = true;
}

void CTestSvcViewers::CountSent(int64_t sid, uint64_t recordBytes) {
    std::lock_guard<std::mutex> g(mu_);
    auto it = bySid_.find(sid);
    if (it != bySid_.end()) it->second.sentBytes += recordBytes;
}

std::vector<PeerTarget> CTestSvcViewers::Pick(int64_t chid, int64_t asking, size_t max) {
    std::lock_guard<std::mutex> g(mu_);
    // These pointers lead into the table, so the lock is held until the results have been copied
    // out.
    std::vector<const Entry*> listed;
    for (const auto& [sid, e] : bySid_)
        if (sid != asking && e.chid == chid && !e.gone && !e.ipv4.empty() && e.listenPort != 0) listed.push_back(&e);
    // The choice is random only when there are too many candidates; otherwise all are returned in
    // table order.
    if (listed.size() > max) {
        std::shuffle(listed.begin(), listed.end(), rng_);
        listed.resize(max);
    }
    std::vector<PeerTarget> out;
    out.reserve(listed.size());
    for (const Entry* e : listed) {
        PeerTarget t;
        t.ipv4 = e->ipv4;
        t.port = e->listenPort;
        t.id = e->sid;
        out.push_back(t);
    }
    return out;
}

// Takes no lock itself: the caller must hold mu_, as Sources and Admit do. Locking here would make
// them lock the same non-recursive mutex twice.
std::vector<ViewerRecord> CTestSvcViewers::Records(int64_t chid) const {
    std::vector<ViewerRecord> out;
    for (const auto& [sid, e] : bySid_) {
        if (e.chid != chid || e.gone || e.ipv4.empty() || e.listenPort == 0) continue;
        ViewerRecord r;
        r.sid = sid;
        r.startedMs = e.startedMs;
        r.upKbit = e.upKbit;
        r.target.ipv4 = e.ipv4;
        r.target.port = e.listenPort;
        r.target.id = sid;
        out.push_back(r);
    }
    return out;
}

std::vector<PeerTarget> CTestSvcViewers::Sources(int64_t chid, int64_t asking, const SourceRule& rule, size_t max) {
    std::lock_guard<std::mutex> g(mu_);
    return QualifiedSources(Records(chid), rule, NowMs(), asking, max);
}

Admission CTestSvcViewers::Admit(int64_t chid, int64_t asking, int asked, int capacity, const SourceRule& rule,
                                 size_t max) {
    // One lock spans the test and the increase of served_, so two requests at once cannot both
    // take the last free places.
    std::lock_guard<std::mutex> g(mu_);
    const uint64_t now = NowMs();
    auto it = bySid_.find(asking);
    // A redirectedMs of 0 means no redirect is pending. A session missing from the table never
    // counts as having come back.
    const bool cameBack = it != bySid_.end() && it->second.redirectedMs != 0 &&
                          now - it->second.redirectedMs <= kComeBackMs;
    // The sources are looked up only when the request does not fit.
    std::vector<PeerTarget> sources;
    // With a capacity of 10 and 8 served, a request for 3 makes 11 and needs sources, while one
    // for 2 just fits. A capacity of 0 or less skips the lookup.
    if (capacity > 0 && served_ + asked > capacity)
        sources = QualifiedSources(Records(chid), rule, now, asking, max);
    Admission a = AdmitService(capacity, served_, asked, cameBack, std::move(sources));
    if (a.serve)
        served_ += asked;
    // A refusal starts the come-back period for this viewer's next request; being served clears
    // it.
    if (it != bySid_.end()) it->second.redirectedMs = a.serve ? 0 : now;
    return a;
}

void CTestSvcViewers::ServeChange(int delta) {
    std::lock_guard<std::mutex> g(mu_);
    // Places taken in Admit are given back through a negative delta; the floor keeps a surplus
    // return from creating extra capacity.
    served_ = std::max(0, served_ + delta);
}

int CTestSvcViewers::ServedSubStreams() const {
    std::lock_guard<std::mutex> g(mu_);
    return served_;
}

std::vector<CTestSvcViewers::Entry> CTestSvcViewers::Snapshot() const {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<Entry> out;
    out.reserve(bySid_.size());
    for (const auto& kv : bySid_) out.push_back(kv.second);
    return out;
}

size_t CTestSvcViewers::Dropped() const {
    std::lock_guard<std::mutex> g(mu_);
    return dropped_;
}

}  // namespace testsvc
