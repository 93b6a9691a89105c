// The profile list text of both generations on arbitrary text: the parse
// always succeeds, keeps the list it was given when nothing valid is found,
// and yields only valid profiles, which write and parse back to equal ones.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CMoxLog.h"
#include "CQRXCommand.h"
#include "mox/CZVPCommand.h"

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

template <class Codec, class Profile>
void Parse(const std::string& text)
{
    auto* held = static_cast<Profile*>(std::calloc(1, sizeof(Profile)));
    if (!held) return;
    held->resH = 1;
    held->target = -12345;
    Profile* head = held;
    std::string copy = text;
    check(Codec::DeserializeProfile(copy.data(), &head) == 0);
    check(head != nullptr);
    int count = 0;
    for (Profile* p = head; p; p = p->next, ++count)
        check(p->resH > 0 || p->resV > 0 || p->qualityV > 0 || p->qualityA > 0);

    // Written, decoded and parsed again: the same profiles.
    CStdStrA encoded;
    check(Codec::SerializeProfile(head, &encoded) == 0);
    Codec::DecodeParam(encoded.data());
    Profile* again = nullptr;
    check(Codec::DeserializeProfile(encoded.c_str(), &again) == 0);
    const Profile* a = head;
    const Profile* b = again;
    for (; a && b; a = a->next, b = b->next)
        check(std::memcmp(a, b, offsetof(Profile, next)) == 0);
    check(!a && !b);
    Codec::releaseStreamProfile(head);
    if (again) Codec::releaseStreamProfile(again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    g_pLog->setLevel(0);
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    Parse<CQRXCommand, _QRX_MULTI_STREAM>(text);
    Parse<CZVPCommand, _ZVP_MULTI_STREAM>(text);
    return 0;
}
