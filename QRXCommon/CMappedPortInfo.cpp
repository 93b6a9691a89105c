/*
 * Turns a mapping's port text into a number and compares by value, so "00080" matches port 80.
 * Text that does not parse matches no port.
 */
#include "CMappedPortInfo.h"

bool CMappedPortInfo::ParsePort(const CStdStr<wchar_t>& text, unsigned short* port)
{
    // Five digits reach at most 99999, so value cannot overflow.
    if (text.empty() || text.size() > 5)
        return false;
    unsigned long value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return false;
        value = value * 10 + static_cast<unsigned long>(c - L'0');
    }
    if (value > 65535)
        return false;
    if (port != nullptr)
        *port = static_cast<unsigned short>(value);
    return true;
}

bool CMappedPortInfo::HasExtPort(unsigned short port) const
{
    unsigned short value = 0;
    return ParsePort(extPort, &value) && value == port;
}
