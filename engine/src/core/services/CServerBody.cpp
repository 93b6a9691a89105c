/*
 * Checks an announced length, allocates a buffer for it and fills that from the socket, logging a
 * failure under the caller's names.
 */
#include "core/services/CServerBody.h"

#include <new>

#include "core/wire/MsgLog.h"

MoxResult CServerBody::Receive(CMoxSocket& sock, uint32_t len, uint32_t cap, const Where& where,
                               std::unique_ptr<unsigned char[]>* out, MoxSockAbortCB abort, void* abortParam)
{
    MoxResult rc = mox::kOk;
    if (len > cap) {
        rc = mox::kErrHeaderRefused;  // never allocated
    } else {
        // A zero length still gets one byte, so success leaves a non-null buffer.
        out->reset(new (std::nothrow) unsigned char[len == 0 ? 1 : len]);
        if (!*out) rc = mox::kErrMemory;
    }
    if (rc != mox::kOk) {
        MSG_LOGA(MOX_LOG_EOPR, where.file, where.func, "error[0x%08X]:memory allocation(len=%u)", rc, len);
        return rc;
    }
    // An empty body does not touch the socket. The length is passed as an int, so cap must not
    // exceed INT_MAX.
    if (len > 0 && (rc = sock.RecvDataWithCB(out->get(), static_cast<int>(len), 0, abortParam, abort)) != mox::kOk)
        MSG_LOGA(MOX_LOG_EOPR, where.file, where.func, "error[0x%08X]:receive data(%s:%d),len=%u", rc, where.host,
                 where.port, len);
    return rc;
}
