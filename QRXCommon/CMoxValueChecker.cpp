/*
 * Tests one argument at a time and logs a rejected one, so a caller only has to branch on the
 * result. Pointers are compared with null before they are read.
 */
#include "CMoxValueChecker.h"

#include "CMoxLog.h"

bool CMoxValueChecker::StringA(const char* text)
{
    if (text != nullptr && *text != '\0')
        return true;
    // Null is printed as a word because %s needs a valid string.
    MOX_LOGA(MOX_LOG_EOPR, "error:invalid string(%s)", text != nullptr ? text : "null");
    return false;
}

bool CMoxValueChecker::String(const wchar_t* text)
{
    if (text != nullptr && *text != L'\0')
        return true;
    MOX_LOG(MOX_LOG_EOPR, L"error:invalid string(%s)", text != nullptr ? text : L"null");
    return false;
}

bool CMoxValueChecker::Port(unsigned short /*port*/)
{
    return true;
}

bool CMoxValueChecker::Pointer(void* pointer)
{
    if (pointer != nullptr)
        return true;
    MOX_LOGA(MOX_LOG_EOPR, "error:invalid pointer");
    return false;
}
