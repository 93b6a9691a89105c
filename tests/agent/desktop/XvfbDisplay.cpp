/*
 * Registers a global gtest environment whose SetUp runs before the first test and fills g_root,
 * the process environment and g_noDisplay. Later Child processes inherit those variables because
 * Child copies environ when it spawns. The two accessors only read this state, so their answers
 * count from a test's own SetUp onwards.
 */
#include "XvfbDisplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "agent/headless/HeadlessAgent.h"
#include "agent/src/StreamHelperRig.h"

namespace desktoptest {
namespace {

namespace fs = std::filesystem;

std::string g_root;
// Holds a reason until SetUp reaches its last step, so an early return, such as for a failed
// MakeRoot, still makes tests skip.
const char* g_noDisplay = "the display was not set up";

// The display number Xvfb wrote on its output (-displayfd); -1 before.
int DisplayNumber(const std::string& out)
{
    size_t at = 0;
    while (at < out.size()) {
        const size_t end = out.find('\n', at);
        // An unterminated line may be half written: "1" could still become "12".
        if (end == std::string::npos) break;
        const std::string line = out.substr(at, end - at);
        // Xvfb's error output shares this file, so other lines are skipped; at most five digits
        // also keeps stoi in range.
        if (!line.empty() && line.size() < 6 && std::all_of(line.begin(), line.end(), ::isdigit)) return std::stoi(line);
        at = end + 1;
    }
    return -1;
}

class XvfbEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_root = headlesstest::MakeRoot("/tmp/ondriva-desktop-");
        if (g_root.empty()) return;
        std::ofstream(g_root + "/settings") << "param_timeout_s=2\n" << headlesstest::OfflineSettings();
        for (const auto& [k, v] : headlesstest::RootEnv(g_root)) setenv(k.c_str(), v.c_str(), 1);
        setenv("GDK_BACKEND", "x11", 1);
        setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus of GTK's own
        unsetenv("WAYLAND_DISPLAY");
        if (access("/usr/bin/Xvfb", X_OK) != 0) {
            g_noDisplay = "Xvfb is not installed (scripts/install-deps installs it)";
            return;
        }
        xvfb_ = std::make_unique<headlesstest::Child>(
            std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"},
            std::map<std::string, std::string>{}, g_root + "/xvfb.out");
        int number = -1;
        // Also stops when Xvfb exits, so a failed start does not use up the 15 seconds.
        helpertest::WaitFor([&] { return (number = DisplayNumber(xvfb_->Output())) >= 0 || !xvfb_->Running(); }, 15000);
        if (number < 0) {
            g_noDisplay = "Xvfb did not start (see xvfb.out)";
            return;
        }
        setenv("DISPLAY", (":" + std::to_string(number)).c_str(), 1);
        g_noDisplay = nullptr;
    }
    void TearDown() override
    {
        if (xvfb_) {
            xvfb_->Signal(SIGTERM);
            xvfb_->Wait(5000);
            // Child's destructor sends SIGKILL if Xvfb outlived the 5 second wait.
            xvfb_.reset();
        }
        std::error_code ec;
        if (!g_root.empty()) fs::remove_all(g_root, ec);
    }

private:
    std::unique_ptr<headlesstest::Child> xvfb_;
};

::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

}  // namespace

const char* NoDisplay()
{
    return g_noDisplay;
}

const std::string& Root()
{
    return g_root;
}

}  // namespace desktoptest
