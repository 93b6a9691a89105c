// The host texts of a generation's service record (CQRXServiceInfo,
// CZVPServiceInfo): a fixed number of wide buffers of 1024 characters (at
// most 1023 and the terminator), indexed by the record's slot numbers.
//
// An empty buffer means that the built-in default applies: a read first fills
// it from the record's default function and keeps that value afterwards, even
// if the default would now be another one. Setters ignore null and keep at
// most 1023 characters; setting an empty text brings the default back.
//
// Thread safety: every call may come from any thread. All buffers share one
// lock; a text is replaced whole and copied out whole under it, the lazy fill
// included. The default function is called under that lock: it must not call
// back into this object (reading CEngineSettings and atomics is fine; lock
// order: the hosts' lock, then the settings' lock).
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "CStdStr.h"

class CServiceHosts {
public:
    static constexpr size_t kBufferChars = 1024;
    static constexpr size_t kMaxChars = kBufferChars - 1;

    // The built-in default of a slot, asked only while that slot is empty.
    using DefaultOf = std::function<CStdStrW(size_t slot)>;

    CServiceHosts(size_t slots, DefaultOf defaultOf);

    // Fills each empty slot of `fillFirst`, in that order, then answers a copy
    // of `slot` (empty for a slot out of range).
    CStdStrW Get(size_t slot, std::initializer_list<size_t> fillFirst);
    CStdStrW Get(size_t slot) { return Get(slot, {slot}); }

    // Replaces the texts of several slots under one lock, each cut to
    // kMaxChars; a null text leaves its slot as it is.
    struct Assign {
        size_t slot;
        const wchar_t* text;
    };
    void Set(std::initializer_list<Assign> assigns);
    void Set(size_t slot, const wchar_t* text) { Set({Assign{slot, text}}); }

    // Every buffer empty again (the records' ResetForTest).
    void Clear();

    CServiceHosts(const CServiceHosts&) = delete;
    CServiceHosts& operator=(const CServiceHosts&) = delete;

private:
    using Buffer = std::array<wchar_t, kBufferChars>;
    static void Store(Buffer& buffer, const wchar_t* text, size_t length);

    const DefaultOf m_defaultOf;
    std::mutex m_lock;
    std::vector<Buffer> m_buffers;  // guarded by m_lock; the count never changes
};
