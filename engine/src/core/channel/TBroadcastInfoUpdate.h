// A broadcast-information text (the body text of BROADCAST_INFO, a property
// string of TBroadcastInfoProps' keys) applied to a channel's information
// record, both generations:
// - a numeric key present is stored truncated to its field's width; a
//   missing one leaves its field as it was;
// - TITLE: a non-empty text replaces the title (at most 191 bytes, so the
//   192-byte field stays terminated); an empty or missing one keeps it;
// - DESC: the description is cleared and given at most 503 bytes of the
//   text, so an empty or missing DESC empties it;
// - PWD: the entry password becomes the text, empty when the key is absent
//   (the writer leaves an empty password out).
// BOPT is the 64-bit option word in QRX; in ZVP a 32-bit number stored
// zero-extended. The record is written under the information lock in one
// step; the text is parsed before the lock is taken.
//
// The entry password never reaches the log: only the title and the
// description are logged.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/channel/TChannelInfoHolder.h"
#include "core/channel/TChannelTraits.h"
#include "core/services/PropertyKeys.h"
#include "core/services/TBroadcastInfoProps.h"
#include "core/services/TPropertyTable.h"
#include "core/wire/MsgLog.h"

template <class G>
class TBroadcastInfoUpdate {
public:
    using Tr = TChannelTraits<G>;
    using Option = typename TBroadcastInfoProps<G>::Option;

    // The text's values, each present or not.
    struct Values {
        std::optional<int> cat, mv, maxWarning, resHor, resVer, qualityV, fps, playlist;
        std::optional<Option> bopt;
        std::string title, desc, password;
    };

    static Values Parse(const std::string& text)
    {
        Values v;
        v.cat = Number<int>(text, propkey::kCat);
        v.mv = Number<int>(text, propkey::kMv);
        v.maxWarning = Number<int>(text, propkey::kMaxWarning);
        v.bopt = Number<Option>(text, propkey::kBOpt);
        v.resHor = Number<int>(text, propkey::kResHor);
        v.resVer = Number<int>(text, propkey::kResVer);
        v.qualityV = Number<int>(text, propkey::kQualityV);
        v.fps = Number<int>(text, propkey::kFps);
        v.playlist = Number<int>(text, propkey::kPlaylist);
        TPropertyTable<G>::Get(text, propkey::kTitle, v.title);
        TPropertyTable<G>::Get(text, propkey::kDesc, v.desc);
        TPropertyTable<G>::Get(text, propkey::kPwd, v.password);
        return v;
    }

    // Parses the text and stores it into the record; logs the title (when
    // replaced) and the description.
    static void Apply(TChannelInfoHolder<G>& info, const std::string& text)
    {
        const Values v = Parse(text);
        std::string title, desc;
        info.Update([&](_CHANNEL_INFO& ci) {
            // The record is packed: its fields are assigned by value.
            if (v.cat) ci.cat = static_cast<uint16_t>(*v.cat);
            if (v.mv) ci.maxVw = static_cast<uint16_t>(*v.mv);
            if (v.maxWarning) ci.maxWarning = static_cast<uint8_t>(*v.maxWarning);
            if (v.bopt) ci.bropt = static_cast<uint64_t>(*v.bopt);
            if (v.resHor) ci.resH = static_cast<uint16_t>(*v.resHor);
            if (v.resVer) ci.resV = static_cast<uint16_t>(*v.resVer);
            if (v.qualityV) ci.qV = static_cast<uint16_t>(*v.qualityV);
            if (v.fps) ci.fps = static_cast<uint16_t>(*v.fps);
            if (v.playlist) ci.playlist = static_cast<uint32_t>(*v.playlist);
            if (!v.title.empty()) {
                CopyText(ci.title, sizeof(ci.title), v.title);
                title.assign(ci.title);
            }
            CopyText(ci.desc, sizeof(ci.desc), v.desc);
            desc.assign(ci.desc);
            info.SetEntryPassword(v.password.c_str());
        });
        if (!title.empty()) MSG_LOGA(MOX_LOG_INFO, Tr::kLogFile, "UpdateChannelInfo", "title=%s", title.c_str());
        MSG_LOGA(MOX_LOG_INFO, Tr::kLogFile, "UpdateChannelInfo", "desc=%s", desc.c_str());
    }

private:
    template <class T>
    static std::optional<T> Number(const std::string& text, const CPropKey& key)
    {
        std::string_view raw;
        if (!CPropertyCodec::Find(text, key.a, &raw)) return std::nullopt;
        T value{};
        TPropertyTable<G>::Get(text, key, value);
        return value;
    }
    // The field cleared, then at most size - 1 bytes of the text.
    static void CopyText(char* field, size_t size, const std::string& text)
    {
        std::memset(field, 0, size);
        std::memcpy(field, text.data(), std::min(text.size(), size - 1));
    }
};
