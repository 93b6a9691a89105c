// The member-list request threads of one candidate pool: at most one running
// request per peer and at most `cap` at once. A thread is never detached:
// finished ones are joined at the next start, the others by JoinAll (the
// pool's stop, after its socket-abort callback has begun to answer "abort").
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/wire/MsgPeerRecord.h"

class CMemberListThreads {
public:
    enum class Launch { Started, Busy, Full, Failed };

    CMemberListThreads() = default;
    ~CMemberListThreads() { JoinAll(); }
    CMemberListThreads(const CMemberListThreads&) = delete;
    CMemberListThreads& operator=(const CMemberListThreads&) = delete;

    // Runs work on a new thread for peer: Busy while a request to the same
    // peer (MsgPeerRecord::IsEqual) still runs, Full with cap running, Failed
    // when no thread could be made.
    Launch Start(const MsgPeerRecord& peer, size_t cap, std::function<void()> work)
    {
        std::vector<std::thread> finished;
        Launch how = Launch::Started;
        {
            std::lock_guard<std::mutex> g(mu_);
            TakeFinishedLocked(finished);
            for (const Entry& e : entries_)
                if (e.peer.IsEqual(peer)) how = Launch::Busy;
            if (how == Launch::Started && entries_.size() >= cap) how = Launch::Full;
            if (how == Launch::Started) {
                auto done = std::make_shared<std::atomic<bool>>(false);
                try {
                    std::thread t([done, w = std::move(work)] {
                        w();
                        done->store(true);
                    });
                    entries_.push_back(Entry{peer, std::move(t), std::move(done)});
                } catch (...) {
                    how = Launch::Failed;
                }
            }
        }
        for (std::thread& t : finished) t.join();
        return how;
    }

    // Requests not yet finished.
    size_t Running()
    {
        std::lock_guard<std::mutex> g(mu_);
        size_t n = 0;
        for (const Entry& e : entries_)
            if (!e.done->load()) ++n;
        return n;
    }

    // Joins every thread (the caller has made them end).
    void JoinAll()
    {
        std::list<Entry> all;
        {
            std::lock_guard<std::mutex> g(mu_);
            all.swap(entries_);
        }
        for (Entry& e : all)
            if (e.thread.joinable()) e.thread.join();
    }

private:
    struct Entry {
        MsgPeerRecord peer;
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void TakeFinishedLocked(std::vector<std::thread>& out)
    {
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->done->load()) {
                out.push_back(std::move(it->thread));
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex mu_;  // entries_
    std::list<Entry> entries_;
};
