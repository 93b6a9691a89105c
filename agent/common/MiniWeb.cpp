/*
 * Puts plain functions in front of one server object shared by the whole process, after reading
 * the port from the argument vector.
 */
#include "MiniWeb.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "CMiniWebServer.h"

namespace {

CMiniWebServer& Server()
{
    // Built on the first call from any thread, so a stop before the start reaches the same server.
    static CMiniWebServer server;
    return server;
}

// The value of "-p" as a port, or -1.
long PortOf(int argc, char** argv)
{
    if (argv == nullptr) return -1;
    for (int i = 0; i + 1 < argc; ++i) {
        if (argv[i] == nullptr || strcmp(argv[i], "-p") != 0 || argv[i + 1] == nullptr) continue;
        const char* text = argv[i + 1];
        // strtoul would accept leading spaces and signs, so the first character must be a digit.
        if (*text < '0' || *text > '9') return -1;
        char* end = nullptr;
        errno = 0;
        const unsigned long port = strtoul(text, &end, 10);
        // "0" and "65535" pass; "80x" and "65536" give -1.
        return (errno != 0 || *end != '\0' || port > 65535) ? -1 : static_cast<long>(port);
    }
    return -1;
}

}  // namespace

int miniweb_Start(int argc, char** argv, int, wchar_t*, int, const UrlHandler* table)
{
    const long port = PortOf(argc, argv);
    if (port < 0 || table == nullptr) return -1;
    return Server().Serve(static_cast<uint16_t>(port), table);
}

int miniweb_Stop()
{
    Server().Stop();
    return 0;
}

void miniweb_Rearm()
{
    Server().Rearm();
}

uint16_t miniweb_BoundPort(unsigned waitMs)
{
    return Server().BoundPort(waitMs);
}
