/*
 * Keeps host texts in fixed buffers where an empty first character marks a slot as unset. Get
 * fills such slots from the default function before copying one out, and Set overwrites them
 * through the same bounded Store.
 */
#include "CServiceHosts.h"

#include <algorithm>
#include <cwchar>

CServiceHosts::CServiceHosts(size_t slots, DefaultOf defaultOf)
    : m_defaultOf(std::move(defaultOf)), m_buffers(slots)
{
    Clear();
}

void CServiceHosts::Store(Buffer& buffer, const wchar_t* text, size_t length)
{
    const size_t n = std::min(length, kMaxChars);
    std::wmemcpy(buffer.data(), text, n);
    buffer[n] = L'\0';
}

CStdStrW CServiceHosts::Get(size_t slot, std::initializer_list<size_t> fillFirst)
{
    std::lock_guard<std::mutex> g(m_lock);
    for (size_t fill : fillFirst) {
        // If the default itself is empty, the slot stays unset and the next read asks again.
        if (fill >= m_buffers.size() || m_buffers[fill][0] != L'\0') continue;
        const CStdStrW value = m_defaultOf(fill);
        Store(m_buffers[fill], value.c_str(), value.size());
    }
    if (slot >= m_buffers.size()) return CStdStrW();
    return CStdStrW(m_buffers[slot].data());
}

void CServiceHosts::Set(std::initializer_list<Assign> assigns)
{
    std::lock_guard<std::mutex> g(m_lock);
    for (const Assign& a : assigns) {
        if (a.text == nullptr || a.slot >= m_buffers.size()) continue;
        // The bounded length stops the scan after kMaxChars characters, however long the text is.
        Store(m_buffers[a.slot], a.text, ::wcsnlen(a.text, kMaxChars));
    }
}

void CServiceHosts::Clear()
{
    std::lock_guard<std::mutex> g(m_lock);
    for (Buffer& b : m_buffers) b.fill(L'\0');
}
