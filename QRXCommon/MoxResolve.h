// Name lookup for TCP through getaddrinfo (thread-safe), as every connect,
// listener and proxy handshake of the runtime does it.
#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace mox {

// getaddrinfo() of node/service for TCP. family AF_UNSPEC gives IPv4 and
// IPv6 addresses; flags are the ai_flags hints. Returns getaddrinfo's code;
// *err receives the errno the lookup left (0 when it set none). On failure
// *res is null.
inline int ResolveTcp(const char* node, const char* service, int family, int flags, addrinfo** res, int* err)
{
    addrinfo hints{};
    hints.ai_flags = flags;
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    *res = nullptr;
    errno = 0;
    int gai = getaddrinfo(node, service, &hints, res);
    *err = errno;
    if (gai != 0 && *res != nullptr) {
        freeaddrinfo(*res);
        *res = nullptr;
    }
    return gai;
}

}  // namespace mox
