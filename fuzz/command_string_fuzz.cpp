// The command string of both generations on arbitrary text: the read always
// succeeds, every text field stays terminated inside its bytes, the lists
// hold only valid profiles and at most 1024 names, and what is written back
// reads again to the same text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "CMoxLog.h"
#include "CQRXCommand.h"
#include "mox/CZVPCommand.h"

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

template <class Record>
void CheckLists(const Record& rec)
{
    for (auto* p = rec.streams; p; p = p->next)
        check(p->resH > 0 || p->resV > 0 || p->qualityV > 0 || p->qualityA > 0);
    bool ended = false;
    for (const char* name : rec.streamers) {
        if (!name) ended = true;
        check(!(ended && name));
    }
}

template <class Record, class ReadFn>
void RoundTrip(const std::string& text, ReadFn read)
{
    Record rec;
    check(read(text.c_str(), &rec, true) == 0);
    check(std::memchr(rec.exemode, 0, sizeof rec.exemode) && std::memchr(rec.ip, 0, sizeof rec.ip) &&
          std::memchr(rec.chname, 0, sizeof rec.chname) && std::memchr(rec.pd_userid, 0, sizeof rec.pd_userid));
    CheckLists(rec);
    // Write, read, write: the second text equals the first.
    std::string first;
    std::string second;
    if constexpr (std::is_same_v<Record, _QRX_COMMAND>) {
        first.resize(CQRXCommand::Serialize(nullptr, 0, &rec) + 1);
        CQRXCommand::Serialize(first.data(), static_cast<int>(first.size()), &rec);
    } else {
        first.resize(CZVPCommand::Serialize(nullptr, 0, &rec) + 1);
        CZVPCommand::Serialize(first.data(), static_cast<int>(first.size()), &rec);
    }
    Record back;
    check(read(first.c_str(), &back, true) == 0);
    if constexpr (std::is_same_v<Record, _QRX_COMMAND>) {
        second.resize(CQRXCommand::Serialize(nullptr, 0, &back) + 1);
        CQRXCommand::Serialize(second.data(), static_cast<int>(second.size()), &back);
        // An update on top keeps the record sound.
        check(CQRXCommand::Deserialize(text.c_str(), &back, false) == 0);
        CheckLists(back);
        CQRXCommand::Uninit(&rec);
        CQRXCommand::Uninit(&back);
    } else {
        second.resize(CZVPCommand::Serialize(nullptr, 0, &back) + 1);
        CZVPCommand::Serialize(second.data(), static_cast<int>(second.size()), &back);
        CZVPCommand::Uninit(&rec);
        CZVPCommand::Uninit(&back);
    }
    check(first == second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    g_pLog->setLevel(0);
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    RoundTrip<_QRX_COMMAND>(text, [](const char* t, _QRX_COMMAND* r, bool reset) {
        return CQRXCommand::Deserialize(t, r, reset);
    });
    RoundTrip<_ZVP_COMMAND>(text, [](const char* t, _ZVP_COMMAND* r, bool) { return CZVPCommand::Deserialize(t, r); });

    CQRXCommand held;
    check(held.Deserialize(text.c_str()) == 0);
    const CQRXCommand copy(held);
    check(copy.GetProfileCount(-1) == held.GetProfileCount(-1));
    return 0;
}
