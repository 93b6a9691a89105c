/*
 * Runs one page download on a worker thread and passes the outcome to the main thread through the
 * shell. Two flags end it: stop_ makes the worker's fetch give up, and alive_ silences a result
 * that is already queued.
 */
#include "CNoticePageLoader.h"

#include "CAgentSettings.h"
#include "CSystemLogBridge.h"
#include "IAgentShell.h"

CNoticePageLoader::CNoticePageLoader(IAgentShell& shell) : shell_(shell), alive_(std::make_shared<bool>(true)) {}

CNoticePageLoader::~CNoticePageLoader()
{
    Stop();
}

std::string CNoticePageLoader::PageUrl()
{
    return "https://" + CAgentSettings::Settings().noticeHost + "/ondriva/notice/license.html";
}

CPageFetcher::Options CNoticePageLoader::PageOptions()
{
    const CAgentSettings& settings = CAgentSettings::Settings();
    CPageFetcher::Options options;
    options.caFile = settings.caFile;
    options.maxBytes = settings.maxNoticePageBytes;
    return options;
}

bool CNoticePageLoader::Start(const std::string& url, const CPageFetcher::Options& options, Done done)
{
    if (worker_.joinable()) return false;
    stop_ = false;
    // The worker uses this for stop_ and shell_, which holds because the destructor joins it. The
    // closure given to RunOnMain may outlive the loader, so it captures only shared or copied
    // values.
    worker_ = std::thread([this, url, options, done = std::move(done), alive = alive_] {
        auto page = std::make_shared<std::string>();
        const int rc = CPageFetcher::Fetch(url, options, stop_, page.get());
        if (rc == CPageFetcher::kStopped) return;
        if (rc != CPageFetcher::kOk) CSystemLogBridge::log(__func__, __LINE__, L"License load failure.");
        shell_.RunOnMain([done, alive, page, ok = rc == CPageFetcher::kOk] {
            if (*alive) done(ok, ok ? *page : std::string());
        });
    });
    return true;
}

void CNoticePageLoader::Stop()
{
    *alive_ = false;
    // Must be set before the join, which would otherwise wait for the download to finish or time
    // out.
    stop_ = true;
    if (worker_.joinable()) worker_.join();
}
