// The BROADCAST_INFO property set: the broadcast settings that a caster
// sends on a change (UpdateBroadcastInfo) and that every viewing channel
// applies (UpdateChannelInfo). BOPT is the 64-bit option word in QRX and its
// low 32 bits in ZVP; TITLE, DESC and PWD are UTF-8 texts, left out when
// empty. PWD is the entry password: never log the text unmasked.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>

#include "core/services/TPropertyTable.h"

template <class G>
struct TBroadcastInfoProps {
    using Option = std::conditional_t<TPropertyGen<G>::kHasInt64, int64_t, uint32_t>;

    int category = 0;     // CAT
    int mv = 0;           // MV
    int maxWarning = 0;   // MAXWARNING
    Option option = 0;    // BOPT
    int resHor = 0;       // RESHOR
    int resVer = 0;       // RESVER
    int qualityV = 0;     // QUALITYV
    int fps = 0;          // FPS
    int playlist = 0;     // PLAYLIST
    std::string title;    // TITLE
    std::string desc;     // DESC
    std::string password; // PWD

    using P = TBroadcastInfoProps;
    static constexpr auto kFields = std::tuple{
        TPropField{&propkey::kCat, &P::category},      TPropField{&propkey::kMv, &P::mv},
        TPropField{&propkey::kMaxWarning, &P::maxWarning}, TPropField{&propkey::kBOpt, &P::option},
        TPropField{&propkey::kResHor, &P::resHor},     TPropField{&propkey::kResVer, &P::resVer},
        TPropField{&propkey::kQualityV, &P::qualityV}, TPropField{&propkey::kFps, &P::fps},
        TPropField{&propkey::kPlaylist, &P::playlist}, TPropField{&propkey::kTitle, &P::title},
        TPropField{&propkey::kDesc, &P::desc},         TPropField{&propkey::kPwd, &P::password},
    };

    std::string Build() const
    {
        std::string text;
        TPropertyTable<G>::Write(&text, *this, kFields);
        return text;
    }
    // Reads each key present; the others keep their values.
    void Parse(const std::string& text) { TPropertyTable<G>::Read(text, *this, kFields); }
};
