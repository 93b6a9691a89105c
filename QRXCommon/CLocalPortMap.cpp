/*
 * Gives this process a block of ports, recorded under its process id in a shared table. Each table
 * access runs between LockTable and Unlock on the named mutex, and CPortBlockTable is a
 * short-lived view built over the shared bytes while the lock is held. Without the table,
 * GetInitLocalPort still picks a block from the gateway's list, while setting and removing do
 * nothing.
 */
#include "CLocalPortMap.h"

#include <unistd.h>

#include "CMoxLog.h"
#include "CMoxNamedMutex.h"
#include "CMoxSharedMem.h"
#include "CPortBlockTable.h"

CLocalPortMap::CLocalPortMap() : CLocalPortMap(Settings()) {}

CLocalPortMap::CLocalPortMap(const Settings& settings)
    : mutex_(nullptr), shm_(nullptr), table_(nullptr), basePort_(CPortBlockTable::kFirstBase), settings_(settings)
{
    mutex_ = getCMoxNamedMutex(settings_.mutexName.c_str());
    shm_ = getCMoxSharedMem();
    if (shm_ != nullptr)
        table_ = static_cast<unsigned char*>(
            shm_->Open(settings_.tableName.c_str(), static_cast<int>(CPortBlockTable::kTableBytes)));
    if (table_ == nullptr)
        MOX_LOGA(MOX_LOG_WARN, "port table(%s) not attached", settings_.tableName.c_str());
}

CLocalPortMap::~CLocalPortMap()
{
    // Must come first: it needs both the table and the mutex, which are given up below.
    RemoveInitLocalPort();
    bool attached = table_ != nullptr;
    int stillAttached = 0;
    if (shm_ != nullptr) {
        stillAttached = shm_->Close();
        delete shm_;
        shm_ = nullptr;
    }
    table_ = nullptr;
    if (mutex_ != nullptr) {
        // The lock goes with the table: kept while other processes use it.
        mutex_->removeOnDestroy = attached && stillAttached == 0;
        delete mutex_;
        mutex_ = nullptr;
    }
}

bool CLocalPortMap::LockTable(const char* what)
{
    // A missing mutex is treated as a failed lock, so callers that get true may use mutex_ without
    // a null check.
    int rc = mutex_ != nullptr ? mutex_->Lock(settings_.lockWaitMs) : 2;
    if (rc == 0)
        return true;
    // Never touch the table unprotected: this process goes without a claim.
    MOX_LOGA(MOX_LOG_EOPR, "error[%d]:port table lock(%s) not had within %u ms, %s skipped", rc,
             settings_.mutexName.c_str(), settings_.lockWaitMs, what);
    return false;
}

bool CLocalPortMap::isMemberOf(unsigned short port, std::vector<CMappedPortInfo>& mapped,
                               CStdStr<wchar_t> localAddress)
{
    for (const CMappedPortInfo& m : mapped) {
        // A mapping to localAddress itself does not count, so blocks this machine already forwards
        // stay usable.
        if (m.HasExtPort(port) && m.intClient != localAddress)
            return true;
    }
    return false;
}

unsigned short CLocalPortMap::GetInitLocalPort(std::vector<CMappedPortInfo>& mapped, CStdStr<wchar_t> localAddress)
{
    if (!LockTable("claim"))
        return 0;
    // One foreign mapping anywhere in the block rules out the whole block.
    auto allowed = [&](uint16_t base) {
        for (int i = 0; i < CPortBlockTable::kBlockPorts; ++i) {
            if (isMemberOf(static_cast<unsigned short>(base + i), mapped, localAddress))
                return false;
        }
        return true;
    };
    unsigned short base = 0;
    if (table_ != nullptr) {
        CPortBlockTable table(table_, CPortBlockTable::kTableBytes);
        base = table.Claim(static_cast<uint32_t>(getpid()), allowed);
    } else {
        // No table: the gateway's list alone decides.
        for (int n = 0; n < CPortBlockTable::kBlockCount && base == 0; ++n) {
            // Steps through the blocks in ascending order; base stays 0 if none is allowed.
            uint16_t b = static_cast<uint16_t>(basePort_ + n * CPortBlockTable::kBlockPorts);
            if (allowed(b))
                base = b;
        }
    }
    mutex_->Unlock();
    return base;
}

void CLocalPortMap::SetInitLocalPort(unsigned short port)
{
    // The table test comes first, so no time is spent waiting for a lock that would guard nothing.
    if (table_ == nullptr || !LockTable("set"))
        return;
    CPortBlockTable table(table_, CPortBlockTable::kTableBytes);
    if (!table.Set(static_cast<uint32_t>(getpid()), port))
        MOX_LOGA(MOX_LOG_WARN, "port(%d) not recorded in the port table", port);
    mutex_->Unlock();
}

void CLocalPortMap::RemoveInitLocalPort()
{
    if (table_ == nullptr || !LockTable("remove"))
        return;
    CPortBlockTable table(table_, CPortBlockTable::kTableBytes);
    table.Remove(static_cast<uint32_t>(getpid()));
    mutex_->Unlock();
}
