// One request through the agent's local server ("crossdomain.xml" from its
// real handler table, with the host check and the limits) against a bare
// libmicrohttpd daemon that answers the same 74 bytes with the same type, in
// one run: loopback, one keep-alive connection, a raw socket client. And the
// latency of a status post (the real "agent/" handler) while 0 or 10 launches
// are held inside their handler, as a launch waits for its helper.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CMiniWebServer.h"
#include "CSALog.h"
#include "UrlHandlers.h"
#include "tools/RawConnect.h"

namespace {

int Connect(uint16_t port)
{
    const int fd = rawtest::ConnectTcp("127.0.0.1", port);
    const int on = 1;
    if (fd >= 0) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    return fd;
}

// Sends the request and reads one answer with a Content-Length body: the
// body's size, or -1.
long Exchange(int fd, const std::string& request, std::string& buffer)
{
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return -1;
    buffer.clear();
    size_t headEnd = std::string::npos;
    size_t want = 0;
    char chunk[4096];
    for (;;) {
        if (headEnd == std::string::npos && (headEnd = buffer.find("\r\n\r\n")) != std::string::npos) {
            const size_t at = buffer.find("Content-Length: ");
            if (at == std::string::npos || at > headEnd) return -1;
            want = headEnd + 4 + strtoul(buffer.c_str() + at + 16, nullptr, 10);
        }
        if (headEnd != std::string::npos && buffer.size() >= want) return static_cast<long>(want - headEnd - 4);
        const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0) return -1;
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

void Drive(benchmark::State& state, uint16_t port, const std::string& target = "/crossdomain.xml",
           long expected = kCrossDomainPolicyBytes)
{
    const int fd = Connect(port);
    if (fd < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    std::string buffer;
    for (auto _ : state) {
        const long got = Exchange(fd, request, buffer);
        if (expected >= 0 ? got != expected : got < 0) {
            state.SkipWithError("bad answer");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    close(fd);
}

void BM_LocalServerRequest(benchmark::State& state)
{
    g_saLog->setLevel(0);
    CMiniWebServer server;
    std::thread serving([&] { server.Serve(0, urlHandlerList); });
    const uint16_t port = server.BoundPort(10000);
    if (port == 0)
        state.SkipWithError("the local server did not start");
    else
        Drive(state, port);
    server.Stop();
    serving.join();
}
BENCHMARK(BM_LocalServerRequest)->UseRealTime();

MHD_Result BareAnswer(void*, MHD_Connection* connection, const char*, const char*, const char*, const char*,
                      size_t*, void** requestCls)
{
    // Answered once the whole request is in, as the local server does: an
    // answer queued at the first call closes the connection.
    static int seen;
    if (*requestCls == nullptr) {
        *requestCls = &seen;
        return MHD_YES;
    }
    MHD_Response* response = MHD_create_response_from_buffer(
        kCrossDomainPolicyBytes, const_cast<char*>(kCrossDomainPolicy), MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/xml");
    const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return queued;
}

// The limit: libmicrohttpd alone, same threading, same bytes.
void BM_BareLibraryRequest(benchmark::State& state)
{
    MHD_Daemon* daemon = MHD_start_daemon(MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_ITC,
                                          0, nullptr, nullptr,
                                          &BareAnswer, nullptr, MHD_OPTION_END);
    const MHD_DaemonInfo* info = daemon != nullptr ? MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT) : nullptr;
    if (info == nullptr || info->port == 0)
        state.SkipWithError("the bare daemon did not start");
    else
        Drive(state, info->port);
    if (daemon != nullptr) MHD_stop_daemon(daemon);
}
BENCHMARK(BM_BareLibraryRequest)->UseRealTime();

// Launches held inside their handler until the run ends.
struct HeldLaunches {
    std::mutex lock;
    std::condition_variable changed;
    int inside = 0;
    bool release = false;
};
HeldLaunches g_launches;

int uhHeldLaunch(UrlHandlerParam* param)
{
    std::unique_lock<std::mutex> hold(g_launches.lock);
    ++g_launches.inside;
    g_launches.changed.notify_all();
    g_launches.changed.wait(hold, [] { return g_launches.release; });
    --g_launches.inside;
    param->outputLength = 0;
    param->contentType = MINIWEB_TYPE_HTML;
    return MINIWEB_ANSWER;
}

const UrlHandler kLaunchTable[] = {
    {"agent/type=live", uhHeldLaunch, nullptr},
    {"agent/", uhAgent, nullptr},
    {nullptr, nullptr, nullptr},
};

// A status post of the helper's kind ("agent/status=1", the real handler and
// controller) while state.range(0) launches from other connections are held.
void BM_StatusDuringLaunches(benchmark::State& state)
{
    g_saLog->setLevel(0);
    const int launches = static_cast<int>(state.range(0));
    {
        std::lock_guard<std::mutex> hold(g_launches.lock);
        g_launches.release = false;
    }
    CMiniWebServer server;
    std::thread serving([&] { server.Serve(0, kLaunchTable); });
    const uint16_t port = server.BoundPort(10000);
    std::vector<int> held;
    if (port == 0) {
        state.SkipWithError("the local server did not start");
    } else {
        const std::string launch =
            "GET /agent/type=live&protocol=rtmp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
        for (int i = 0; i < launches; ++i) {
            const int fd = Connect(port);
            if (fd >= 0 && send(fd, launch.data(), launch.size(), MSG_NOSIGNAL) > 0) held.push_back(fd);
        }
        std::unique_lock<std::mutex> hold(g_launches.lock);
        const bool allInside = g_launches.changed.wait_for(hold, std::chrono::seconds(30),
                                                           [&] { return g_launches.inside == launches; });
        hold.unlock();
        if (!allInside)
            state.SkipWithError("the launches did not all reach their handler");
        else
            Drive(state, port, "/agent/status=1", -1);
    }
    {
        std::lock_guard<std::mutex> hold(g_launches.lock);
        g_launches.release = true;
    }
    g_launches.changed.notify_all();
    for (int fd : held) close(fd);
    server.Stop();
    serving.join();
}
BENCHMARK(BM_StatusDuringLaunches)->Arg(0)->Arg(10)->UseRealTime();

}  // namespace
