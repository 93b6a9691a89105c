/*
 * Holds the state of each channel behind one mutex, with its units in a map sorted by sequence
 * number, so the ends of the map are the window. Public methods take the lock and then use Get,
 * Peek and Trim, which do not lock and must not be called without it. Writers go through Get,
 * which creates a missing channel; queries go through Peek, which does not. Units and snapshots
 * leave as copies, so a caller holds no reference into a ring.
 */
#include "CTestSvcRelay.h"

#include "TestSvcWire.h"

namespace testsvc {

namespace {
constexpr size_t kMaxInfoText = 65536;
}

// Both bounds are at least 1: with a capacity of 0 Trim would empty the ring after each Push, and
// with no channel slots Get could never create one.
CTestSvcRelay::CTestSvcRelay(Generation g, size_t ringCapacity, size_t maxChannels, int defaultSubStreams)
    : gen_(g),
      capacity_(ringCapacity ? ringCapacity : 1),
      maxChannels_(maxChannels ? maxChannels : 1),
      defaultN_(defaultSubStreams) {}

// The lookup comes before the size check, so a full table still serves the channels it has.
CTestSvcRelay::Channel* CTestSvcRelay::Get(int64_t chid) {
    auto it = channels_.find(chid);
    if (it != channels_.end()) return &it->second;
    if (channels_.size() >= maxChannels_) return nullptr;
    Channel& c = channels_[chid];
    c.subStreams = defaultN_;
    return &c;
}

const CTestSvcRelay::Channel* CTestSvcRelay::Peek(int64_t chid) const {
    auto it = channels_.find(chid);
    return it == channels_.end() ? nullptr : &it->second;
}

// Drops the lowest sequence number, not the earliest arrival: with capacity 3 and 5, 6, 7 held,
// pushing 4 drops 4 again.
void CTestSvcRelay::Trim(Channel& c) {
    while (c.ring.size() > capacity_) c.ring.erase(c.ring.begin());
}

bool CTestSvcRelay::Touch(int64_t chid) {
    std::lock_guard<std::mutex> g(mu_);
    return Get(chid) != nullptr;
}

int CTestSvcRelay::SubStreams(int64_t chid) const {
    std::lock_guard<std::mutex> g(mu_);
    const Channel* c = Peek(chid);
    return c ? c->subStreams : defaultN_;
}

void CTestSvcRelay::SetSubStreams(int64_t chid, int n) {
    std::lock_guard<std::mutex> g(mu_);
    if (Channel* c = Get(chid)) c->subStreams = n;
}

bool CTestSvcRelay::Push(int64_t chid, Unit u) {
    std::lock_guard<std::mutex> g(mu_);
    Channel* c = Get(chid);
    if (!c) return false;
    int64_t seq = u.seq;
    // A unit with a sequence number already held replaces the old one, and the ring does not grow.
    c->ring[seq] = std::move(u);
    Trim(*c);
    return true;
}

bool CTestSvcRelay::Find(int64_t chid, int64_t seq, Unit* out) const {
    std::lock_guard<std::mutex> g(mu_);
    const Channel* c = Peek(chid);
    if (!c) return false;
    auto it = c->ring.find(seq);
    if (it == c->ring.end()) return false;
    *out = it->second;
    return true;
}

bool CTestSvcRelay::Window(int64_t chid, int64_t* first, int64_t* last) const {
    std::lock_guard<std::mutex> g(mu_);
    const Channel* c = Peek(chid);
    if (!c || c->ring.empty()) return false;
    *first = c->ring.begin()->first;
    *last = c->ring.rbegin()->first;
    return true;
}

// With units 10, 11 and 12 stamped 0, 400000 and 800000, time 500000 gives 12 and time 900000
// gives 13.
int64_t CTestSvcRelay::SeqAtTime(int64_t chid, int64_t time) const {
    std::lock_guard<std::mutex> g(mu_);
    const Channel* c = Peek(chid);
    if (!c || c->ring.empty()) return 0;
    // Media time grows with the sequence number: the first match is the one.
    for (const auto& [seq, unit] : c->ring)
        if (unit.ts >= time) return seq;
    return c->ring.rbegin()->first + 1;
}

double CTestSvcRelay::UnitsPerSecond(int64_t chid) const {
    constexpr int64_t kSecond = 10000000;  // media time is in 100 ns
    std::lock_guard<std::mutex> g(mu_);
    const Channel* c = Peek(chid);
    if (!c || c->ring.size() < 2) return 0;
    const auto& first = c->ring.begin()->second;
    const auto& last = c->ring.rbegin()->second;
    const int64_t span = last.ts - first.ts;
    // This also keeps a zero or negative span out of the division below.
    if (span < kSecond) return 0;
    // Counts the steps between units, not the units: 1 to 26 over exactly one second gives 25.
    // Numbers missing from the ring count as well.
    return double(last.seq - first.seq) * double(kSecond) / double(span);
}

int64_t CTestSvcRelay::AppendSynthetic(int64_t chid, uint32_t count, uint32_t payloadBytes, uint32_t keyEvery,
                                       bool withCrc, uint64_t seed) {
    std::lock_guard<std::mutex> g(mu_);
    Channel* c = Get(chid);
    if (!c) return -1;
    if (!c->source) c->source = std::make_unique<CTestSvcSource>(seed);
    // An empty ring starts from 0, so its first unit gets 1. With 7 as the newest and a count of
    // 3, units 8, 9 and 10 are added and 10 is returned.
    int64_t seq = c->ring.empty() ? 0 : c->ring.rbegin()->first;
    for (uint32_t i = 0; i < count; ++i) {
        ++seq;
        CTestSvcSource::Made m = c->source->Next(seq, payloadBytes, keyEvery);
        Unit unit;
        unit.seq = seq;
        unit.type = m.type;
        unit.ts = m.unit.ts;
        unit.record = wire::BuildRecord(gen_, m.unit, withCrc);
        c->ring[seq] = std::move(unit);
    }
    // Trimmed once after the loop, so the ring can exceed its capacity by up to count units until
    // here.
    Trim(*c);
    return seq;
}

void CTestSvcRelay::BeginBroadcast(int64_t chid, uint64_t bropt) {
    std::lock_guard<std::mutex> g(mu_);
    if (Channel* c = Get(chid)) {
        c->broadcasting = true;
        ++c->broadcastStarts;
        c->stopped = false;
        c->bropt = bropt;
    }
}

void CTestSvcRelay::EndBroadcast(int64_t chid) {
    std::lock_guard<std::mutex> g(mu_);
    if (Channel* c = Get(chid)) c->broadcasting = false;
}

bool CTestSvcRelay::TakeUplinkSeq(int64_t chid, int64_t seq, std::string* why) {
    std::lock_guard<std::mutex> g(mu_);
    Channel* c = Get(chid);
    if (!c) {
        *why = "channel table full";
        return false;
    }
    const int64_t want = c->casterLastSeq + 1;
    // Recorded even on a mismatch, so one gap is reported once: after 5, unit 8 fails against 6,
    // and 9 then passes.
    c->casterLastSeq = seq;
    if (seq == want) return true;
    *why = "uplink sequence " + std::to_string(seq) + ", expected " + std::to_string(want);
    return false;
}

bool CTestSvcRelay::TakeInfo(int64_t chid, uint32_t seq, const std::string& text, std::string* why) {
    std::lock_guard<std::mutex> g(mu_);
    Channel* c = Get(chid);
    if (!c) {
        *why = "channel table full";
        return false;
    }
    const uint32_t last = c->lastInfoSeq;
    c->lastInfoSeq = seq;
    c->lastInfoText = text.substr(0, kMaxInfoText);
    // Numbers may skip but must rise: 7 after 3 passes, a second 7 fails. The number and text were
    // stored above in either case.
    if (seq > last) return true;
    *why = "broadcast-info sequence " + std::to_string(seq) + " not above " + std::to_string(last);
    return false;
}

void CTestSvcRelay::MarkStopped(int64_t chid, uint32_t code) {
    std::lock_guard<std::mutex> g(mu_);
    if (Channel* c = Get(chid)) {
        c->stopped = true;
        c->stopCode = code;
    }
}

ChannelSnapshot CTestSvcRelay::Snapshot(int64_t chid) const {
    std::lock_guard<std::mutex> g(mu_);
    ChannelSnapshot s;
    const Channel* c = Peek(chid);
    if (!c) return s;
    s.exists = true;
    s.subStreams = c->subStreams;
    if (!c->ring.empty()) {
        s.firstSeq = c->ring.begin()->first;
        s.lastSeq = c->ring.rbegin()->first;
    }
    s.unitsHeld = c->ring.size();
    s.broadcasting = c->broadcasting;
    s.broadcastStarts = c->broadcastStarts;
    s.stopped = c->stopped;
    s.stopCode = c->stopCode;
    s.casterLastSeq = c->casterLastSeq;
    s.lastInfoSeq = c->lastInfoSeq;
    s.lastInfoText = c->lastInfoText;
    s.bropt = c->bropt;
    return s;
}

}  // namespace testsvc
