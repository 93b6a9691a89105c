// The RTMP port choice against real listeners on the scanned range
// 9182..9281. These tests hold the range (CTest resource lock
// rtmp_port_range), so no other test of ours binds there meanwhile.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "AMOndrivaL.h"
#include "AMSysParam.h"
#include "CAgentParam.h"
#include "StreamHelperRig.h"

namespace {

using helpertest::FreePort;

// A listening socket on the wildcard address; fd -1 when the port is taken.
class Listener {
public:
    // Failure is not thrown or reported: a port that is already taken leaves an object that holds
    // nothing, which still suits a caller that only needs the port busy.
    explicit Listener(uint16_t port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        // The socket listens only if the bind succeeded; either failure closes it at once, and the
        // destructor then skips the -1.
        if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 1) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~Listener()
    {
        if (fd_ >= 0) close(fd_);
    }
    // A copy would close the same descriptor a second time.
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

private:
    int fd_ = -1;
};

class AMOndrivaPortTest : public ::testing::Test {
protected:
    // The port is set before the controller is built on pointers to param_ and sys_. A second call
    // destroys the earlier controller, so references to it end there.
    AMOndrivaL& Make(uint16_t rPort)
    {
        param_.r_port = rPort;
        controller_ = std::make_unique<AMOndrivaL>(&param_, &sys_, nullptr);
        return *controller_;
    }
    void HoldRange(uint16_t first, uint16_t last)
    {
        // Both ends are included. The counter is wider than a port, so it could pass 65535 and end
        // the loop.
        for (unsigned p = first; p <= last; ++p) held_.push_back(std::make_unique<Listener>(static_cast<uint16_t>(p)));
    }

    CAgentParam param_;
    AMSysParam sys_;
    std::vector<std::unique_ptr<Listener>> held_;
    // Declared last and therefore destroyed first, while the objects it points to still exist.
    std::unique_ptr<AMOndrivaL> controller_;
};

TEST_F(AMOndrivaPortTest, AvailablePortIsOneThatCanBeBound)
{
    AMOndrivaL& c = Make(9182);
    const uint16_t port = FreePort();
    EXPECT_TRUE(c.IsAvailablePort(port));
    Listener busy(port);
    EXPECT_FALSE(c.IsAvailablePort(port));
}

TEST_F(AMOndrivaPortTest, FreeCurrentPortOutsideRangeIsKeptWithoutScan)
{
    HoldRange(AMOndrivaL::kFirstRtmpPort, AMOndrivaL::kLastRtmpPort);
    // Chosen after the range is held, so a free port must lie outside it. A scan would find
    // nothing to offer.
    const uint16_t outside = FreePort();
    AMOndrivaL& c = Make(outside);
    EXPECT_EQ(c.GetRTMPPort(true), outside);
    EXPECT_EQ(c.GetRTMPPort(false), outside);
}

TEST_F(AMOndrivaPortTest, BusyCurrentPortGivesFirstFreeOfRange)
{
    const uint16_t current = FreePort();
    Listener busy(current);
    // Holds four ports, 9182 to 9185, so the earliest possible answer is 9186.
    HoldRange(AMOndrivaL::kFirstRtmpPort, AMOndrivaL::kFirstRtmpPort + 3);
    AMOndrivaL& c = Make(current);
    uint16_t expected = 0;
    // Other programs may hold ports of the range too, so the expected port is looked up with the
    // controller's own check instead of being fixed at 9186.
    for (unsigned p = AMOndrivaL::kFirstRtmpPort; p <= AMOndrivaL::kLastRtmpPort && expected == 0; ++p)
        if (c.IsAvailablePort(static_cast<uint16_t>(p))) expected = static_cast<uint16_t>(p);
    ASSERT_NE(expected, 0) << "no port of the range is free";
    EXPECT_GE(expected, AMOndrivaL::kFirstRtmpPort + 4);
    EXPECT_EQ(c.GetRTMPPort(true), expected);
    // The choice sticks: the unchecked form answers it, and it is not
    // scanned again while it stays free.
    EXPECT_EQ(c.GetRTMPPort(false), expected);
    EXPECT_EQ(c.GetRTMPPort(true), expected);
}

TEST_F(AMOndrivaPortTest, AllBusyGivesConfiguredPortEvenWhenBusy)
{
    HoldRange(AMOndrivaL::kFirstRtmpPort, AMOndrivaL::kLastRtmpPort);
    const uint16_t configured = FreePort();
    // With this port busy as well, getting it back can only be the fallback, not a successful
    // check.
    Listener busy(configured);
    AMOndrivaL& c = Make(configured);
    EXPECT_EQ(c.GetRTMPPort(true), configured);
    EXPECT_EQ(c.GetRTMPPort(false), configured);
}

TEST_F(AMOndrivaPortTest, UncheckedPortIsTheCurrentOneEvenWhenBusy)
{
    const uint16_t current = FreePort();
    Listener busy(current);
    AMOndrivaL& c = Make(current);
    // Passing false returns the current port without testing it, so the listener makes no
    // difference.
    EXPECT_EQ(c.GetRTMPPort(false), current);
}

}  // namespace
