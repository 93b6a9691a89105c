/*
 * Turns the downloaded feed into the version text of its first item, or into a code for the way it
 * failed. Limits are checked before parsing and again on the text found, so the caller gets a
 * short printable version or keeps its string unchanged.
 */
#include "CAppcastFeed.h"

#include <tinyxml2.h>

#include <cstring>

#include "CAgentSettings.h"

namespace {

bool GoodVersion(const char* text)
{
    if (text == nullptr) return false;
    // Looking at 65 characters at most is enough to tell 64 from too long.
    const size_t n = strnlen(text, CAppcastFeed::kMaxVersionChars + 1);
    if (n == 0 || n > CAppcastFeed::kMaxVersionChars) return false;
    for (size_t i = 0; i < n; ++i)
        if (text[i] <= ' ' || text[i] > '~') return false;
    return true;
}

}  // namespace

int CAppcastFeed::ReadLatestVersion(const char* data, size_t size, std::string* version)
{
    if (size > kMaxFeedBytes) return kTooLarge;
    if (data == nullptr || size == 0) return kNotFeed;
    tinyxml2::XMLDocument doc;
    if (doc.Parse(data, size) != tinyxml2::XML_SUCCESS) return kNotFeed;
    const tinyxml2::XMLElement* rss = doc.FirstChildElement("rss");
    const tinyxml2::XMLElement* channel = rss != nullptr ? rss->FirstChildElement("channel") : nullptr;
    if (channel == nullptr) return kNotFeed;
    // Later items are not looked at, so the feed must list its newest release first.
    const tinyxml2::XMLElement* item = channel->FirstChildElement("item");
    if (item == nullptr) return kNoItem;
    const char* text = nullptr;
    // tinyxml2 matches the name with its prefix as plain text. An element that is present but
    // empty gives null and so kNoItem; the enclosure is not tried then.
    if (const tinyxml2::XMLElement* e = item->FirstChildElement("sparkle:version")) {
        text = e->GetText();
    } else if (const tinyxml2::XMLElement* enclosure = item->FirstChildElement("enclosure")) {
        text = enclosure->Attribute("sparkle:version");
    }
    if (text == nullptr) return kNoItem;
    if (!GoodVersion(text)) return kBadVersion;
    *version = text;
    return kOk;
}

std::string CAppcastFeed::FeedUrl()
{
    // The feed for agents without the older AppKit: Linux has none.
    return "https://" + CAgentSettings::Settings().appcastHost + "/ondriva/v2/macOS/appcast-webrtc.xml";
}
