#include <cstring>
#include <string>

#include "CBundleVersion.h"
#include "UrlHandlers.h"

namespace {

// No script and no style of its own: the server's policy allows neither, and
// the page needs none to read well.
std::string HomePage()
{
    return std::string(
               "<!DOCTYPE html>\n<html lang='en'><head><meta charset='utf-8'>"
               "<meta name='viewport' content='width=device-width'>"
               "<title>Ondriva agent</title></head>\n<body>\n<h1>Ondriva agent</h1>\n"
               "<p>The Ondriva agent runs on this computer. Pages of the live service talk to it at this "
               "address to start the streaming helper and to learn where to connect to it; "
               "there is nothing to do here.</p>\n<p>Version ") +
           ProjectVersion() + " (build " + ProjectBuildNumber() +
           ")</p>\n<p><a href='/agent/monitor=0'>Peer-to-peer monitor</a>: "
           "what the streaming helper reports about its peers.</p>\n</body></html>\n";
}

}  // namespace

int uhHome(UrlHandlerParam* param)
{
    // The row's prefix is empty: only the root itself (a query allowed) is ours.
    if (param->request == nullptr || (param->request[0] != '\0' && param->request[0] != '?')) return 0;
    const std::string page = HomePage();
    if (param->output == nullptr || param->outputCapacity <= page.size()) return 0;
    memcpy(param->output, page.c_str(), page.size() + 1);
    param->outputLength = static_cast<uint32_t>(page.size());
    param->contentType = MINIWEB_TYPE_HTML;
    return MINIWEB_ANSWER;
}
