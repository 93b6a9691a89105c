/*
 * Checks the pure string functions that turn a configured host and a record's text into request
 * targets. SplitHost separates the host from a path prefix, and ClickPath and StatsPath put that
 * prefix in front of a fixed path followed by the encoded text.
 */
#include <gtest/gtest.h>

#include <string>

#include "CWebLogTarget.h"

namespace {

TEST(CWebLogTargetTest, HostSettingSplitsIntoHostAndPathPrefix)
{
    // The split is at the first slash, so a port and the colons of a bracketed IPv6 address stay
    // with the host. One trailing slash is dropped, which avoids a double slash when a path is
    // appended.
    struct Case {
        const char* setting;
        const char* host;
        const char* prefix;
    } const cases[] = {
        {"analytics.example", "analytics.example", ""},
        {"analytics.example/track", "analytics.example", "/track"},
        {"127.0.0.1:8080/track/", "127.0.0.1:8080", "/track"},
        {"127.0.0.1:8080/a/b", "127.0.0.1:8080", "/a/b"},
        {"[::1]:81", "[::1]:81", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        const CWebLogTarget::Split s = CWebLogTarget::SplitHost(c.setting);
        EXPECT_EQ(s.host, c.host) << c.setting;
        EXPECT_EQ(s.prefix, c.prefix) << c.setting;
    }
}

TEST(CWebLogTargetTest, OnlyBytesARequestLineCannotCarryAreEncoded)
{
    // A percent sign is encoded itself, so text is never taken as already encoded. CR and LF are
    // encoded too; otherwise a record could end the request line and add a header.
    struct Case {
        // A std::string, because one row contains a NUL byte that would cut a C string short.
        std::string text;
        const char* encoded;
    } const cases[] = {
        {"program=exec_mac", "program=exec_mac"},
        {"version=2.1.0 (210)", "version=2.1.0%20(210)"},
        {"a=1&b=2;c:d@e/f?g~h'i*j+k,l!m$n", "a=1&b=2;c:d@e/f?g~h'i*j+k,l!m$n"},
        {"100%", "100%25"},
        {"#<>\"\\^`{|}[]", "%23%3C%3E%22%5C%5E%60%7B%7C%7D%5B%5D"},
        {"line\r\nHost: x", "line%0D%0AHost:%20x"},
        {"caf\xC3\xA9", "caf%C3%A9"},
        {std::string("a\0b", 3), "a%00b"},
        {"\x7F", "%7F"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CWebLogTarget::EncodeQueryText(c.text), c.encoded) << c.text;
}

TEST(CWebLogTargetTest, PathsHaveTheServiceForms)
{
    // The referer is encoded completely, with its colons and slashes, while the url value keeps
    // them and only the record's text goes through the milder query encoding.
    EXPECT_EQ(CWebLogTarget::ClickPath("/track", "www.maker.example", "version=2.1.0 (210)"),
              "/track/mirvo.front/front/click/?referer=http%3A%2F%2Fwww.maker.example%2Fzorvagent%2F"
              "&url=http://www.maker.example/?t__nil_version=2.1.0%20(210)");
    EXPECT_EQ(CWebLogTarget::ClickPath("", "m", "x"),
              "/mirvo.front/front/click/?referer=http%3A%2F%2Fm%2Fzorvagent%2F&url=http://m/?t__nil_x");
    EXPECT_EQ(CWebLogTarget::StatsPath("", ""), "/Live?");
    EXPECT_EQ(CWebLogTarget::StatsPath("/s", "id=3&v=a b"), "/s/Live?id=3&v=a%20b");
}

}  // namespace
