// One request through the agent's local server ("crossdomain.xml" from its
// real handler table, with the host check and the limits) against a bare
// libmicrohttpd daemon that answers the same 74 bytes with the same type, in
// one run: loopback, one keep-alive connection, a raw socket client.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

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

void Drive(benchmark::State& state, uint16_t port)
{
    const int fd = Connect(port);
    if (fd < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    const std::string request =
        "GET /crossdomain.xml HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    std::string buffer;
    for (auto _ : state) {
        if (Exchange(fd, request, buffer) != kCrossDomainPolicyBytes) {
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
    MHD_Daemon* daemon = MHD_start_daemon(MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_ITC, 0, nullptr, nullptr,
                                          &BareAnswer, nullptr, MHD_OPTION_END);
    const MHD_DaemonInfo* info = daemon != nullptr ? MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT) : nullptr;
    if (info == nullptr || info->port == 0)
        state.SkipWithError("the bare daemon did not start");
    else
        Drive(state, info->port);
    if (daemon != nullptr) MHD_stop_daemon(daemon);
}
BENCHMARK(BM_BareLibraryRequest)->UseRealTime();

}  // namespace
