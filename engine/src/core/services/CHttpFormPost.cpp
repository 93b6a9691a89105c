/*
 * Checks the arguments, sends one form through a client made for this call, and folds the failures
 * into one return code, leaving the detail in the log.
 */
#include "CHttpFormPost.h"

#include "CMoxHTTPClient.h"
#include "CMoxLog.h"
#include "core/wire/MsgLog.h"

uint32_t CHttpFormPost::Send(const char* host, const char* path, const unsigned char* data, int length,
                             const char* logFile, const char* func)
{
    // A negative length would reach the client as a body size it cannot send.
    if (host == nullptr || path == nullptr || data == nullptr || length < 0) {
        MSG_LOGA(MOX_LOG_EOPR, logFile, func, "error:invalid param");
        return kFailed;
    }
    // Name and value alternate, and the null ends the list.
    const char* headers[] = {"Content-type", "application/x-www-form-urlencoded", nullptr};
    CMoxHTTPClient client;
    client.SetTimeout(kTimeoutSeconds);
    const int rc = client.POST(host, path, headers, data, length);
    // The client's own code goes to the log; the caller sees just kFailed.
    if (rc != 0) {
        MSG_LOGA(MOX_LOG_EOPR, logFile, func, "error[%d]:send post on http", rc);
        return kFailed;
    }
    if (!client.m_strBody.empty()) MSG_LOGA(MOX_LOG_INFO, logFile, func, "resp=%s", client.m_strBody.c_str());
    return 0;
}
