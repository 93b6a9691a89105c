/*
 * Parses the engine setting as one whole decimal number, so trailing text, as in "16MB", gives the
 * default rather than 16.
 */
#include "core/channel/CChunkSettings.h"

#include <cwchar>

#include "core/services/CEngineSettings.h"

uint64_t CChunkSettings::AssemblyBytes()
{
    const CStdStrW text = CEngineSettings::Get(EEngineSetting::ChunkAssemblyBytes);
    const wchar_t* begin = text.c_str();
    wchar_t* end = nullptr;
    const unsigned long long v = std::wcstoull(begin, &end, 10);
    if (end == begin || *end != L'\0' || v == 0 || begin[0] == L'-') return kDefaultAssemblyBytes;
    return static_cast<uint64_t>(v);
}
