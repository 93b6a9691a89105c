// A shell for the agent's logic in tests: it records the timers it is asked
// to start and stop, keeps the icon as a flag, answers questions as told, and
// queues tasks for the main thread (the thread that made it) until the test
// runs them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "IAgentShell.h"

class CRecordingShell : public IAgentShell {
public:
    void RunOnMain(std::function<void()> task) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        tasks_.push_back(std::move(task));
        queued_.notify_all();
    }
    void StartTimer(int id, int32_t periodMs, bool oneShot) override
    {
        EXPECT_FALSE(oneShot);
        EXPECT_EQ(std::this_thread::get_id(), mainThread) << "timers belong to the main thread";
        starts.push_back({id, periodMs});
    }
    void StopTimer(int id) override { stopped.push_back(id); }
    void InstallIcon() override { icon = true; }
    void RemoveIcon() override { icon = false; }
    bool IsIconInstalled() const override { return icon; }
    bool AskYesNo(const wchar_t* message, const wchar_t*) override
    {
        messages.push_back(message);
        return answerYes;
    }
    void ShowMessage(const wchar_t* message, const wchar_t*) override { messages.push_back(message); }
    void OpenNoticeWindow() override { ++noticeWindows; }

    // Waits (bounded, against a hang) for one queued task and runs it here.
    bool RunOneTask()
    {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> hold(lock_);
            if (!queued_.wait_for(hold, std::chrono::seconds(10), [this] { return !tasks_.empty(); })) return false;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
        return true;
    }
    std::vector<int32_t> PeriodsOf(int id) const
    {
        std::vector<int32_t> out;
        for (const auto& s : starts)
            if (s.first == id) out.push_back(s.second);
        return out;
    }

    const std::thread::id mainThread = std::this_thread::get_id();
    std::vector<std::pair<int, int32_t>> starts;
    std::vector<int> stopped;
    bool icon = false;
    bool answerYes = false;
    std::vector<std::wstring> messages;
    int noticeWindows = 0;

private:
    std::mutex lock_;
    std::condition_variable queued_;
    std::deque<std::function<void()>> tasks_;
};

