// A member record (CQRXMemberInfo / CZVPMemberInfo): a peer record with what
// a node tells the others about itself in member gossip. The channel keeps
// one for itself and refreshes it with SelfUpdate; the candidate pool keeps
// the others' and refreshes them with IsNew and Update.
#pragma once

#include <cstdint>

#include "core/overlay/TMemberInfo.h"
#include "core/overlay/TMemberSelfSource.h"
#include "core/overlay/TPeer.h"
#include "core/wire/MsgLog.h"
#include "core/wire/PeerMsgTypes.h"

template <class G>
class TPeerMemberInfo : public TPeer<G>, public TMemberInfo<G> {
public:
    using Base = TPeer<G>;
    using Seq = typename G::Seq;
    using Traits = TOverlayTraits<G>;

    TPeerMemberInfo() = default;
    explicit TPeerMemberInfo(const Base* peer) : Base(peer) {}
    // A member as gossip or a member list carries it; its update tick is now.
    explicit TPeerMemberInfo(const TMemberRecord<G>& r) : Base(static_cast<const MsgPeerRecord&>(r))
    {
        SetMemberFields(r.serial, r.bandwidth, r.members, r.ttl, r.firstSeq, r.lastSeq, r.depth, r.isp);
    }
    // The node's own record: SelfUpdate reads the source (not owned).
    explicit TPeerMemberInfo(typename Base::Channel* channel, TMemberSelfSource<G>* self)
        : Base(channel), self_(self)
    {
    }

    // True when other's information is newer (unsigned stamp).
    bool IsNew(const TPeerMemberInfo& other) const { return other.stamp_ > stamp_; }

    // Takes other's member information; address, port and ids stay.
    void Update(const TPeerMemberInfo& other)
    {
        Base::SetAttr(other.GetAttr());
        stamp_ = other.stamp_;
        bandwidth_ = other.bandwidth_;
        members_ = other.members_;
        ttl_ = other.ttl_;
        bmFirst_ = other.bmFirst_;
        bmLast_ = other.bmLast_;
        depth_ = other.depth_;
        isp_ = other.isp_;
        updateTick_ = CEngineClock::TickMs();
        ++updates_;
    }

    void SelfUpdate() override
    {
        if (self_ == nullptr || self_->IsAlreadyStopped()) return;
        Base::SetAddress(self_->GetOwnIPv4(), self_->GetOwnIPv6(), self_->GetListenPort());
        Base::SetIds(Base::GetChannelID(), self_->GetSid());
        Base::SetAttr(static_cast<uint64_t>(self_->GetViewerAttribute()));
        ++stamp_;
        bandwidth_ = Traits::PeerUpBW();
        members_ = self_->GetMemberListCount();
        ttl_ = static_cast<uint32_t>(TEngineConfig<G>::Param(ESysParam::QRX_MEMBER_INFO_DEFAULT_TTL));
        Seq v{};
        if (self_->GetFirstSeq(v) == mox::kOk) bmFirst_ = v;
        if (self_->GetFinalSeq(v) == mox::kOk) bmLast_ = v;
        depth_ = static_cast<uint32_t>(self_->GetMinDepth());
        isp_ = static_cast<uint32_t>(Traits::NetCapacity().GetISPIndex());
        const std::string desc = Base::GetString();
        if constexpr (std::is_signed_v<Seq>) {
            MSG_LOGA(MOX_LOG_INFO, Traits::kMemberLogFile, "SelfUpdate",
                     "self_update[%s,(%d,%d)]bw=%u,members=%u,bm=[%lld,%lld],depth=%d,isp=%d", desc.c_str(),
                     static_cast<int>(stamp_), static_cast<int>(ttl_), bandwidth_, members_,
                     static_cast<long long>(bmFirst_), static_cast<long long>(bmLast_), static_cast<int>(depth_),
                     static_cast<int>(isp_));
        } else {
            MSG_LOGA(MOX_LOG_INFO, Traits::kMemberLogFile, "SelfUpdate",
                     "self_update[%s,(%u,%u)]bw=%u,members=%u,bm=[%u,%u],depth=%d,isp=%d", desc.c_str(), stamp_, ttl_,
                     bandwidth_, members_, static_cast<unsigned>(bmFirst_), static_cast<unsigned>(bmLast_),
                     static_cast<int>(depth_), static_cast<int>(isp_));
        }
    }

    uint32_t GetBandwidth() override { return bandwidth_; }
    uint32_t GetTTL() override { return ttl_; }
    uint32_t GetStamp() const { return stamp_; }
    uint32_t GetMemberCount() const { return members_; }
    uint64_t GetUpdateTick() const { return updateTick_; }
    Seq GetBufferMapFirst() const { return bmFirst_; }
    Seq GetBufferMapLast() const { return bmLast_; }
    uint32_t GetDepth() const { return depth_; }
    uint32_t GetUpdateCount() const { return updates_; }
    uint32_t GetISPIndex() const { return isp_; }

    // The record as member gossip and member lists carry it.
    TMemberRecord<G> ToMemberRecord() const
    {
        TMemberRecord<G> r;
        static_cast<MsgPeerRecord&>(r) = Base::ToRecord();
        r.serial = stamp_;
        r.bandwidth = bandwidth_;
        r.members = members_;
        r.ttl = ttl_;
        r.firstSeq = bmFirst_;
        r.lastSeq = bmLast_;
        r.depth = depth_;
        r.isp = isp_;
        return r;
    }

    // The owner fills a record from a member report before publishing it.
    void SetMemberFields(uint32_t stamp, uint32_t bandwidth, uint32_t members, uint32_t ttl, Seq bmFirst, Seq bmLast,
                         uint32_t depth, uint32_t isp)
    {
        stamp_ = stamp;
        bandwidth_ = bandwidth;
        members_ = members;
        ttl_ = ttl;
        bmFirst_ = bmFirst;
        bmLast_ = bmLast;
        depth_ = depth;
        isp_ = isp;
    }

private:
    TMemberSelfSource<G>* self_ = nullptr;
    uint32_t stamp_ = 0;
    uint32_t bandwidth_ = 0;
    uint32_t members_ = 0;
    uint32_t ttl_ = 0;
    uint64_t updateTick_ = CEngineClock::TickMs();
    Seq bmFirst_ = 0;
    Seq bmLast_ = 0;
    uint32_t depth_ = 0;
    uint32_t updates_ = 0;
    uint32_t isp_ = 0;
};

// Compiled once, in TPeerMemberInfoInstances.cpp.
extern template class TPeerMemberInfo<QRXGeneration>;
extern template class TPeerMemberInfo<ZVPGeneration>;
