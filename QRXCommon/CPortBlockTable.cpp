/*
 * Keeps pairs of pid and port in memory supplied by the caller, through which processes share out
 * blocks of ports. Claim clears dead or malformed entries, then returns the block the process
 * already has or picks the lowest free one; Set records a given block and Remove clears the
 * process's entries. A pair of zeros marks a free slot. No lock is taken here, so callers must
 * keep others out of the memory during a call.
 */
#include "CPortBlockTable.h"

#include <signal.h>

#include <cerrno>
#include <climits>
#include <cstring>

// Memory smaller than the table is treated as absent: reads then give zeros and writes do nothing.
CPortBlockTable::CPortBlockTable(unsigned char* mem, size_t size, AliveFn alive)
    : mem_(size >= kTableBytes ? mem : nullptr), alive_(alive ? std::move(alive) : AliveFn(IsProcessAlive))
{
}

bool CPortBlockTable::IsBlockBase(uint32_t port)
{
    if (port < kFirstBase)
        return false;
    uint32_t offset = port - kFirstBase;
    return offset % kBlockPorts == 0 && offset / kBlockPorts < static_cast<uint32_t>(kBlockCount);
}

bool CPortBlockTable::IsProcessAlive(uint32_t pid)
{
    // Only positive ids: 0 and negative values would address process groups.
    if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX))
        return false;
    if (kill(static_cast<pid_t>(pid), 0) == 0)
        return true;
    // EPERM: it runs under another user.
    return errno != ESRCH;
}

CPortBlockTable::Entry CPortBlockTable::Read(int index) const
{
    Entry e{0, 0};
    if (mem_ == nullptr || index < 0 || index >= kEntryCount)
        return e;
    const unsigned char* p = mem_ + static_cast<size_t>(index) * kEntrySize;
    // Copying bytes means the memory needs no particular alignment.
    std::memcpy(&e.pid, p, sizeof(e.pid));
    std::memcpy(&e.port, p + sizeof(e.pid), sizeof(e.port));
    return e;
}

void CPortBlockTable::Write(int index, Entry entry)
{
    if (mem_ == nullptr || index < 0 || index >= kEntryCount)
        return;
    unsigned char* p = mem_ + static_cast<size_t>(index) * kEntrySize;
    std::memcpy(p, &entry.pid, sizeof(entry.pid));
    std::memcpy(p + sizeof(entry.pid), &entry.port, sizeof(entry.port));
}

bool CPortBlockTable::IsValidClaim(const Entry& e) const
{
    return e.pid != 0 && e.pid <= static_cast<uint32_t>(INT_MAX) && IsBlockBase(e.port);
}

uint16_t CPortBlockTable::Claim(uint32_t self, const BlockFn& allowed)
{
    bool used[kBlockCount] = {};
    int firstFree = -1;
    int own = -1;
    // The whole table is read, so that every stale entry is dropped.
    for (int i = 0; mem_ != nullptr && i < kEntryCount; ++i) {
        Entry e = Read(i);
        bool isFree = e.pid == 0 && e.port == 0;
        if (!isFree && (!IsValidClaim(e) || (e.pid != self && !alive_(e.pid)))) {
            Write(i, Entry{0, 0});
            isFree = true;
        }
        if (isFree) {
            if (firstFree < 0)
                firstFree = i;
            continue;
        }
        if (e.pid == self) {
            if (own < 0)
                own = i;
            continue;
        }
        // The entry passed IsValidClaim, so the index is in range: port kFirstBase + 2 *
        // kBlockPorts marks used[2].
        used[(e.port - kFirstBase) / kBlockPorts] = true;
    }
    // A recorded claim is returned without asking allowed, so repeated calls give the same base.
    if (own >= 0)
        return Read(own).port;

    for (int n = 0; n < kBlockCount; ++n) {
        uint16_t base = static_cast<uint16_t>(kFirstBase + n * kBlockPorts);
        if (used[n] || (allowed && !allowed(base)))
            continue;
        // With no free slot, or no memory, the base is returned without being recorded.
        if (firstFree >= 0)
            Write(firstFree, Entry{self, base});
        return base;
    }
    return 0;
}

bool CPortBlockTable::Set(uint32_t self, uint16_t base)
{
    if (mem_ == nullptr || !IsBlockBase(base))
        return false;
    int firstFree = -1;
    // The process's own entry may lie behind a free slot, so the scan runs to the end before a
    // free one is used; otherwise it could hold two.
    for (int i = 0; i < kEntryCount; ++i) {
        Entry e = Read(i);
        if (e.pid == self) {
            Write(i, Entry{self, base});
            return true;
        }
        if (firstFree < 0 && e.pid == 0 && e.port == 0)
            firstFree = i;
    }
    if (firstFree < 0)
        return false;
    Write(firstFree, Entry{self, base});
    return true;
}

void CPortBlockTable::Remove(uint32_t self)
{
    for (int i = 0; mem_ != nullptr && i < kEntryCount; ++i) {
        if (Read(i).pid == self)
            Write(i, Entry{0, 0});
    }
}
