// What both start messages (VIEWER_START(_EX) and BROADCAST_START(_EX)) open
// with: the authentication data that the channel's user information builds
// in the message's mode, as a blob, then the channel's password cut to 11
// bytes in a 12-byte field. The password is a secret: it goes into the body
// and nowhere else.
#pragma once

#include "CMoxByteWriter.h"
#include "MoxBin.h"
#include "MoxResult.h"
#include "core/wire/TMsgChannelOps.h"
#include "core/wire/TMsgTraits.h"
#include "core/wire/TMsgUserInfo.h"

template <class G>
class TMsgStartAuth {
public:
    // Builds the authentication data (none without user information).
    TMsgStartAuth(TMsgChannelOps<G>& ch, int mode) : ch_(ch)
    {
        if (TMsgUserInfo<G>* user = ch.GetMsgUserInfo()) rc_ = user->UpdateAuthData(mode, &auth_);
    }
    ~TMsgStartAuth() { BINReset(&auth_); }
    TMsgStartAuth(const TMsgStartAuth&) = delete;
    TMsgStartAuth& operator=(const TMsgStartAuth&) = delete;

    // The user information's code; 0 without user information.
    MoxResult Result() const { return rc_; }
    // The authentication blob and the password field.
    void Put(CMoxByteWriter& w) const
    {
        w.PutBlob(auth_.data, auth_.size);
        w.PutFixedText(ch_.GetPassword().c_str(), MsgFieldSizes::kPassword);
    }

private:
    TMsgChannelOps<G>& ch_;
    _BIN auth_{};
    MoxResult rc_ = mox::kOk;
};
