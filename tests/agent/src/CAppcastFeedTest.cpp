/*
 * Checks reading the first item's version from an update feed, comparing versions, and reporting
 * an update check through the delegate's log lines. The reader tests pass XML text straight to the
 * parser and look at the return code and the output string. The updater tests write a feed to a
 * temporary web root, serve it over HTTPS on the loopback address, point the process-wide settings
 * at that server and run one check. Log checks turn on the stderr mirror before capturing, and
 * search forwards so that line order counts too.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CAgentSettings.h"
#include "CAppcastFeed.h"
#include "CAppcastUpdater.h"
#include "CSystemLogBridge.h"
#include "UpdaterDelegate.h"
#include "common/AgentTempDir.h"
#include "support/CTlsTestServer.h"

namespace {

using testsupport::CTlsTestServer;

// Everything up to and including the title's text is 149 bytes, so the cut_off case, which keeps
// 150, ends on the opening bracket of the closing title tag and never reaches an item.
std::string Feed(const std::string& items)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
           "<channel><title>Ondriva</title>" +
           items + "</channel></rss>";
}

struct ReadCase {
    const char* what;
    std::string bytes;
    int rc;
    const char* version;
};

class CAppcastFeedReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(CAppcastFeedReadTest, ReadsTheFirstItemsVersion)
{
    const ReadCase& c = GetParam();
    std::string version = "untouched";
    EXPECT_EQ(CAppcastFeed::ReadLatestVersion(c.bytes.data(), c.bytes.size(), &version), c.rc);
    EXPECT_EQ(version, c.version);
}

// Carries the version as an attribute, the fallback for an item that has no version element of its
// own.
const std::string kEnclosure = "<enclosure url=\"https://x.test/a.zip\" sparkle:version=\"2.0.1\" length=\"1\"/>";

// The element wins over the enclosure attribute even when the enclosure comes first, so that case
// gives 3 and not 2.0.1. A first item without a version ends the search: the 9 in the second item
// is not used. An empty version counts as no item, while a blank or control character inside one,
// or a 65th character, makes it bad. The too_large padding alone equals kMaxFeedBytes, so the
// markup around it pushes the feed over the limit.
INSTANTIATE_TEST_SUITE_P(
    Feeds, CAppcastFeedReadTest,
    ::testing::Values(
        ReadCase{"element", Feed("<item><sparkle:version>2.1.0</sparkle:version></item>"), 0, "2.1.0"},
        ReadCase{"enclosure_attribute", Feed("<item>" + kEnclosure + "</item>"), 0, "2.0.1"},
        ReadCase{"element_before_attribute",
                 Feed("<item>" + kEnclosure + "<sparkle:version>3</sparkle:version></item>"), 0, "3"},
        ReadCase{"first_item_only",
                 Feed("<item><title>no version</title></item><item><sparkle:version>9</sparkle:version></item>"),
                 CAppcastFeed::kNoItem, "untouched"},
        ReadCase{"first_of_two", Feed("<item><sparkle:version>5</sparkle:version></item><item>" + kEnclosure + "</item>"),
                 0, "5"},
        ReadCase{"no_item", Feed(""), CAppcastFeed::kNoItem, "untouched"},
        ReadCase{"empty_version", Feed("<item><sparkle:version></sparkle:version></item>"), CAppcastFeed::kNoItem,
                 "untouched"},
        ReadCase{"blank_in_version", Feed("<item><sparkle:version>1 2</sparkle:version></item>"),
                 CAppcastFeed::kBadVersion, "untouched"},
        ReadCase{"control_in_version", Feed("<item><sparkle:version>1&#x1b;2</sparkle:version></item>"),
                 CAppcastFeed::kBadVersion, "untouched"},
        ReadCase{"longest_version", Feed("<item><sparkle:version>" + std::string(64, '7') + "</sparkle:version></item>"),
                 0, "7777777777777777777777777777777777777777777777777777777777777777"},
        ReadCase{"version_too_long",
                 Feed("<item><sparkle:version>" + std::string(65, '7') + "</sparkle:version></item>"),
                 CAppcastFeed::kBadVersion, "untouched"},
        ReadCase{"not_rss", "<feed><item><sparkle:version>1</sparkle:version></item></feed>", CAppcastFeed::kNotFeed,
                 "untouched"},
        ReadCase{"no_channel", "<rss><item><sparkle:version>1</sparkle:version></item></rss>", CAppcastFeed::kNotFeed,
                 "untouched"},
        ReadCase{"cut_off", Feed("<item><sparkle:version>1</sparkle:version></item>").substr(0, 150),
                 CAppcastFeed::kNotFeed, "untouched"},
        ReadCase{"empty", "", CAppcastFeed::kNotFeed, "untouched"},
        ReadCase{"deep_nesting", std::string(5000, '<'), CAppcastFeed::kNotFeed, "untouched"},
        ReadCase{"too_large",
                 Feed("<item><sparkle:version>1</sparkle:version></item>" +
                      std::string(CAppcastFeed::kMaxFeedBytes, ' ')),
                 CAppcastFeed::kTooLarge, "untouched"}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.what; });

// The text goes on past the length given, so a reader that ran to the terminating null instead
// would meet an unclosed tag after the feed.
TEST(CAppcastFeedTest, ReadsOnlyTheGivenBytes)
{
    const std::string feed = Feed("<item><sparkle:version>4.5</sparkle:version></item>");
    const std::string padded = feed + "<garbage";
    std::string version;
    EXPECT_EQ(CAppcastFeed::ReadLatestVersion(padded.data(), feed.size(), &version), 0);
    EXPECT_EQ(version, "4.5");
}

TEST(CAppcastFeedTest, VersionsCompareByNumberPerPart)
{
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {{"1.0.0", "1.0.0", 0}, {"1.0", "1.0.0", 0},      {"1.10", "1.9", 1}, {"2", "10", -1},
                          {"1.0.1", "1.0", 1},   {"1.2b3", "1.2", 0},      {"", "0", 0},       {"0.0.1", "", 1},
                          {"99999999999999999999.1", "99999999999999999999.2", -1}};
    for (const Case& c : cases) {
        const int r = CAppcastUpdater::CompareVersions(c.a, c.b);
        // The size of the result does not matter, so it is reduced to -1, 0 or 1; swapping the
        // arguments must flip it.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
        const int back = CAppcastUpdater::CompareVersions(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
    }
}

TEST(CAppcastFeedTest, DelegateWritesOneLinePerCallback)
{
    CAgentSettings::Settings().appcastHost = "cdn.example.test";
    UpdaterDelegate delegate;
    CSystemLogBridge::setMirrorToStderr(true);
    testing::internal::CaptureStderr();
    // This call writes the first of the six expected log lines as well as returning the address.
    EXPECT_EQ(delegate.FeedUrl(), "https://cdn.example.test/ondriva/v2/macOS/appcast-webrtc.xml");
    delegate.DidLoadAppcast("2.0");
    delegate.DidFindValidUpdate("2.1");
    delegate.DidNotFindUpdate("updater");
    delegate.UserDidSkipVersion("2.2");
    delegate.WillInstallUpdate("2.3");
    const std::string log = testing::internal::GetCapturedStderr();
    CSystemLogBridge::setMirrorToStderr(false);
    size_t at = 0;
    for (const char* line :
         {"Updater: Feed URL: https://cdn.example.test/ondriva/v2/macOS/appcast-webrtc.xml", "Updater: Latest version: 2.0",
          "Updater: Update found: 2.1", "Updater: Update not found: updater", "Updater: Skip this version: 2.2",
          "Updater: Will install update: 2.3"}) {
        at = log.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << " in order in:\n" << log;
    }
}

struct CheckCase {
    const char* what;
    const char* feed;  // null: no feed on the server
    const char* ownVersion;
    bool byUser;
    // Empty means the check must end without a version being read, which the test confirms by the
    // absence of a latest version line.
    std::vector<const char*> lines;  // after the feed address, in order
};

// The feed on a loopback HTTPS server whose authority is in the settings.
class CAppcastUpdaterTest : public ::testing::TestWithParam<CheckCase> {
protected:
    void SetUp() override
    {
        if (!CTlsTestServer::Available()) GTEST_SKIP() << CTlsTestServer::kMissing;
        ASSERT_TRUE(CTlsTestServer::MakeCa(pki_.path(), "ca") &&
                    CTlsTestServer::MakeCert(pki_.path(), "ca", "srv", "IP:127.0.0.1"))
            << "the openssl command could not make the test certificates";
        saved_ = CAgentSettings::Settings();
        CAgentSettings::Settings().caFile = pki_ / "ca.pem";
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp, when saved_ was never filled; copying it back
        // then would replace the settings with default-constructed ones.
        if (CTlsTestServer::Available()) CAgentSettings::Settings() = saved_;
    }

    agenttest::TempDir pki_;
    agenttest::TempDir www_;
    CAgentSettings saved_;
};

TEST_P(CAppcastUpdaterTest, ReportsTheFeedsLatestVersionAndNeverInstalls)
{
    const CheckCase& c = GetParam();
    if (c.feed != nullptr) {
        std::filesystem::create_directories(www_ / "ondriva/v2/macOS");
        agenttest::WriteFile(www_ / "ondriva/v2/macOS/appcast-webrtc.xml", c.feed);
    }
    CTlsTestServer tls;
    ASSERT_GT(tls.Start(www_.path(), pki_ / "srv"), 0) << "openssl s_server did not start";
    // The port is known once the server has started, and the feed address is built from this
    // setting, so it is set before the check.
    CAgentSettings::Settings().appcastHost = tls.HostPort();

    UpdaterDelegate delegate;
    CAppcastUpdater updater(delegate, c.ownVersion);
    CSystemLogBridge::setMirrorToStderr(true);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(c.byUser ? updater.CheckByUser() : updater.CheckInBackground());
    updater.Wait(false);
    const std::string log = testing::internal::GetCapturedStderr();
    CSystemLogBridge::setMirrorToStderr(false);

    size_t at = log.find("Updater: Feed URL: https://" + tls.HostPort() + "/ondriva/v2/macOS/appcast-webrtc.xml");
    ASSERT_NE(at, std::string::npos) << log;
    for (const char* line : c.lines) {
        at = log.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << " in order in:\n" << log;
    }
    if (c.lines.empty()) {
        EXPECT_EQ(log.find("Updater: Latest version"), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("Will install"), std::string::npos) << log;
}

// The sparkle prefix is not declared here, and the version must still be found.
const char* const kFeed = "<rss><channel><item><sparkle:version>2.4.0</sparkle:version></item></channel></rss>";

// Version 2.4.0 is newer than 2.3.9 because 4 > 3 in the second part, but older than 2.10 because
// 4 < 10; comparing as text would get the latter wrong. An equal version is not an update either.
INSTANTIATE_TEST_SUITE_P(
    Checks, CAppcastUpdaterTest,
    ::testing::Values(
        CheckCase{"newer_background", kFeed, "2.3.9", false,
                  {"Updater: Latest version: 2.4.0", "Updater: Update found: 2.4.0"}},
        CheckCase{"newer_by_user", kFeed, "1.0", true, {"Updater: Latest version: 2.4.0", "Updater: Update found: 2.4.0"}},
        CheckCase{"same_version", kFeed, "2.4.0", true,
                  {"Updater: Latest version: 2.4.0", "Updater: Update not found: CAppcastUpdater"}},
        CheckCase{"older_feed", kFeed, "2.10", false,
                  {"Updater: Latest version: 2.4.0", "Updater: Update not found: CAppcastUpdater"}},
        CheckCase{"no_feed", nullptr, "1.0", false, {}},
        CheckCase{"not_a_feed", "<html>maintenance</html>", "1.0", true, {}}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.what; });

}  // namespace
