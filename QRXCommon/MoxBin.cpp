#include "MoxBin.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "CMoxCritSec.h"
#include "CMoxLog.h"

namespace {

// Created by BINInit and destroyed by BINUninit. No buffer function takes it:
// a _BIN is used by one thread at a time, or under its holder's lock.
std::atomic<CMoxCritSec*> g_binLock{nullptr};

const char* nullOrOk(const void* p) { return p ? "OK" : "null"; }

// Fills an empty target with a new block of size checked bytes (none for 0):
// a copy of bytes, or, when bytes is null, the low byte of fill repeated.
int fillBlock(_BIN* target, const void* bytes, uint32_t size, uint32_t fill)
{
    if (size == 0) {
        target->data = nullptr;
        target->size = 0;
        return 0;
    }
    unsigned char* block = static_cast<unsigned char*>(std::malloc(size));
    if (!block) {
        target->data = nullptr;
        MOX_LOGA(MOX_LOG_EOPR, "error:memory allocation(%d)", static_cast<int>(size));
        return -1;
    }
    if (bytes)
        std::memcpy(block, bytes, size);
    else
        std::memset(block, static_cast<int>(fill & 0xFFu), size);
    target->data = block;
    target->size = size;
    return 0;
}

}  // namespace

MOX_C_API int BINInit(void)
{
    if (g_binLock.load(std::memory_order_acquire))
        return 0;
    CMoxCritSec* lock = new CMoxCritSec();
    CMoxCritSec* expected = nullptr;
    if (!g_binLock.compare_exchange_strong(expected, lock, std::memory_order_acq_rel))
        delete lock;  // another caller got there first
    return 0;
}

MOX_C_API int BINUninit(void)
{
    delete g_binLock.exchange(nullptr, std::memory_order_acq_rel);
    return 0;
}

MOX_C_API int BINAlloc(_BIN* target, uint32_t size, uint32_t fill)
{
    if (!target) {
        MOX_LOGA(MOX_LOG_EOPR, "error:invalid argument(%s)", "null");
        return -1;
    }
    if (size >= MOX_BIN_SIZE_LIMIT) {
        MOX_LOGA(MOX_LOG_EOPR, "error:invalid argument(%d)", static_cast<int>(size));
        return -1;
    }
    return fillBlock(target, nullptr, size, fill);
}

MOX_C_API int BINSet(_BIN* target, const void* bytes, uint32_t size)
{
    if (!target) {
        MOX_LOGA(MOX_LOG_EOPR, "error:invalid argument(%s)", "null");
        return -1;
    }
    if (size >= MOX_BIN_SIZE_LIMIT || (!bytes && size != 0)) {
        MOX_LOGA(MOX_LOG_EOPR, "error:invalid argument(%d,%s)", static_cast<int>(size), nullOrOk(bytes));
        return -1;
    }
    return fillBlock(target, bytes, size, 0);
}

MOX_C_API int BINCopy(_BIN* target, const _BIN* source)
{
    if (!target || !source) {
        MOX_LOGA(MOX_LOG_EOPR, "error:invalid argument(%s,%s)", nullOrOk(target), nullOrOk(source));
        return -1;
    }
    const uint32_t size = source->size;
    const unsigned char* bytes = source->data;
    if (size >= MOX_BIN_SIZE_LIMIT) {
        MOX_LOGA(MOX_LOG_EOPR, "error:invalid size(%d)", static_cast<int>(size));
        return -1;
    }
    // A source that claims bytes but has no block would be read through null.
    if (!bytes && size != 0) {
        MOX_LOGA(MOX_LOG_EOPR, "error:invalid argument(%d,%s)", static_cast<int>(size), "null");
        return -1;
    }
    return fillBlock(target, bytes, size, 0);
}

MOX_C_API int BINAppend(_BIN* target, const void* bytes, uint32_t size)
{
    if (!target) {
        MOX_LOGA(MOX_LOG_EOPR, "error:invalid argument(%s)", "null");
        return -1;
    }
    const uint32_t oldSize = target->size;
    unsigned char* oldData = target->data;
    // The total is computed in 64 bits so that a large append cannot wrap the
    // 32-bit size field into a small allocation.
    const uint64_t total = static_cast<uint64_t>(oldSize) + size;
    if (size >= MOX_BIN_SIZE_LIMIT || total >= MOX_BIN_SIZE_LIMIT || (!bytes && size != 0)) {
        MOX_LOGA(MOX_LOG_EOPR, "error:invalid argument(%d,%s)", static_cast<int>(size), nullOrOk(bytes));
        return -1;
    }
    if (size == 0)
        return 0;
    // A buffer that claims bytes but has no block cannot be grown behind them.
    if (!oldData && oldSize != 0) {
        MOX_LOGA(MOX_LOG_EOPR, "error:invalid size(%d)", static_cast<int>(oldSize));
        return -1;
    }

    if (!oldData) {
        unsigned char* block = static_cast<unsigned char*>(std::malloc(size));
        if (!block) {
            MOX_LOGA(MOX_LOG_EOPR, "error:memory allocation(%d)", static_cast<int>(size));
            return -1;
        }
        std::memcpy(block, bytes, size);
        target->data = block;
        target->size = size;
        return 0;
    }

    // Appending a part of the buffer to itself: realloc may move the block, so
    // remember where the source lies inside it.
    const uintptr_t src = reinterpret_cast<uintptr_t>(bytes);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(oldData);
    const bool fromSelf = src >= begin && src < begin + oldSize;
    const size_t selfOffset = fromSelf ? static_cast<size_t>(src - begin) : 0;

    unsigned char* block = static_cast<unsigned char*>(std::realloc(oldData, static_cast<size_t>(total)));
    if (!block) {
        MOX_LOGA(MOX_LOG_EOPR, "error:memory reallocation(%d)", static_cast<int>(size));
        return -1;
    }
    const void* from = fromSelf ? static_cast<const void*>(block + selfOffset) : bytes;
    std::memmove(block + oldSize, from, size);
    target->data = block;
    target->size = static_cast<uint32_t>(total);
    return 0;
}

MOX_C_API int BINReset(_BIN* target)
{
    if (!target || !target->data)
        return 0;
    std::free(target->data);
    target->data = nullptr;
    target->size = 0;
    return 0;
}
