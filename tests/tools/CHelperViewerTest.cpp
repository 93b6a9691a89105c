// The viewing target of the stand-in streaming helper, as its environment
// names it: a table of texts and what each gives.
#include <gtest/gtest.h>

#include <string>

#include "CHelperViewer.h"

namespace {

struct Case {
    const char* text;
    bool ok;
    const char* host;
    uint16_t port;
    int64_t channel;
};

const Case kCases[] = {
    {"127.0.0.1:5000:42", true, "127.0.0.1", 5000, 42},
    {"::1:65535:9000000000", true, "::1", 65535, 9000000000LL},  // the last two colons split
    {"localhost:1:1", true, "localhost", 1, 1},
    {"127.0.0.1:5000", false, "", 0, -1},
    {":5000:42", false, "", 0, -1},
    {"127.0.0.1::42", false, "", 0, -1},
    {"127.0.0.1:0:42", false, "", 0, -1},
    {"127.0.0.1:65536:42", false, "", 0, -1},
    {"127.0.0.1:50x:42", false, "", 0, -1},
    {"127.0.0.1:5000:", false, "", 0, -1},
    {"127.0.0.1:5000:0", false, "", 0, -1},
    {"127.0.0.1:5000:-3", false, "", 0, -1},
    {"127.0.0.1:5000:42z", false, "", 0, -1},
    {"", false, "", 0, -1},
};

TEST(CHelperViewerTest, ParseTakesHostPortAndChannelOrNothing)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        CHelperViewer::Target t;
        EXPECT_EQ(CHelperViewer::Parse(c.text, &t), c.ok);
        EXPECT_EQ(t.host, c.host);
        EXPECT_EQ(t.port, c.port);
        EXPECT_EQ(t.channel, c.channel);
    }
}

}  // namespace
