/*
 * Tests a request's head in a fixed order and answers with the first refusal, so a wrong host gets
 * 403 whatever else is wrong.
 */
#include "CMiniWebGate.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "MiniWeb.h"

int CMiniWebGate::Check(const Request& request, uint16_t port)
{
    if (request.hostCount != 1 || !IsLocalHost(request.host, port)) return 403;
    const char* m = request.method != nullptr ? request.method : "";
    if (strcmp(m, "GET") != 0 && strcmp(m, "POST") != 0) return 405;
    // Repeated Content-Length headers with equal values pass, but even one beside a
    // Transfer-Encoding is refused.
    if (request.lengthsDiffer || (request.lengthCount > 0 && request.hasTransferEncoding)) return 400;
    if (request.targetBytes > kMiniWebMaxTargetBytes) return 414;
    if (request.headerBytes > kMiniWebMaxHeaderBytes) return 431;
    if (request.hasLength && request.length > kMiniWebMaxBodyBytes) return 413;
    return 0;
}

bool CMiniWebGate::IsLocalHost(const char* host, uint16_t port)
{
    if (host == nullptr) return false;
    char name[32];
    for (const char* local : {"127.0.0.1", "localhost"}) {
        snprintf(name, sizeof(name), "%s:%u", local, static_cast<unsigned>(port));
        if (strcmp(host, name) == 0) return true;
    }
    return false;
}
