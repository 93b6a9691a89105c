// The channel registry's job queue and its two jobs, written once for both
// generations: a restore (the channel lost its server: ask which stations
// carry its program now and switch the caller's handle to one) and a migrate
// (the server asks the channel to move). Channels queue jobs through
// IChannelJobQueue from their own threads; the registry's job thread runs the
// front job (RunFront), one per cycle, and removes it when it ends, so a
// duplicate request for the same channel is refused until then.
//
// References: a job holds a reference on the channel (taken through its
// handle, only on a channel not stopped) across each query and drops it
// before each 1000 ms sleep, on the channel object it acquired; a release in
// between defers the deletion (the registry's deleted list), and the job then
// finds no channel and ends. No registry lock is held across a query, a sleep
// or a switch. The sleeps and the queries end early when the stop event is set.
//
// Generation differences (kQrx): QRX reads JSON, picks a random station
// among several and ends a restore at a reply status 404, switching with
// flags 4; ZVP reads XML, takes the first complete station, retries every
// parse failure and switches with flags 0.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "CMoxEvent.h"
#include "CMoxMutex.h"
#include "CMoxSync.h"
#include "CStdStr.h"
#include "MoxResult.h"
#include "core/channel/CRestoreInfoParser.h"
#include "core/channel/CRestoreInfoQuery.h"
#include "core/channel/IChannelJobQueue.h"
#include "core/channel/SwitchChannel.h"
#include "core/channel/TChannelTraits.h"
#include "core/services/CEngineClock.h"
#include "core/services/SysParamNames.h"
#include "core/services/TEngineConfig.h"
#include "core/wire/MsgGeneration.h"
#include "core/wire/MsgLog.h"

// One queued job.
struct _CHLIST_JOB {
    static constexpr uint32_t kMigrate = 1;
    static constexpr uint32_t kRestore = 2;

    uint32_t kind = 0;
    int64_t chid = -1;
    int64_t parentChid = -1;
    int64_t rootChid = -1;   // restore only
    std::wstring ipv4;       // migrate: the new station (empty when none given)
    std::wstring ipv6;
    uint16_t port = 0;
    int64_t newChid = -1;    // migrate: the channel id to switch to
    uint32_t code = 0;       // restore: the alert code that caused it
};

// What a job asks the service: the ids of the channel as it is now.
struct ChannelJobQuery {
    int option = 1;  // restore: 1..3; migrate: unused (the op mode decides)
    int64_t chid = -1;
    int64_t parentChid = -1;
    int64_t rootChid = -1;
    int32_t profileId = 0;
    uint32_t opMode = 0;
};

// The seams of the jobs: the real switch and queries by default, fakes in tests.
struct ChannelJobHooks {
    // Switches the handle (no caller notification) with the flags; 0 or a code.
    using Switch = std::function<MoxResult(void* handle, const wchar_t* ipv4, const wchar_t* ipv6, uint16_t port,
                                           int64_t newChid, uint32_t flags)>;
    // The reply body (UTF-8), empty on any failure. abort(param) != 0 ends it early.
    using Query = std::function<std::string(const ChannelJobQuery&, MoxSockAbortCB abort, void* param)>;
    Switch switchChannel;
    Query restoreQuery;
    Query migrateQuery;
};

#define CHJOB_LOG(level, fmt, ...) MSG_LOGA(level, Tr::kListLogFile, __func__, fmt __VA_OPT__(, ) __VA_ARGS__)

template <class G, class Channel, class Registry>
class TChannelJobs {
public:
    using Tr = TChannelTraits<G>;
    using Config = TEngineConfig<G>;
    static constexpr bool kQrx = std::is_same_v<G, QRXGeneration>;

    static constexpr uint32_t kRetrySleepMs = 1000;
    static constexpr int kMaxTries = 15;
    static constexpr MoxResult kErrDuplicate = 0xE0000000;
    static constexpr uint32_t kAlertRestoreV2 = 0xE0000019;
    static constexpr MoxResult kStatusGone = 404;
    static constexpr uint32_t kRestoreFlags = kQrx ? 4 : 0;
    static constexpr uint32_t kMigrateFlags = 2;

