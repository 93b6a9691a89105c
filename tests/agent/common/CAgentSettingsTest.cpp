/*
 * Checks how settings are read from lines, from a file and from the file named in the environment,
 * and which values are refused. Some tests write a temporary file and load it, others pass single
 * lines to ApplyLine and look at the fields afterwards. Running through both is the rule that a
 * refused line leaves the earlier value standing. The defaults are tested too: a fresh object
 * allows no origins and names only hosts that cannot resolve.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "CAgentSettings.h"

namespace {

// Returns the path of a new file holding text. The file stays until the caller unlinks it.
std::string WriteTemp(const std::string& text)
{
    char path[] = "/tmp/ondriva-settings-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    return path;
}

TEST(CAgentSettingsTest, FileOverridesDefaultsAndRefusesBadLines)
{
    // The last three lines are the ones to be refused: an unknown key, a key of one byte instead
    // of sixteen, and a negative timeout. Two of them repeat keys set properly above, so the
    // checks below also show that a refused line does not overwrite a good value.
    const std::string path = WriteTemp(
        "# test hosts\n"
        "host.production = 127.0.0.1:1\n"
        "host.dev=127.0.0.1:2\n"
        "xor_key=000102030405060708090a0b0c0d0e0f\n"
        "semaphore_key=0x1234\n"
        "param_timeout_s=1\n"
        "max_inflate_bytes=1000\n"
        "streamer_suffix=/x/../y\n"
        "\n"
        "unknown=1\n"
        "xor_key=00\n"
        "param_timeout_s=-1\n");
    CAgentSettings s;
    const CAgentSettings defaults;
    // The result is -1 although most lines were good; those lines still take effect, so -1 does
    // not mean that nothing was loaded.
    EXPECT_EQ(s.LoadFile(path.c_str()), -1) << "three refused lines";
    EXPECT_EQ(s.hostProduction, "127.0.0.1:1");
    EXPECT_EQ(s.hostDev, "127.0.0.1:2");
    // The file does not mention the sandbox host, so it must equal that of an object that loaded
    // nothing.
    EXPECT_EQ(s.hostSandbox, defaults.hostSandbox);
    // The hex text counts from 00 to 0f, so byte i must equal i; a swapped or shifted byte would
    // show.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(s.xorKey[i], i);
    EXPECT_EQ(s.semaphoreKey, 0x1234u);
    EXPECT_EQ(s.paramTimeoutSec, 1);
    EXPECT_EQ(s.maxInflateBytes, 1000u);
    EXPECT_EQ(s.streamerSuffix, "/x/../y");
    unlink(path.c_str());
}

TEST(CAgentSettingsTest, HelperSettingsTakeOnlyUsableValues)
{
    CAgentSettings s;
    EXPECT_EQ(s.semaphoreKey, 39279182u);
    EXPECT_EQ(s.aliveWord.size(), 3u);
    EXPECT_TRUE(s.httpHelperPath.empty());
    EXPECT_TRUE(s.ApplyLine("http_helper_path=/opt/h/bin/helper"));
    EXPECT_EQ(s.httpHelperPath, "/opt/h/bin/helper");
    EXPECT_TRUE(s.ApplyLine("alive_word=Abc"));
    EXPECT_EQ(s.aliveWord, "Abc");
    // The semaphore key is a decimal name of a System V key: 1 to INT_MAX.
    EXPECT_TRUE(s.ApplyLine("semaphore_key=2147483647"));
    EXPECT_EQ(s.semaphoreKey, 2147483647u);
    // The alive word must be three letters, so two, four, a digit among them and an empty value
    // are refused. The key values sit just outside the range: 0 below 1, and 2147483648 one above
    // INT_MAX.
    for (const char* bad : {"alive_word=ab", "alive_word=abcd", "alive_word=a1c", "alive_word=", "semaphore_key=0",
                            "semaphore_key=2147483648"})
        EXPECT_FALSE(s.ApplyLine(bad)) << bad;
    EXPECT_EQ(s.aliveWord, "Abc");
    EXPECT_EQ(s.semaphoreKey, 2147483647u);
}

// The origins whose pages may read the control server's answers: none by
// default; each exactly "scheme://host[:port]" of http or https.
TEST(CAgentSettingsTest, AllowedOriginsTakeOnlyExactOrigins)
{
    CAgentSettings s;
    EXPECT_TRUE(s.allowedOrigins.empty());
    // A comma followed by a blank separates two origins, and the blank does not become part of the
    // second.
    EXPECT_TRUE(s.ApplyLine("allowed_origins=https://live.example, http://127.0.0.2:8080"));
    EXPECT_EQ(s.allowedOrigins, (std::vector<std::string>{"https://live.example", "http://127.0.0.2:8080"}));
    // The last text starts with a good origin, but the wildcard behind it refuses the whole line,
    // so no part of a bad list is taken.
    for (const char* bad : {"allowed_origins=*", "allowed_origins=null", "allowed_origins=https://live.example/",
                            "allowed_origins=https://live.example/page", "allowed_origins=ftp://live.example",
                            "allowed_origins=live.example", "allowed_origins=https://live.example:",
                            "allowed_origins=https://a.example https://*.example"})
        EXPECT_FALSE(s.ApplyLine(bad)) << bad;
    EXPECT_EQ(s.allowedOrigins.size(), 2u) << "a refused line keeps the list";
    // An empty value is accepted here and clears the list, unlike alive_word, where it is refused.
    EXPECT_TRUE(s.ApplyLine("allowed_origins="));
    EXPECT_TRUE(s.allowedOrigins.empty());
}

// An agent nobody configured reaches no one: every host it would reach by
// itself (parameter and version documents, web log, notice page, appcast,
// downloads, the monitor page's style sheet) is a name under the reserved
// ".invalid" domain, which never resolves.
TEST(CAgentSettingsTest, UnconfiguredHostsAreUnderInvalid)
{
    const CAgentSettings s;
    // Drops the scheme first; otherwise the cut at ':' or '/' below would stop at "https" and
    // leave no host to check.
    const std::string styleHost = s.styleSheetUrl.substr(s.styleSheetUrl.find("://") + 3);
    const std::vector<std::pair<const char*, std::string>> hosts = {
        {"host.production", s.hostProduction}, {"host.cbt", s.hostCbt},
        {"host.sandbox", s.hostSandbox},       {"host.dev", s.hostDev},
        {"weblog_host", s.webLogHost},         {"weblog_click_host", s.webLogClickHost},
        {"weblog_stats_host", s.webLogStatsHost}, {"notice_host", s.noticeHost},
        {"appcast_host", s.appcastHost},       {"download_host", s.downloadHost},
        {"style_sheet_url", styleHost},
    };
    const std::string tld = ".invalid";
    for (const auto& [key, value] : hosts) {
        // Cuts off a port or path, so "a.invalid:80" and "a.invalid/x.css" both become
        // "a.invalid".
        const std::string name = value.substr(0, value.find_first_of(":/"));
        // The name must be longer than the suffix, so a bare ".invalid" fails. Testing the length
        // first also keeps the subtraction from wrapping round.
        EXPECT_TRUE(name.size() > tld.size() && name.compare(name.size() - tld.size(), tld.size(), tld) == 0)
            << key << "=" << value;
    }
}

TEST(CAgentSettingsTest, MissingOrOversizedFileIsRefused)
{
    CAgentSettings s;
    EXPECT_EQ(s.LoadFile("/nonexistent/ondriva.conf"), -1);
    EXPECT_EQ(s.LoadFile(nullptr), -1);
    // One byte over the limit. The text is a single comment line, so its size is the only reason
    // to refuse it.
    const std::string path = WriteTemp(std::string(CAgentSettings::kMaxFileBytes + 1, '#'));
    EXPECT_EQ(s.LoadFile(path.c_str()), -1);
    unlink(path.c_str());
}

TEST(CAgentSettingsTest, ProcessSettingsReadTheNamedFile)
{
    const std::string path = WriteTemp("weblog_host=127.0.0.1:9\n");
    // The variable must be set before Settings() is called, so that the settings are read from
    // this file.
    setenv(CAgentSettings::kFileVariable, path.c_str(), 1);
    EXPECT_EQ(CAgentSettings::Settings().webLogHost, "127.0.0.1:9");
    unlink(path.c_str());
}

}  // namespace
