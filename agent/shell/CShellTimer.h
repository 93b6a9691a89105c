// The timer both agent shells use for their five timers. wxBase's Unix
// scheduler keeps the interval in 32-bit microseconds, so a wxTimer period
// above 2147 s wraps and fires on every loop turn. This timer is never armed
// for more than a slice well below that limit: it re-arms slice after slice
// until a steady-clock deadline is reached, and only then sends its timer
// event to the owner. Main thread only, like wxTimer.
#pragma once

#include <wx/timer.h>

#include <chrono>
#include <functional>

class CShellTimer : public wxTimer {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // About 16 minutes: far from the wrap, and a long period costs only a
    // few wake-ups an hour.
    static constexpr int kMaxSliceMs = 1000 * 1000;

    // clock: the steady clock unless given (tests move their own); maxSliceMs:
    // the longest single arming.
    CShellTimer(wxEvtHandler* owner, int id, Clock clock = {}, int maxSliceMs = kMaxSliceMs)
        : wxTimer(owner, id), clock_(clock ? std::move(clock) : Clock(&std::chrono::steady_clock::now)),
          maxSliceMs_(maxSliceMs > 0 ? maxSliceMs : kMaxSliceMs)
    {
    }

    // A period of 0 or less keeps the last one, as wxTimer does.
    bool Start(int milliseconds = -1, bool oneShot = wxTIMER_CONTINUOUS) override
    {
        if (milliseconds > 0) period_ = std::chrono::milliseconds(milliseconds);
        if (period_.count() <= 0) return false;
        oneShot_ = oneShot;
        deadline_ = clock_() + period_;
        return Arm();
    }

    void Notify() override
    {
        const auto now = clock_();
        if (now < deadline_) {
            Arm();
            return;
        }
        if (!oneShot_) {
            // Keeps the pace; after a long stall (a suspend) it restarts from now.
            deadline_ += period_;
            if (deadline_ <= now) deadline_ = now + period_;
            Arm();
        }
        // Armed first: the owner may restart or stop the timer in its handler.
        wxTimer::Notify();
    }

private:
    bool Arm()
    {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - clock_()).count();
        const int slice = left < 1 ? 1 : left > maxSliceMs_ ? maxSliceMs_ : static_cast<int>(left);
        return wxTimer::Start(slice, wxTIMER_ONE_SHOT);
    }

private:
    Clock clock_;
    int maxSliceMs_;
    std::chrono::milliseconds period_{0};
    bool oneShot_ = false;
    std::chrono::steady_clock::time_point deadline_;
};