    TChannelJobs(Registry& registry, CMoxEvent& stop) : registry_(registry), stop_(stop) { hooks_ = DefaultHooks(); }

    // Replaces the seams (an empty member keeps the current one).
    void SetHooks(const ChannelJobHooks& h)
    {
        CMoxAutoLock g(hookLock_);
        if (h.switchChannel) hooks_.switchChannel = h.switchChannel;
        if (h.restoreQuery) hooks_.restoreQuery = h.restoreQuery;
        if (h.migrateQuery) hooks_.migrateQuery = h.migrateQuery;
    }

    [[nodiscard]] MoxResult Restore(int64_t chid, int64_t parentChid, int64_t rootChid, uint32_t code)
    {
        CMoxAutoLock g(jobLock_);
        if (Queued(chid)) {
            CHJOB_LOG(MOX_LOG_INFO, "already:chID=%lld,pchID=%lld,rchID=%lld", LL(chid), LL(parentChid), LL(rootChid));
            return kErrDuplicate;
        }
        _CHLIST_JOB job;
        job.kind = _CHLIST_JOB::kRestore;
        job.chid = chid;
        job.parentChid = parentChid;
        job.rootChid = rootChid;
        job.code = code;
        jobs_.push_back(std::move(job));
        CHJOB_LOG(MOX_LOG_INFO, "add:chID=%lld,pchID=%lld,rchID=%lld", LL(chid), LL(parentChid), LL(rootChid));
        return mox::kOk;
    }

    [[nodiscard]] MoxResult Migrate(int64_t chid, int64_t parentChid, const std::string& ipv4, const std::string& ipv6,
                                    uint16_t port, int64_t newChid)
    {
        CMoxAutoLock g(jobLock_);
        if (Queued(chid)) {
            CHJOB_LOG(MOX_LOG_INFO, "already:chID=%lld,pchID=%lld", LL(chid), LL(parentChid));
            return kErrDuplicate;
        }
        _CHLIST_JOB job;
        job.kind = _CHLIST_JOB::kMigrate;
        job.chid = chid;
        job.parentChid = parentChid;
        job.ipv4 = Wide(ipv4);
        job.ipv6 = Wide(ipv6);
        job.port = port;
        job.newChid = newChid;
        jobs_.push_back(std::move(job));
        CHJOB_LOG(MOX_LOG_INFO, "add:chID=%lld,pchID=%lld => %lld@[%s(%s)]:%d", LL(chid), LL(parentChid),
                  LL(newChid), ipv4.c_str(), ipv6.c_str(), port);
        return mox::kOk;
    }

    size_t Pending()
    {
        CMoxAutoLock g(jobLock_);
        return jobs_.size();
    }

    // Runs the front job, if any, then removes it. The job lock is held only
    // to copy and to remove the record.
    void RunFront()
    {
        _CHLIST_JOB job;
        {
            CMoxAutoLock g(jobLock_);
            if (jobs_.empty()) return;
            job = jobs_.front();
        }
        CHJOB_LOG(MOX_LOG_INFO, "job:start");
        if (job.kind == _CHLIST_JOB::kRestore) {
            DoRestore(job);
        } else if (job.kind == _CHLIST_JOB::kMigrate) {
            DoMigrate(job);
        }
        CHJOB_LOG(MOX_LOG_INFO, "job:end");
        CMoxAutoLock g(jobLock_);
        if (!jobs_.empty()) jobs_.pop_front();
    }

private:
    static long long LL(int64_t v) { return static_cast<long long>(v); }

    static std::wstring Wide(const std::string& s)
    {
        CStdStrA narrow(s.c_str());
        CStdStrW wide;
        (void)FromUTF8W(&narrow, &wide);
        return std::wstring(wide.c_str());
    }
    static std::string Narrow(const std::wstring& s)
    {
        CStdStrA out;
        (void)ToUTF8(s.c_str(), &out);
        return std::string(out.c_str());
    }

