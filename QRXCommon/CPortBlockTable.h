// The rules of the machine-wide table of claimed port blocks, applied to the
// raw bytes of the table: 1024 packed entries of {u32 process id, u16 base
// port} in native byte order. Block n (0 to 255) is the ports 12000 + 4n to
// 12000 + 4n + 3. The caller holds the machine-wide mutex around every call.
//
// The bytes come from shared memory that any process on the machine can
// write, so every entry is checked before it is believed: an entry with a
// process id of 0 or above the pid range, or with a port that is not a block
// base, is dropped (made free), and so is the claim of a process that no
// longer runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "MoxExport.h"

class MOX_API CPortBlockTable {
public:
    static constexpr int kEntryCount = 1024;
    static constexpr size_t kEntrySize = 6;
    static constexpr size_t kTableBytes = kEntryCount * kEntrySize;  // 6144
    static constexpr uint16_t kFirstBase = 12000;
    static constexpr int kBlockCount = 256;
    static constexpr int kBlockPorts = 4;

    struct Entry {
        uint32_t pid;
        uint16_t port;
    };
    // True while the process of the id runs.
    using AliveFn = std::function<bool(uint32_t pid)>;
    // True when the gateway lets this process use the block of the base.
    using BlockFn = std::function<bool(uint16_t base)>;

    // mem holds size bytes of the table; a null or short table is unusable
    // and every call on it does nothing. alive defaults to IsProcessAlive.
    CPortBlockTable(unsigned char* mem, size_t size, AliveFn alive = nullptr);

    bool IsUsable() const { return mem_ != nullptr; }
    static bool IsBlockBase(uint32_t port);
    // kill(pid, 0) does not fail with ESRCH.
    static bool IsProcessAlive(uint32_t pid);

    Entry Read(int index) const;
    void Write(int index, Entry entry);

    // The base port of self's claim, or a new claim: the lowest block that no
    // live claim holds and that the gateway allows, written into the first
    // free entry. 0 when no block qualifies. With no free entry the chosen
    // block is returned without being written.
    uint16_t Claim(uint32_t self, const BlockFn& allowed);
    // self's claim gets base (a block base), or the first free entry becomes
    // self's claim. false when base is no block base or nothing was written.
    bool Set(uint32_t self, uint16_t base);
    // Frees every entry of self.
    void Remove(uint32_t self);

private:
    bool IsValidClaim(const Entry& e) const;

    unsigned char* mem_;
    AliveFn alive_;
};
