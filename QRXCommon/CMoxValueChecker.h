// Argument checks at the top of engine functions. A failed check is logged at
// level 1 and reported as false; the caller picks the result code.
#pragma once

#include "MoxExport.h"

class MOX_API CMoxValueChecker {
public:
    // Not null and not empty.
    static bool StringA(const char* text);
    static bool String(const wchar_t* text);
    // Every port number, 0 included, is accepted.
    static bool Port(unsigned short port);
    // Not null.
    static bool Pointer(void* pointer);

    CMoxValueChecker() = delete;
};
