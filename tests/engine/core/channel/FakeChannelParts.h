// Stand-ins for what a channel reaches through its narrow interfaces: the
// registry's job queue, the caster, the listener and the overlay parts. Each
// records what the channel asked of it.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/channel/IChannelJobQueue.h"
#include "core/channel/TChannelCaster.h"
#include "core/channel/TChannelParts.h"
#include "core/services/CEngineClock.h"
#include "../overlay/EmptyCandidatePool.h"

// The engine clock under a test's control.
class TestClock {
public:
    // Now is passed to the engine as a plain function, and the destructor hands back nullptr. Two
    // clocks alive at once therefore share one hook, and the first to be destroyed removes it for
    // both.
    TestClock() { CEngineClock::SetForTest(&Now); }
    ~TestClock() { CEngineClock::SetForTest(nullptr); }
    void Set(uint64_t ms) { Value().store(ms); }
    void Advance(uint64_t ms) { Value().fetch_add(ms); }
    static uint64_t Now() { return Value().load(); }

private:
    // The hook has no object to work on, so the time lives in one static shared by all TestClock
    // objects. It is not reset between them: a test starts at the time the last one left unless it
    // calls Set.
    static std::atomic<uint64_t>& Value()
    {
        // Starting well above zero lets code subtract up to 1000000 ms from the clock without
        // wrapping below zero in unsigned arithmetic.
        static std::atomic<uint64_t> v{1000000};
        return v;
    }
};

// Jobs are only recorded, never run. A test that reads jobs while another thread may still queue
// must take mu itself.
class FakeJobQueue : public IChannelJobQueue {
public:
    // Both calls below fill this by position. Since chid, parent and root share a type, reordering
    // them would still compile and silently swap the recorded values.
    struct Job {
        std::string kind;
        int64_t chid, parent, root;
        uint32_t code;
        std::string ipv4, ipv6;
        uint16_t port;
        int64_t target;
    };
    MoxResult Restore(int64_t chid, int64_t parent, int64_t root, uint32_t code) override
    {
        std::lock_guard<std::mutex> g(mu);
        // The job is recorded before restoreRc is returned, so a test that scripts a failing
        // Restore still sees the request.
        jobs.push_back({"restore", chid, parent, root, code, "", "", 0, 0});
        return restoreRc;
    }
    MoxResult Migrate(int64_t chid, int64_t parent, const std::string& v4, const std::string& v6, uint16_t port,
                      int64_t target) override
    {
        std::lock_guard<std::mutex> g(mu);
        // Migrate is given no root or code, so -1 and 0 are fillers; look at kind before reading
        // those two fields.
        jobs.push_back({"migrate", chid, parent, -1, 0, v4, v6, port, target});
        return 0;
    }
    std::mutex mu;
    std::vector<Job> jobs;
    MoxResult restoreRc = 0;
};

// The shared record of the calls the fakes received, in order.
struct PartsLog {
    std::mutex mu;
    std::vector<std::string> calls;
    void Add(const std::string& s)
    {
        std::lock_guard<std::mutex> g(mu);
        calls.push_back(s);
    }
    // Compares whole strings, arguments included: after "parents.stop:3" is logged,
    // Count("parents.stop") is still 0.
    size_t Count(const std::string& s)
    {
        std::lock_guard<std::mutex> g(mu);
        size_t n = 0;
        for (const auto& c : calls) n += c == s;
        return n;
    }
};

template <class G>
class FakeChannelCaster : public TChannelCaster<G> {
public:
    // The log is borrowed, here and in the other fakes, so it has to outlive each fake that writes
    // to it.
    explicit FakeChannelCaster(PartsLog* l) : log(l) {}
    void GetBroadcastInfo(uint32_t* seq, std::string* text) override
    {
        *seq = 0;
        text->clear();
    }
    MoxResult Open(const char*, const char*, uint16_t) override { return 0; }
    void Stop() override { log->Add("caster.stop"); }
    void Shutdown() override { log->Add("caster.shutdown"); }
    MoxResult AddData(TMediaDataEx<G>*) override
    {
        log->Add("caster.add");
        return 0;
    }
    void SetStopError(uint32_t code) override { log->Add("caster.stopError:" + std::to_string(code)); }
    void CutDown() override { log->Add("caster.cutDown"); }
    void SetCurrentUserNum(int n) override { currentUsers = n; }
    int GetCurrentUserNum() const override { return currentUsers; }
    PartsLog* log;
    // Stays -1 until SetCurrentUserNum is called, which tells "never set" from a count of 0. That
    // call leaves no log entry.
    int currentUsers = -1;
};

