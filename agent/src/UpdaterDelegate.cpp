/*
 * Supplies the feed address from CAppcastFeed and turns each updater event into one formatted log
 * line. The callbacks keep no state between calls, so they need no particular order.
 */
#include "UpdaterDelegate.h"

#include "CAppcastFeed.h"
#include "CSystemLogBridge.h"

std::string UpdaterDelegate::FeedUrl()
{
    // The local copy makes the logged and the returned address the same one, and keeps the pointer
    // from c_str() valid during the log call.
    const std::string url = CAppcastFeed::FeedUrl();
    CSystemLogBridge::log(__func__, __LINE__, L"Updater: Feed URL: %s", url.c_str());
    return url;
}

void UpdaterDelegate::DidLoadAppcast(const std::string& latestVersion)
{
    CSystemLogBridge::log(__func__, __LINE__, L"Updater: Latest version: %s", latestVersion.c_str());
}

void UpdaterDelegate::DidFindValidUpdate(const std::string& version)
{
    CSystemLogBridge::log(__func__, __LINE__, L"Updater: Update found: %s", version.c_str());
}

void UpdaterDelegate::DidNotFindUpdate(const char* updater)
{
    CSystemLogBridge::log(__func__, __LINE__, L"Updater: Update not found: %s", updater);
}

void UpdaterDelegate::UserDidSkipVersion(const std::string& version)
{
    CSystemLogBridge::log(__func__, __LINE__, L"Updater: Skip this version: %s", version.c_str());
}

void UpdaterDelegate::WillInstallUpdate(const std::string& version)
{
    CSystemLogBridge::log(__func__, __LINE__, L"Updater: Will install update: %s", version.c_str());
}
