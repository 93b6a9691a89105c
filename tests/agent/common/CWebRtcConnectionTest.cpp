// The WebRTC link's connection reader over a socket pair whose other end the
// test writes by hand: frames split across writes or sent together arrive
// whole and in order, answers go back on the same socket, and the end of the
// stream or a frame past the bounds ends the reader with the end handler run
// once.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CWebRtcConnection.h"

namespace {

std::string Encoded(uint8_t op, uint32_t id, std::vector<std::string> fields)
{
    CWebRtcFrame f;
    f.operation = op;
    f.requestId = id;
    f.fields = std::move(fields);
    std::string out;
    EXPECT_TRUE(f.Encode(out));
    return out;
}

struct Record {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> frames;  // "op:id:first field"
    int ends = 0;

    bool WaitEnd()
    {
        std::unique_lock<std::mutex> g(mu);
        return cv.wait_for(g, std::chrono::seconds(30), [&] { return ends > 0; });
    }
};

class WebRtcConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
        connection = CWebRtcConnection::Adopt(
            fds[0],
            [this](CWebRtcConnection& c, const CWebRtcFrame& f) {
                {
                    std::lock_guard<std::mutex> g(rec.mu);
                    rec.frames.push_back(std::to_string(f.operation) + ":" + std::to_string(f.requestId) + ":" +
                                         (f.fields.empty() ? "" : f.fields[0]));
                }
                CWebRtcFrame answer;
                answer.operation = CWebRtcFrame::kReply;
                answer.requestId = f.requestId;
                (void)c.Send(answer);
            },
            [this] {
                std::lock_guard<std::mutex> g(rec.mu);
                ++rec.ends;
                rec.cv.notify_all();
            });
        ASSERT_NE(nullptr, connection);
    }
    void TearDown() override
    {
        connection.reset();
        ::close(fds[1]);
    }
    void Write(const std::string& bytes)
    {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::send(fds[1], bytes.data(), bytes.size(), MSG_NOSIGNAL));
    }
    // Reads what the connection sent until it closes its end.
    std::string Answers()
    {
        std::string all;
        char buf[4096];
        for (ssize_t n; (n = ::recv(fds[1], buf, sizeof buf, 0)) > 0;) all.append(buf, static_cast<size_t>(n));
        return all;
    }

    int fds[2] = {-1, -1};
    Record rec;
    std::shared_ptr<CWebRtcConnection> connection;
};

TEST_F(WebRtcConnectionTest, FramesSplitOrTogetherArriveWholeAndInOrder)
{
    const std::string a = Encoded(CWebRtcFrame::kGetRequest, 7, {});
    const std::string b = Encoded(CWebRtcFrame::kSetStatusString, 8, {"linked"});
    const std::string c = Encoded(CWebRtcFrame::kGetLogLevel, 9, {});
    for (char ch : a) Write(std::string(1, ch));  // one byte per write
    Write(b + c);                                  // two frames in one write
    ::shutdown(fds[1], SHUT_WR);
    ASSERT_TRUE(rec.WaitEnd());
    EXPECT_TRUE(connection->Ended());
    EXPECT_EQ((std::vector<std::string>{"18:7:", "21:8:linked", "17:9:"}), rec.frames);
    connection.reset();  // closes its end
    EXPECT_EQ(Encoded(CWebRtcFrame::kReply, 7, {}) + Encoded(CWebRtcFrame::kReply, 8, {}) +
                  Encoded(CWebRtcFrame::kReply, 9, {}),
              Answers());
    EXPECT_EQ(1, rec.ends);
}

TEST_F(WebRtcConnectionTest, FramePastTheBoundsEndsTheReader)
{
    const std::string good = Encoded(CWebRtcFrame::kShowStatusIcon, 0, {});
    // A body length one past the largest frame: refused, not waited for.
    const uint32_t len = static_cast<uint32_t>(CWebRtcFrame::kMaxBodyBytes + 1);
    const std::string bad = {static_cast<char>(len >> 24), static_cast<char>(len >> 16), static_cast<char>(len >> 8),
                             static_cast<char>(len)};
    Write(good + bad);
    ASSERT_TRUE(rec.WaitEnd());  // the socket stays open: the bad frame alone ended the reader
    EXPECT_EQ((std::vector<std::string>{"19:0:"}), rec.frames);
    EXPECT_EQ(1, rec.ends);
}

}  // namespace
