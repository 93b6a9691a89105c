// Reads the appcast feed (an RSS document with one item per release) far
// enough to know the latest release: the version of the first item, from its
// "sparkle:version" element or, failing that, the attribute of that name on
// its enclosure.
#pragma once

#include <cstddef>
#include <string>

class CAppcastFeed {
public:
    static constexpr size_t kMaxFeedBytes = 256 * 1024;
    static constexpr size_t kMaxVersionChars = 64;

    enum Result {
        kOk = 0,
        kTooLarge = -1,    // longer than kMaxFeedBytes
        kNotFeed = -2,     // no XML, or no rss/channel
        kNoItem = -3,      // no item, or the first has no version
        kBadVersion = -4,  // empty, too long, or not printable ASCII without blanks
    };

    // Reads the feed's bytes (need not be terminated). version is set only on kOk.
    static int ReadLatestVersion(const char* data, size_t size, std::string* version);
    // The feed's address from the settings.
    static std::string FeedUrl();
};
