/*
 * Builds the text shown for the agent's version from two compile-time strings; a build that
 * defines neither shows "0.0.0 (0)".
 */
#include "CBundleVersion.h"

#include <cwchar>
#include <string>

#include "CStdStr.h"

#ifndef ONDRIVA_VERSION
#define ONDRIVA_VERSION "0.0.0"
#endif
#ifndef ONDRIVA_BUILD_NUMBER
#define ONDRIVA_BUILD_NUMBER "0"
#endif

void FormatBundleVersion(const char* version, const char* build, wchar_t (&out)[kBundleVersionChars + 1])
{
    std::string joined = version != nullptr ? version : "";
    joined += " (";
    joined += build != nullptr ? build : "";
    joined += ")";
    CStdStrA utf8(joined.c_str());
    CStdStrW wide;
    FromUTF8W(&utf8, &wide);
    // wcsncpy adds no terminator when the text fills the limit, so the next line sets it. "1.2.3
    // (1234567)" is 15 characters and just fits; one more digit would cost the closing bracket.
    wcsncpy(out, wide.c_str(), kBundleVersionChars);
    out[kBundleVersionChars] = L'\0';
}

const char* ProjectVersion()
{
    return ONDRIVA_VERSION;
}

const char* ProjectBuildNumber()
{
    return ONDRIVA_BUILD_NUMBER;
}

const wchar_t* getBundleVersion()
{
    static wchar_t buffer[kBundleVersionChars + 1];
    FormatBundleVersion(ONDRIVA_VERSION, ONDRIVA_BUILD_NUMBER, buffer);
    return buffer;
}
