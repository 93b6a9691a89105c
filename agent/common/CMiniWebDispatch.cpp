/*
 * Maps a request target to a handler and the handler's result to an HTTP status. Both output
 * fields are cleared first, so a handler that sets neither gives an empty answer.
 */
#include "CMiniWebDispatch.h"

#include <cstring>

CMiniWebDispatch::Result CMiniWebDispatch::Run(const UrlHandler* table, const char* target, UrlHandlerParam& param)
{
    const Result notFound{404, 0, 0};
    param.outputLength = 0;
    param.contentType = 0;
    if (target == nullptr || target[0] != '/') return notFound;
    const char* path = target + 1;
    const UrlHandler* row = Find(table, path);
    if (row == nullptr) return notFound;
    // For the target "/api/x" and the prefix "api/", the handler sees "x".
    param.request = path + strlen(row->prefix);
    const int result = row->handler(&param);
    if (result == MINIWEB_FORBIDDEN) return Result{403, 0, 0};
    if (result != MINIWEB_ANSWER) return notFound;
    // Stops a length that would have the caller read past the output buffer.
    if (param.outputLength > param.outputCapacity) return Result{500, 0, 0};
    return Result{200, param.contentType, param.outputLength};
}

const UrlHandler* CMiniWebDispatch::Find(const UrlHandler* table, const char* path)
{
    if (table == nullptr) return nullptr;
    // The first match wins, so a longer prefix must stand before a shorter one that begins it. A
    // null prefix ends the table.
    for (const UrlHandler* row = table; row->prefix != nullptr; ++row) {
        if (row->handler != nullptr && strncmp(path, row->prefix, strlen(row->prefix)) == 0) return row;
    }
    return nullptr;
}
