// ASCII character helpers for protocol text (HTTP, URL escapes, XML marks):
// they ignore the process locale, which a protocol's case rules never follow.
#pragma once

namespace mox {

// c with A-Z turned into a-z; every other character as it is.
template <typename C>
constexpr C LowerAscii(C c)
{
    return (c >= C('A') && c <= C('Z')) ? static_cast<C>(c - C('A') + C('a')) : c;
}

// Whether the two texts are equal, ASCII letters compared without case.
template <typename C>
bool EqualsNoCase(const C* a, const C* b)
{
    for (; *a != C(0) && *b != C(0); ++a, ++b) {
        if (LowerAscii(*a) != LowerAscii(*b))
            return false;
    }
    return *a == *b;
}

// Value of a hexadecimal digit (either case), or -1.
constexpr int HexValue(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace mox
