// What the channel-directory, conversion and notice messages ask of the
// channel (the message context; the channel also implements TMsgChannel).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/wire/PeerMsgTypes.h"
#include "core/wire/TMsgTraits.h"

template <class G>
class TDirectoryChannel {
public:
    using NoticeTime = typename TMsgTraits<G>::NoticeTime;
    virtual ~TDirectoryChannel() = default;

    virtual int64_t GetPeerId() = 0;
    virtual int64_t GetParentChannelID() = 0;
    virtual int64_t GetRootChannelID() = 0;
    // Time stamp of the last notice taken.
    virtual NoticeTime GetLastNoticeTime() = 0;
    // Takes a notice whose time stamp is greater than the last one taken
    // (comparison and record as one step, since several parent links deliver
    // the same notice) and answers true; false for an old or repeated notice,
    // which changes nothing. A time stamp far ahead of the clock is taken but
    // not recorded, so it cannot silence the genuine notices after it.
    virtual bool SysNotify(NoticeTime timeStamp, uint32_t code, const std::string& text) = 0;
    // Sends a whole message (header and body) to every child; false without children.
    virtual bool HasChildren() = 0;
    virtual void BroadcastMsg(const unsigned char* header, size_t headerLen, const unsigned char* body,
                              size_t bodyLen) = 0;
    // The own peer record's addresses as the server sees them.
    virtual void SetOwnIPv4(const std::string& text) = 0;
    virtual void SetOwnIPv6(const std::string& text) = 0;
    virtual std::string GetOwnIPv4() = 0;
    virtual std::string GetOwnIPv6() = 0;
    // What PEER_NOTIFY(_EX) reports.
    virtual void GetNotifyState(TPeerNotifyState<G>& state) = 0;
};