    // jobLock_ held.
    bool Queued(int64_t chid) const
    {
        for (const _CHLIST_JOB& j : jobs_)
            if (j.chid == chid) return true;
        return false;
    }

    // The channel registered for id with one more reference, unless it has
    // stopped; null (no reference) otherwise.
    Channel* getChannel(int64_t id)
    {
        void* handle = registry_.GetChannelContainer(id);
        if (handle == nullptr) return nullptr;
        Channel* ch = registry_.GetChannel(handle);
        if (ch != nullptr && ch->IsAlreadyStopped()) {
            registry_.ReleaseChannel(ch);
            return nullptr;
        }
        return ch;
    }
    // Dropped on the object acquired: a switch may have re-pointed the cell.
    void releaseChannel(Channel* ch) { registry_.ReleaseChannel(ch); }

    ChannelJobQuery QueryOf(Channel* ch, int option)
    {
        ChannelJobQuery q;
        q.option = option;
        q.chid = ch->GetChannelID();
        q.parentChid = ch->GetParentChannelID();
        q.rootChid = ch->GetRootChannelID();
        q.profileId = static_cast<int32_t>(ch->Info().GetProfileID());
        q.opMode = Config::OpMode();
        return q;
    }

    ChannelJobHooks Hooks()
    {
        CMoxAutoLock g(hookLock_);
        return hooks_;
    }

    static int Aborted(void* param) { return static_cast<CMoxEvent*>(param)->Wait(0) == 0 ? 1 : 0; }

    // A station of the reply: 0 with entry filled, or the parse result (404
    // ends a QRX restore; an empty list is reported as 0 with no station).
    MoxResult ChooseStation(const std::string& content, bool restore, _RESTORE_CHANNEL_INFO& entry, bool& found)
    {
        found = false;
        if constexpr (kQrx) {
            std::vector<_RESTORE_CHANNEL_INFO> entries;
            MoxResult rc;
            if (restore) {
                rc = parseChannelInfo(content.c_str(), entries);
            } else {
                std::vector<_MIGRATE_SVR_INFO> migrate;
                rc = parseMigrateInfo(content.c_str(), migrate);
                entries.assign(migrate.begin(), migrate.end());
            }
            if (rc != mox::kOk || entries.empty()) return rc;
            entry = entries.size() == 1 ? entries[0] : entries[static_cast<size_t>(std::rand()) % entries.size()];
            found = true;
            if (restore)
                CHJOB_LOG(MOX_LOG_INFO, "chInfo=%lld@[%s(%s)]:%d", LL(entry.prgmid), entry.stationip.c_str(),
                          entry.stationipv6.c_str(), entry.port);
            return mox::kOk;
        } else {
            CStdStrA narrow(content.c_str());
            CStdStrW wide;
            if (FromUTF8W(&narrow, &wide) != 0) {
                CHJOB_LOG(MOX_LOG_EOPR, "error[0x%08X]:convert content from UTF8", restore_info::kErrStationList);
                return restore_info::kErrStationList;
            }
            const MoxResult rc =
                restore ? restore_info::ParseStationXml(wide.c_str(), L"channels", L"channel", "chInfo", entry)
                        : restore_info::ParseStationXml(wide.c_str(), L"infos", L"info", "migInfo", entry);
            found = rc == mox::kOk;
            return rc;
        }
    }

