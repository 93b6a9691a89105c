// A parameter document on arbitrary text: a refused document leaves every
// value as it was; nothing else may come back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CMoxLog.h"
#include "core/services/TSysParam.h"

template <class Table, class Layout>
int FuzzSysParamDocument(const uint8_t* data, size_t size)
{
    g_pLog->setLevel(0);
    const CStdStrA text(reinterpret_cast<const char*>(data), size);
    auto values = Table::Defaults();
    for (auto& v : values) v = 0x5A5A5A5A;
    const auto before = values;
    const MoxResult r = Layout::ParseBody(text, values);
    if (r != 0 && r != sysparam::kErrRefused) __builtin_trap();
    if (r != 0 && values != before) __builtin_trap();
    return 0;
}
