// The helper's viewing side: joins one channel through the engine's C
// interface, takes every unit (nothing plays them), and hands the engine's
// network and children status texts to a poster once a period, as one
// status body "prgmid=CHANNEL&network\r\n\r\nchildren".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

class CHelperViewer {
public:
    using Poster = std::function<void(const std::string& body)>;

    struct Target {
        std::string host;  // the redirection server, also every other service host
        uint16_t port = 0;
        int64_t channel = -1;
    };

    // "HOST:PORT:CHANNEL"; false when a part is missing or out of range.
    static bool Parse(const std::string& text, Target* target);

    CHelperViewer(const Target& target, long periodMs, Poster poster);
    ~CHelperViewer();
    CHelperViewer(const CHelperViewer&) = delete;
    CHelperViewer& operator=(const CHelperViewer&) = delete;

    void Start();
    // Releases the channel and ends the engine; the join waits for a running
    // open to return.
    void Stop();

private:
    void Run();
    std::string StatusBody(void* handle) const;

    Target target_;
    long periodMs_;
    Poster poster_;
    std::thread worker_;
    std::atomic<bool> stop_{false};
};
