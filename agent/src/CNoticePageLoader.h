// Loads the notice page for one notice window: the download runs on a worker
// thread and its result is handed to the main thread, so the window and the
// icon menu stay responsive. A failed load writes "License load failure." to
// the system log and hands over no page.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "CPageFetcher.h"

class IAgentShell;

class CNoticePageLoader {
public:
    // Called on the main thread with the page's bytes, or ok false.
    using Done = std::function<void(bool ok, const std::string& page)>;

    explicit CNoticePageLoader(IAgentShell& shell);
    // Stops and joins a running load; its result is then never delivered.
    ~CNoticePageLoader();

    // The notice page's address and limits from the settings.
    static std::string PageUrl();
    static CPageFetcher::Options PageOptions();

    // Starts the one load of this loader; false when it was started before.
    bool Start(const std::string& url, const CPageFetcher::Options& options, Done done);
    void Stop();

    CNoticePageLoader(const CNoticePageLoader&) = delete;
    CNoticePageLoader& operator=(const CNoticePageLoader&) = delete;

private:
    IAgentShell& shell_;
    std::thread worker_;
    std::atomic<bool> stop_{false};
    // Shared with the queued result; cleared by Stop on the main thread.
    std::shared_ptr<bool> alive_;
};