template <class G>
class FakeListener : public TChannelListener<G> {
public:
    explicit FakeListener(PartsLog* l) : log(l) {}
    MoxResult Start() override
    {
        log->Add("listener.start");
        return 0;
    }
    uint16_t Bind(bool) override
    {
        log->Add("listener.bind");
        return 0;
    }
    void Stop() override { log->Add("listener.stop"); }
    // Stop does not clear running; a test that wants the listener to appear stopped sets the flag
    // itself.
    bool IsRunning() override { return running; }
    // Counts down once per ask while stuck is false; stays up while stuck.
    int GetWorkerCount() override
    {
        ++asks;
        if (stuck) return 1;
        // Returns the count before lowering it: with workers at 2, successive asks give 2, 1, 0,
        // so a loop waiting for zero ends on the third ask. While stuck, workers is left as it
        // was.
        return workers > 0 ? workers-- : 0;
    }
    uint16_t GetPort() override { return 0; }
    PartsLog* log;
    int workers = 0;
    bool stuck = false;
    bool running = true;
    // Atomic so that a test can watch the asks grow while another thread is polling.
    std::atomic<int> asks{0};
};

template <class G>
class FakeParents : public TPeerParents<G> {
public:
    explicit FakeParents(PartsLog* l) : log(l) {}
    void Start() override {}
    void Stop(int reason) override { log->Add("parents.stop:" + std::to_string(reason)); }
    MoxResult RestoreParent(TInStream<G>&, const std::vector<MsgPeerRecord>& c) override
    {
        // Only the number of candidates is logged. Two records from FakeCandidatePool, passed on
        // unchanged, show up as "parents.restore:2".
        log->Add("parents.restore:" + std::to_string(c.size()));
        return restoreRc;
    }
    void UpdateAllParents() override { log->Add("parents.update"); }
    int GetCount() override { return 0; }
    bool IsPeer(TPeerChildOps<G>&) override { return false; }
    PartsLog* log;
    MoxResult restoreRc = 0;
};

template <class G>
class FakeChilds : public TPeerChilds<G> {
public:
    explicit FakeChilds(PartsLog* l) : log(l) {}
    void BroadcastMsg(const TMsgHeader<G>&, const unsigned char*, uint32_t) override { log->Add("childs.broadcast"); }
    void Start() override {}
    void Stop(int reason) override { log->Add("childs.stop:" + std::to_string(reason)); }
    void UpdateAllChilds() override { log->Add("childs.update"); }
    int GetTotalStreams() override { return totalStreams; }
    bool IsPeer(TPeerChildOps<G>&) override { return false; }
    // Owns the socket it is handed: closes it.
    MoxResult ProcessChild(int socket) override
    {
        log->Add("childs.process");
        // A negative descriptor is accepted and skipped, so a test can hand over -1 without
        // opening a socket.
        if (socket >= 0) close(socket);
        return 0;
    }
    MoxResult BroadcastData(const TOverlayUnit<G>&) override
    {
        log->Add("childs.data");
        return 0;
    }
    PartsLog* log;
    int totalStreams = 0;
};

template <class G>
class FakeCandidatePool : public EmptyCandidatePool<G> {
public:
    explicit FakeCandidatePool(PartsLog* l) : log(l) {}
    void Stop() override { log->Add("candidates.stop"); }
    MoxResult GetCandidate(TInStream<G>&, std::vector<MsgPeerRecord>& out, int mode,
                           const std::vector<MsgPeerRecord>& excluded) override
    {
        log->Add("candidates.get:" + std::to_string(mode) + "/" + std::to_string(excluded.size()));
        // Success leaves exactly two records in out, default-made if it came in empty. With any
        // other rc, out keeps what the caller had in it.
        if (rc == 0) out.resize(2);
        return rc;
    }
    int EstimateLatency() override { return latency; }
    PartsLog* log;
    MoxResult rc = 0;
    int latency = 0;
};

