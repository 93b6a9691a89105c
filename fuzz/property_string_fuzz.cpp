// Property strings from peers and servers: every getter of both generations
// on every key in use, and the INFO_RES and BROADCAST_INFO readers. A value
// found lies inside the text; a number read does not depend on what the
// output held before; a BROADCAST_INFO record read back out of its own text
// is the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "CQRXString.h"
#include "CZVPString.h"
#include "core/services/TBroadcastInfoProps.h"
#include "core/wire/TMsgPeerProbe.h"

namespace {

const CPropKey* const kKeys[] = {
    &propkey::kNServing, &propkey::kAttr,   &propkey::kDepth,     &propkey::kIspIndex, &propkey::kBwUp,
    &propkey::kBwDn,     &propkey::kId,     &propkey::kNickname,  &propkey::kPort,     &propkey::kSvrStream,
    &propkey::kNCurrent, &propkey::kUStat,  &propkey::kIpv4,      &propkey::kIpv6,     &propkey::kFSeq,
    &propkey::kLSeq,     &propkey::kUCpu,   &propkey::kUMem,      &propkey::kCat,      &propkey::kMv,
    &propkey::kMaxWarning, &propkey::kBOpt, &propkey::kResHor,    &propkey::kResVer,   &propkey::kQualityV,
    &propkey::kFps,      &propkey::kPlaylist, &propkey::kTitle,   &propkey::kDesc,     &propkey::kPwd,
};

template <class S, class T>
void SameFromAnyStart(const std::string& text, const wchar_t* key)
{
    T a = 0, b = static_cast<T>(~T{0});
    if (S::GetValue(&text, key, &a) != 0 || S::GetValue(&text, key, &b) != 0) abort();
    // Both outputs were written, or neither was.
    if (a != b && !(a == 0 && b == static_cast<T>(~T{0}))) abort();
}

template <class S>
void AllGetters(const std::string& text)
{
    for (const CPropKey* k : kKeys) {
        std::string_view v;
        if (CPropertyCodec::Find(text, k->a, &v) &&
            (v.data() < text.data() || v.data() + v.size() > text.data() + text.size()))
            abort();
        SameFromAnyStart<S, int>(text, k->w);
        SameFromAnyStart<S, uint32_t>(text, k->w);
        SameFromAnyStart<S, uint16_t>(text, k->w);
        if constexpr (S::kHasInt64) SameFromAnyStart<S, int64_t>(text, k->w);
        std::string a;
        std::wstring w;
        if (S::GetStringA(&text, k->a, &a) != 0 || S::GetStringUTF8(&text, k->w, &a) != 0 ||
            S::GetValue(&text, k->w, &w) != 0)
            abort();
    }
}

template <class G>
void Records(const std::string& text)
{
    TProbeProps<G> probe;
    TMsgPeerProbe<G>::ParseText(text, probe);
    TProbeProps<G> again;
    TMsgPeerProbe<G>::ParseText(TMsgPeerProbe<G>::BuildText(probe), again);
    if (again.firstSeq != probe.firstSeq || again.lastSeq != probe.lastSeq || again.attr != probe.attr ||
        again.isp != probe.isp || again.depth != probe.depth || again.mem != probe.mem)
        abort();

    TBroadcastInfoProps<G> info;
    info.Parse(text);
    // Texts are written up to their first NUL: compare only those without one.
    const bool plain = info.title.find('\0') == std::string::npos && info.desc.find('\0') == std::string::npos &&
                       info.password.find('\0') == std::string::npos;
    TBroadcastInfoProps<G> back;
    back.Parse(info.Build());
    if (back.category != info.category || back.option != info.option || back.playlist != info.playlist) abort();
    if (plain && (back.title != info.title || back.desc != info.desc || back.password != info.password)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    AllGetters<CQRXString>(text);
    AllGetters<CZVPString>(text);
    Records<QRXGeneration>(text);
    Records<ZVPGeneration>(text);
    return 0;
}
