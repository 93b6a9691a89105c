// The appcast updater's delegate: each callback writes its line to the
// system log. Callable from any thread.
#pragma once

#include <string>

class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() {}

    // The feed's address (settings).
    virtual std::string FeedUrl();
    virtual void DidLoadAppcast(const std::string& latestVersion);
    virtual void DidFindValidUpdate(const std::string& version);
    virtual void DidNotFindUpdate(const char* updater);
    virtual void UserDidSkipVersion(const std::string& version);
    // Nothing is installed by this agent (its software comes from packages),
    // so this only logs; there is no application to bring to the front.
    virtual void WillInstallUpdate(const std::string& version);
};
