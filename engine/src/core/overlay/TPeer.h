// A peer record (CQRXPeer / CZVPPeer): another node of the overlay (a server,
// a listed peer, a candidate, a member, a parent or a child) with its address,
// ids and a socket object to talk to it. Base of the candidate, member, parent
// and child records; plain copies travel between the collections.
//
// Thread safety: only the description has its own lock. The other fields are
// written by the owner before the record is published (constructors, Clone,
// setters) and read without locks; whoever shares a record across threads and
// re-Clones it guards it (GetString hands out a copy, so no text outlives it).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "CMoxCritSec.h"
#include "CMoxSocket.h"
#include "CMoxSync.h"
#include "CStdStr.h"
#include "core/overlay/TOverlayTraits.h"
#include "core/services/CEngineClock.h"
#include "core/services/TEngineConfig.h"
#include "core/wire/MsgPeerRecord.h"

template <class G>
class TPeer {
public:
    using Traits = TOverlayTraits<G>;
    using Channel = typename Traits::Channel;

    // An unset record: no address, port 0, ids -1, bound to the channel.
    explicit TPeer(Channel* channel = nullptr) : channel_(channel) {}
    // A copy of other's address, ids, channel and attribute; a new creation
    // stamp, its own locks and socket.
    explicit TPeer(const TPeer* other)
    {
        if (other != nullptr) CopyFields(*other);
    }
    // From a record as the codec carries it.
    explicit TPeer(const MsgPeerRecord& r, Channel* channel = nullptr)
        : ipv4_(r.ipv4), ipv6_(r.ipv6), port_(r.port), chid_(r.chid), peerId_(r.peerId), channel_(channel),
          attr_(r.attr & Traits::kAttrMask)
    {
    }
    virtual ~TPeer()
    {
        if (socket_) socket_->Close();
    }
    TPeer(const TPeer&) = delete;
    TPeer& operator=(const TPeer&) = delete;

    // True when both IPv4 texts are set and equal, or else both IPv6 texts.
    bool IsEqualIP(const TPeer& o) const
    {
        return (!ipv4_.empty() && ipv4_ == o.ipv4_) || (!ipv6_.empty() && ipv6_ == o.ipv6_);
    }
    // True when the text is the record's set IPv4 or IPv6 text.
    bool IsEqualIP(const char* ip) const
    {
        if (ip == nullptr) return false;
        return (!ipv4_.empty() && ipv4_ == ip) || (!ipv6_.empty() && ipv6_ == ip);
    }
    // Same address and ids; the port is not compared.
    bool IsEqual(const TPeer& o) const { return IsEqualIP(o) && chid_ == o.chid_ && peerId_ == o.peerId_; }

    // Becomes other's copy, its creation stamp included; the description is
    // rebuilt on next use. Locks and socket stay this record's own.
    void Clone(const TPeer& o)
    {
        if (&o == this) return;
        ipv4_ = o.ipv4_;
        ipv6_ = o.ipv6_;
        port_ = o.port_;
        chid_ = o.chid_;
        peerId_ = o.peerId_;
        channel_ = o.channel_;
        created_ = o.created_;
        attr_ = o.attr_;
        CMoxAutoLock lock(descLock_);
        desc_.clear();
    }

    // "peerId@[ipv4(ipv6)]:port" for log lines, a copy made under the lock.
    std::string GetString()
    {
        CMoxAutoLock lock(descLock_);
        if (desc_.empty()) {
            char buf[192];
            std::snprintf(buf, sizeof(buf), "%lld@[%s(%s)]:%u", static_cast<long long>(peerId_), ipv4_.c_str(),
                          ipv6_.c_str(), static_cast<unsigned>(port_));
            desc_ = buf;
        }
        return desc_;
    }

    // The address to connect to, by the enabled families and the preference
    // parameter; empty when nothing fits.
    std::string GetIP() const
    {
        const CStdStrW picked = Traits::NetCapacity().PickIP(Widen(ipv4_).c_str(), Widen(ipv6_).c_str());
        std::string out;
        for (const wchar_t* p = static_cast<const wchar_t*>(picked); p != nullptr && *p != 0; ++p)
            out.push_back(static_cast<char>(*p));  // numeric address texts are ASCII
        return out;
    }

    // The record as the codec carries it.
    MsgPeerRecord ToRecord() const
    {
        MsgPeerRecord r;
        r.ipv4 = ipv4_;
        r.ipv6 = ipv6_;
        r.port = port_;
        r.attr = attr_;
        r.peerId = peerId_;
        r.chid = chid_;
        return r;
    }

    const std::string& GetIPv4() const { return ipv4_; }
    const std::string& GetIPv6() const { return ipv6_; }
    uint16_t GetPort() const { return port_; }
    int64_t GetChannelID() const { return chid_; }
    int64_t GetPeerID() const { return peerId_; }
    uint64_t GetAttr() const { return attr_; }
    uint64_t GetCreated() const { return created_; }
    Channel* GetChannel() const { return channel_; }
    // A server link: the origin server or a neighbour server.
    bool IsServerRecord() const { return peerId_ == 0; }

    // Setters for the owner before it publishes the record.
    void SetAddress(const std::string& ipv4, const std::string& ipv6, uint16_t port)
    {
        ipv4_ = ipv4;
        ipv6_ = ipv6;
        port_ = port;
        ClearDescription();
    }
    void SetIds(int64_t chid, int64_t peerId)
    {
        chid_ = chid;
        peerId_ = peerId;
        ClearDescription();
    }
    void SetAttr(uint64_t attr) { attr_ = attr & Traits::kAttrMask; }

    CMoxSocket& GetSocket() { return *socket_; }
    // Used by the parent link only.
    CMoxCritSec& GetLinkLock() { return linkLock_; }

protected:
    void ClearDescription()
    {
        CMoxAutoLock lock(descLock_);
        desc_.clear();
    }

private:
    void CopyFields(const TPeer& o)
    {
        ipv4_ = o.ipv4_;
        ipv6_ = o.ipv6_;
        port_ = o.port_;
        chid_ = o.chid_;
        peerId_ = o.peerId_;
        channel_ = o.channel_;
        attr_ = o.attr_;
    }
    static std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

    std::string desc_;
    CMoxCritSec descLock_;
    std::string ipv4_;
    std::string ipv6_;
    uint16_t port_ = 0;
    int64_t chid_ = -1;
    int64_t peerId_ = -1;
    std::unique_ptr<CMoxSocket> socket_ =
        std::make_unique<CMoxSocket>(TEngineConfig<G>::Param(ESysParam::QRX_SUPPORT_IPV6) != 0);
    CMoxCritSec linkLock_;
    Channel* channel_ = nullptr;
    uint64_t created_ = CEngineClock::TickMs();
    uint64_t attr_ = 0;
};

// Compiled once, in TPeerInstances.cpp.
extern template class TPeer<QRXGeneration>;
extern template class TPeer<ZVPGeneration>;
