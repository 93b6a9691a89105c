// A generation's property-string codec: CPropertyCodec (the forms and rules,
// see CPropertyCodec.h) with the one difference between the generations made
// explicit here. QRX has the 64-bit forms (int64 written "%lld", read as
// atoll); ZVP has none, so its users write 64-bit fields in their 32- or
// 16-bit ZVP widths (a ZVP call with an int64 value does not compile).
//
// CQRXString (engine/src/CQRXString.h) and CZVPString (engine/src/mox/
// CZVPString.h) are the generations' names; code written once for both
// generations uses TPropertyString<G> with G of core/wire/MsgGeneration.h.
#pragma once

#include <cstdint>
#include <string>

#include "core/services/CPropertyCodec.h"
#include "core/wire/MsgGeneration.h"

template <class G>
struct TPropertyGen;

template <>
struct TPropertyGen<QRXGeneration> {
    static constexpr bool kHasInt64 = true;
};

template <>
struct TPropertyGen<ZVPGeneration> {
    static constexpr bool kHasInt64 = false;
};

template <class G>
class TPropertyString : public CPropertyCodec {
public:
    static constexpr bool kHasInt64 = TPropertyGen<G>::kHasInt64;

    using CPropertyCodec::GetValue;
    using CPropertyCodec::SetValue;

    static void SetValue(std::string* str, const wchar_t* key, int64_t value)
        requires kHasInt64
    {
        SetInt64(str, key, value);
    }
    [[nodiscard]] static MoxResult GetValue(const std::string* str, const wchar_t* key, int64_t* out)
        requires kHasInt64
    {
        return GetInt64(str, key, out);
    }

    TPropertyString() = default;
    ~TPropertyString() = default;
};