    void DoRestore(const _CHLIST_JOB& job)
    {
        CHJOB_LOG(MOX_LOG_INFO, "job:restore self");
        CHJOB_LOG(MOX_LOG_INFO, "start");
        const ChannelJobHooks hooks = Hooks();
        bool done = false;
        for (int retry = 1; retry <= kMaxTries; ++retry) {
            Channel* ch = getChannel(job.chid);
            if (ch == nullptr) {
                CHJOB_LOG(MOX_LOG_EOPR, "error:no valid channel for job(chID=%lld)", LL(job.chid));
                break;
            }
            const uint32_t opMode = Config::OpMode();
            const int option = (opMode & restore_info::kOpModeV3) != 0 ? 3 : job.code == kAlertRestoreV2 ? 2 : 1;
            const std::string content = hooks.restoreQuery(QueryOf(ch, option), &Aborted, &stop_);
            if (content.empty()) {
                CHJOB_LOG(MOX_LOG_EOPR, "error:get channel info(chID=%lld)", LL(job.chid));
            } else {
                _RESTORE_CHANNEL_INFO entry;
                bool found = false;
                const MoxResult rc = ChooseStation(content, true, entry, found);
                if (!found) {
                    if constexpr (kQrx) {
                        CHJOB_LOG(MOX_LOG_EOPR, "error:parse channel info[%d](chID=%lld)", static_cast<int>(rc),
                                  LL(job.chid));
                        if (rc == kStatusGone) {
                            CHJOB_LOG(MOX_LOG_EOPR, "error:maybe already terminated(chID=%lld)", LL(job.chid));
                            releaseChannel(ch);
                            break;
                        }
                    } else {
                        CHJOB_LOG(MOX_LOG_EOPR, "error:parse channel info(chID=%lld)", LL(job.chid));
                    }
                } else {
                    done = SwitchTo(hooks, job.chid, entry, kRestoreFlags, true);
                    releaseChannel(ch);
                    break;
                }
            }
            releaseChannel(ch);
            CHJOB_LOG(MOX_LOG_INFO, "try again(chID=%lld,retry=%d)", LL(job.chid), retry);
            if (CEngineClock::WaitMs(stop_, kRetrySleepMs) != 1) return;  // stopping: the engine closes the channel
        }
        if (done) return;
        if (Channel* ch = getChannel(job.chid)) {
            ch->Alert(job.code, true);
            releaseChannel(ch);
        }
    }

    // True when the switch succeeded.
    bool SwitchTo(const ChannelJobHooks& hooks, int64_t chid, const _RESTORE_CHANNEL_INFO& entry, uint32_t flags,
                  bool logResult)
    {
        void* handle = registry_.GetChannelContainer(chid);
        if (handle == nullptr) {
            CHJOB_LOG(MOX_LOG_EOPR, "error:no valid channel for job(chID=%lld)", LL(chid));
            return false;
        }
        const std::wstring ip = Wide(entry.stationip);
        const std::wstring ipv6 = Wide(entry.stationipv6);
        const MoxResult rc = hooks.switchChannel(handle, ip.c_str(), ipv6.c_str(), entry.port, entry.prgmid, flags);
        if (!logResult) return rc == mox::kOk;
        if (rc == mox::kOk) {
            CHJOB_LOG(MOX_LOG_INFO, "switch succeeded(chID=%lld)", LL(chid));
            return true;
        }
        CHJOB_LOG(MOX_LOG_EOPR, "error[%08X]:switch channel(chID=%lld)", rc, LL(chid));
        return false;
    }

    static bool ValidAddress(const _CHLIST_JOB& job)
    {
        if (!job.ipv4.empty() && job.ipv4 != L"255.255.255.255") return true;
        return !job.ipv6.empty() && job.ipv6 != L"::";
    }

    void DoMigrate(const _CHLIST_JOB& job)
    {
        CHJOB_LOG(MOX_LOG_INFO, "job:migrate");
        if (Config::Param(ESysParam::QRX_MIGRATE_ENABLE) == 0) return;
        CHJOB_LOG(MOX_LOG_INFO, "start");
        MigrateSteps(job);
        CHJOB_LOG(MOX_LOG_INFO, "end");
    }

