// BROADCAST_INFO (0x38): a change of the broadcast settings, numbered by a
// u32 sequence number and carried as a key=value text (which holds the entry
// password: the text is logged only with the password masked). Writer: ctx the
// channel, arg the caster (TMsgCaster<G>). Reader: ctx the channel, arg the
// parent link it came through (TPeerParentOps<G>) or null; an update newer
// than the last applied one is applied and passed on unchanged to the
// channel's children.
#pragma once

#include <cstdint>
#include <string>

#include "core/wire/CMsgSettingsText.h"
#include "core/wire/MsgLog.h"
#include "core/wire/TMsgBody.h"
#include "core/wire/TMsgCall.h"
#include "core/wire/TMsgChannelOps.h"
#include "core/wire/TPeerParentOps.h"

template <class G>
class TMsgBroadcastInfo {
    using B = TMsgBody<G>;

public:
    static constexpr uint16_t kType = 0x38;

    static MoxResult Write(TMsgWriteCall<G>& call)
    {
        auto* caster = B::template Arg<TMsgCaster<G>>(call);
        if (caster == nullptr) return mox::kErrInvalidArgument;
        uint32_t seq = 0;
        std::string settings;
        caster->GetBroadcastInfo(&seq, &settings);
        if (g_pLog->isEnabled(MOX_LOG_INFO))
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "seq=%u,info=%s", seq,
                     CMsgSettingsText::Masked(settings).c_str());
        call.body.PutU32(seq);
        call.body.PutBlob(settings.data(), static_cast<uint32_t>(settings.size()));
        return mox::kOk;
    }

    static MoxResult Read(TMsgReadCall<G>& call)
    {
        CMoxByteReader& r = call.body;
        const size_t len = r.remaining();
        const uint32_t seq = r.GetU32();
        if (!r.ok()) return B::BadLength(call, static_cast<long long>(len));
        const uint32_t n = r.GetU32();
        // The text must lie inside the body behind the 8 fixed bytes.
        const bool textFits = r.ok() && n <= r.remaining();
        const uint8_t* text = textFits ? r.GetSpan(n) : nullptr;

        TMsgChannelOps<G>* ch = B::template ChannelAs<TMsgChannelOps<G>>(call);
        if (ch == nullptr) return mox::kErrInvalidArgument;
        TPeerParentOps<G>* link = nullptr;
        if (!B::OptArg(call, &link)) return mox::kErrInvalidArgument;
        if (link != nullptr && B::Stopped(call, link)) return mox::kErrAlreadyStopped;
        if (!ch->TakeBroadcastInfoSeq(seq)) return mox::kOk;  // not newer: nothing applied or passed on
        if (!textFits) return B::BadLength(call, static_cast<int32_t>(n));
        if (n != 0) ch->UpdateChannelInfo(std::string(reinterpret_cast<const char*>(text), n));

        if (TMsgChildren<G>* children = ch->GetMsgChildren())
            children->PassOn(ch->GetVersionByte(), kType, ch->GetChannelID(), r);
        return mox::kOk;
    }
};