template <class G>
class FakeInStream : public TInStream<G> {
public:
    FakeInStream(PartsLog* l, int i) : log(l), idx(i) {}
    void Start() override {}
    void Stop() override { log->Add("instream.stop:" + std::to_string(idx)); }
    int GetIdx() override { return idx; }
    typename G::Seq GetLastSeq() override { return 77; }
    void NotifyFromPeer(void* parent, int code) override
    {
        // The parent's address varies between runs, so only its presence is logged: stream 2 with
        // code 5 gives "instream.notify:2/5/p" for a non-null parent and "instream.notify:2/5" for
        // null.
        log->Add("instream.notify:" + std::to_string(idx) + "/" + std::to_string(code) + (parent ? "/p" : ""));
    }
    MoxResult GetCurQuality(double& n, double& r) override
    {
        // On a scripted failure n and r are not written, so the caller's own values remain in
        // them.
        if (qualityRc == 0) {
            n = nominal;
            r = received;
        }
        return qualityRc;
    }
    int GetDepth() override { return depth; }
    int GetQueueLength() override { return queueLength; }
    MsgPeerRecord GetParent() override { return parent; }
    bool PeekHeadSeq(typename G::Seq& s) override
    {
        if (!hasHead) return false;
        s = headSeq;
        return true;
    }
    // No units: the gathering tests script their own in-streams (ScriptedInStream.h).
    bool PeekHeadUnit(typename G::Seq& s, uint32_t& attr, uint32_t& type) override
    {
        if (!hasHead) return false;
        s = headSeq;
        attr = 0;
        type = 1;
        return true;
    }
    // Nothing is removed even when hasHead is true, so the peeks keep reporting the same head; a
    // loop that pops until a peek fails would not end.
    std::unique_ptr<TOverlayUnit<G>> PopHead() override { return nullptr; }
    bool RaiseLastSeq(int64_t, typename G::Seq, typename G::Seq& before) override
    {
        // Reports the fixed sequence from GetLastSeq and refuses the raise, so the last sequence
        // does not change.
        before = GetLastSeq();
        return false;
    }
    PartsLog* log;
    int idx;
    // What the admission test and the status texts read.
    MoxResult qualityRc = 0;
    double nominal = 0, received = 0;
    int depth = 0, queueLength = 0;
    MsgPeerRecord parent;
    bool hasHead = false;
    typename G::Seq headSeq = 0;
};

// Full parts for a channel, each reporting into one log; the raw pointers
// stay valid while the channel lives.
template <class G>
struct FakeParts {
    // The parts keep this member's address, so the struct must outlive the channel that receives
    // them.
    PartsLog log;
    FakeParents<G>* parents = nullptr;
    FakeChilds<G>* childs = nullptr;
    FakeCandidatePool<G>* candidates = nullptr;
    FakeListener<G>* listener = nullptr;

    // No caster is made here. A second call points the raw pointers at the new set, and the
    // earlier fakes can no longer be reached through them.
    TChannelParts<G> Make()
    {
        TChannelParts<G> p;
        p.parents = std::make_unique<FakeParents<G>>(&log);
        p.childs = std::make_unique<FakeChilds<G>>(&log);
        p.candidates = std::make_unique<FakeCandidatePool<G>>(&log);
        p.listener = std::make_unique<FakeListener<G>>(&log);
        // The casts are valid because the lines above created exactly these types. Moving the
        // unique_ptrs out with p leaves the objects in place, so the pointers still hold after the
        // return.
        parents = static_cast<FakeParents<G>*>(p.parents.get());
        childs = static_cast<FakeChilds<G>*>(p.childs.get());
        candidates = static_cast<FakeCandidatePool<G>*>(p.candidates.get());
        listener = static_cast<FakeListener<G>*>(p.listener.get());
        return p;
    }
};
