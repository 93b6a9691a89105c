// Proxy replies: the parsers on raw bytes, and the whole handshakes reading
// the bytes from a socket pair (the proxy's side closes after them, so no
// wait ever runs into its time-out). The first byte picks the target.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "CMoxLog.h"
#include "CMoxProxy.h"
#include "CMoxProxyReply.h"

namespace {

void Handshake(int mode, const uint8_t* data, size_t size) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
    // The reply bytes are queued before the handshake starts; the requests it
    // sends stay unread in the pair's buffer.
    size_t off = 0;
    while (off < size) {
        ssize_t n = send(sv[1], data + off, size - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
    shutdown(sv[1], SHUT_WR);
    switch (mode) {
        case 0: CMoxProxy::ConnectHTTPProxy(sv[0], 1000, L"127.0.0.1", 443, L"user", L"pass"); break;
        case 1: CMoxProxy::ConnectSOCKS4(sv[0], 1000, L"127.0.0.1", 443, L"user"); break;
        case 2: CMoxProxy::ConnectSOCKS5(sv[0], 1000, L"127.0.0.1", 443, nullptr, nullptr); break;
        default: CMoxProxy::ConnectSOCKS5(sv[0], 1000, L"::1", 443, L"user", L"pass"); break;
    }
    close(sv[0]);
    close(sv[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 16384) return 0;
    g_pLog->setLevel(MOX_LOG_NONE);
    const uint8_t sel = data[0];
    const uint8_t* p = data + 1;
    const size_t n = size - 1;
    switch (sel % 8) {
        case 0: {
            size_t end = CMoxProxyReply::FindHeaderEnd(p, n);
            int status = 0;
            CMoxProxyReply::JudgeHTTPHeader(reinterpret_cast<const char*>(p), end ? end - 4 : n, &status);
            break;
        }
        case 1:
            CMoxProxyReply::JudgeSOCKS4Reply(p, n);
            break;
        case 2:
            CMoxProxyReply::JudgeSOCKS5Method(p, n, 0x02);
            CMoxProxyReply::JudgeSOCKS5Auth(p, n);
            break;
        case 3:
            CMoxProxyReply::SOCKS5ReplyLength(p, n);
            CMoxProxyReply::JudgeSOCKS5Connect(p, n);
            break;
        default:
            Handshake(sel % 8 - 4, p, n);
            break;
    }
    return 0;
}