    void MigrateSteps(const _CHLIST_JOB& job)
    {
        const ChannelJobHooks hooks = Hooks();
        void* handle = registry_.GetChannelContainer(job.chid);
        if (handle == nullptr) {
            CHJOB_LOG(MOX_LOG_EOPR, "error:no valid channel container for job(chID=%lld)", LL(job.chid));
            return;
        }
        if (Config::Param(ESysParam::QRX_MIGRATE_USE_REDIR_INFO) == 1 && ValidAddress(job) && job.port != 0 &&
            job.newChid != -1) {
            (void)hooks.switchChannel(handle, job.ipv4.c_str(), job.ipv6.c_str(), job.port, job.newChid, kMigrateFlags);
            return;
        }
        CHJOB_LOG(MOX_LOG_INFO, "job:no valid redirection info");
        if (Config::Param(ESysParam::QRX_MIGRATE_USE_XML_INFO) != 1) return;
        Channel* ch = getChannel(job.chid);
        if (ch == nullptr) {
            CHJOB_LOG(MOX_LOG_EOPR, "error:no valid channel for job(chID=%lld)", LL(job.chid));
            return;
        }
        const std::string content = hooks.migrateQuery(QueryOf(ch, 0), &Aborted, &stop_);
        if (content.empty()) {
            CHJOB_LOG(MOX_LOG_EOPR, "error:get migrate info(chID=%lld)", LL(job.chid));
            releaseChannel(ch);
            return;
        }
        _RESTORE_CHANNEL_INFO entry;
        bool found = false;
        const MoxResult rc = ChooseStation(content, false, entry, found);
        if (!found) {
            CHJOB_LOG(MOX_LOG_EOPR, "error[0x%08X]:parse migrate info(chID=%lld)", rc, LL(job.chid));
            releaseChannel(ch);
            return;
        }
        const std::wstring ip = Wide(entry.stationip);
        const std::wstring ipv6 = Wide(entry.stationipv6);
        // The handle of the job's start: the switch checks that it is still live.
        (void)hooks.switchChannel(handle, ip.c_str(), ipv6.c_str(), entry.port, entry.prgmid, kMigrateFlags);
        releaseChannel(ch);
    }

    // The real switch (without a caller notification) and queries.
    static ChannelJobHooks DefaultHooks()
    {
        ChannelJobHooks h;
        h.switchChannel = [](void* handle, const wchar_t* ip, const wchar_t* ipv6, uint16_t port, int64_t chid,
                             uint32_t flags) -> MoxResult {
            return SwitchChannel<G>(handle, ip, ipv6, port, chid, false, static_cast<int>(flags));
        };
        h.restoreQuery = [](const ChannelJobQuery& q, MoxSockAbortCB abort, void* param) {
            CStdStrA content;
            if constexpr (kQrx) {
                (void)getChannelInfo(static_cast<RestoreOption>(q.option), q.chid, q.parentChid, q.rootChid,
                                     q.profileId, &content, abort, param);
            } else {
                (void)restore_info::ZvpGetProgramList(q.option, q.chid, q.parentChid, q.rootChid, q.profileId,
                                                      &content, abort, param);
            }
            return std::string(content.c_str());
        };
        h.migrateQuery = [](const ChannelJobQuery& q, MoxSockAbortCB abort, void* param) {
            CStdStrA content;
            if constexpr (kQrx) {
                (void)getMigrateInfo(q.opMode, q.chid, q.parentChid, q.rootChid, q.profileId, &content, abort, param);
            } else {
                (void)restore_info::ZvpGetMigrateInfo(q.opMode, q.chid, q.parentChid, q.rootChid, q.profileId,
                                                      &content, abort, param);
            }
            return std::string(content.c_str());
        };
        return h;
    }

    Registry& registry_;
    CMoxEvent& stop_;
    CMoxMutex jobLock_;
    std::deque<_CHLIST_JOB> jobs_;  // jobLock_; the front one runs
    CMoxMutex hookLock_;
    ChannelJobHooks hooks_;  // hookLock_
};

#undef CHJOB_LOG
