#include "CTestSvcViewers.h"

#include <algorithm>

namespace testsvc {

CTestSvcViewers::CTestSvcViewers(size_t maxViewers) : max_(maxViewers ? maxViewers : 1) {}

void CTestSvcViewers::Started(int64_t sid, int64_t chid, const std::string& ipv4, uint16_t listenPort) {
    std::lock_guard<std::mutex> g(mu_);
    auto it = bySid_.find(sid);
    if (it == bySid_.end()) {
        if (bySid_.size() >= max_) {
            ++dropped_;
            return;
        }
        it = bySid_.emplace(sid, Entry{}).first;
        it->second.sid = sid;
    }
    Entry& e = it->second;
    e.chid = chid;
    if (!ipv4.empty()) e.ipv4 = ipv4;
    e.listenPort = listenPort;
    e.gone = false;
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
    std::vector<const Entry*> listed;
    for (const auto& [sid, e] : bySid_)
        if (sid != asking && e.chid == chid && !e.gone && !e.ipv4.empty() && e.listenPort != 0) listed.push_back(&e);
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
