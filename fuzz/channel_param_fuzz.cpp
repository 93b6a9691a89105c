// The channel-parameter text of both generations on arbitrary text: the parse
// always succeeds, both generations fill the same record, every text field
// stays terminated inside its bytes, the port stays a usable one and the
// field no key sets keeps its default. DecodeParam never lengthens a text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "CMoxLog.h"
#include "CQRXCmd.h"
#include "CZVPCmd.h"

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

struct TextField {
    size_t offset, size;
};
#define T(field) TextField{offsetof(_QRX_CHANNEL_PARAM, field), sizeof(_QRX_CHANNEL_PARAM::field)}
const TextField kTexts[] = {
    T(exemode), T(auth), T(ip), T(title), T(entrypwd), T(desc),
    T(notice), T(chat), T(id), T(pwd), T(url), T(hostname),
    T(authserver), T(authproto), T(snapshotserver), T(logserver), T(vandel), T(cmdName),
    T(pd_zorvid), T(referer), T(src_url), T(home_url),
};
#undef T

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    g_pLog->setLevel(0);
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));

    _QRX_CHANNEL_PARAM qrx;
    _ZVP_CHANNEL_PARAM zvp;
    check(CQRXCmd().ParseParam(text.c_str(), &qrx) == 0);
    check(CZVPCmd().ParseParam(text.c_str(), &zvp) == 0);
    check(std::memcmp(&qrx, &zvp, sizeof qrx) == 0);

    CQRXCmd held;
    check(held.ParseParam(text.c_str()) == 0);
    check(std::memcmp(&held.Param(), &qrx, sizeof qrx) == 0);

    for (const TextField& f : kTexts)
        check(std::memchr(reinterpret_cast<const char*>(&qrx) + f.offset, 0, f.size) != nullptr);
    check(qrx.port >= 1);
    check(qrx.maxWarning == 5);

    std::string copy = text;
    CQRXCmd::DecodeParam(copy.data());
    check(std::strlen(copy.c_str()) <= std::min(text.size(), CChannelParamCmd::kDecodeKeep));
    return 0;
}
