// The two worker threads of a broadcaster uplink, both generations: the send
// thread (_qrx_caster_proc), which moves queued units to the server, sends
// the stop message, reconnects after a socket error and gives the channel its
// error when it cannot, and the listen thread (_qrx_caster_listen_proc), which
// reads what the server sends on the uplink and hands it to the codec with the
// channel as context. Caster is TCaster<G>, whose internals these friends use.
//
// Contract:
// - The send thread belongs to the caster (joined by Shutdown) and lives
//   across reconnects: a reconnect opens the caster again on this thread and,
//   once accepted, the next connection's pass starts here with a new listen
//   thread. The listen thread is started and joined by the send thread, once
//   per connection.
// - Both end on the caster's stop event. The send thread wakes the listen
//   thread by shutting the connection down (after the stop message) and then
//   joins it; no thread is ever killed.
// - The send thread never sleeps while units are queued: its wait ends as soon
//   as a unit is queued or the stop event is set.
// - An error read on the uplink after the stop event is set (the connection
//   shut down by the send thread itself) is not an error of the uplink.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "CMoxSockWait.h"
#include "CMoxSocket.h"
#include "CMoxThread.h"
#include "MoxBin.h"
#include "MoxResult.h"
#include "MoxSockResult.h"
#include "core/services/CEngineClock.h"
#include "core/wire/MsgLog.h"
#include "core/wire/TMediaFrame.h"
#include "core/wire/TMsgHeader.h"
#include "core/wire/TMsgValueArg.h"
#include "zorvqrx/zorvqrx_channel.h"

#define WORKER_LOG(level, func, fmt, ...) \
    MSG_LOGA(level, Caster::Ct::kLogFile, func, fmt __VA_OPT__(, ) __VA_ARGS__)

template <class Caster>
class TCasterListener;

template <class Caster>
class TCasterSender {
public:
    using G = typename Caster::Channel::Generation;
    using Header = TMsgHeader<G>;
    using Holder = typename Caster::Queue::Holder;

    // How long one wait for a unit lasts while the queue is empty.
    static constexpr uint32_t kWaitForUnitMs = 100;

    // The thread procedure; arg: the _MOX_THREAD_RECORD of the caster.
    static void* Proc(void* arg)
    {
        auto* rec = static_cast<_MOX_THREAD_RECORD*>(arg);
        Run(*static_cast<Caster*>(rec->arg), rec->thread);
        return nullptr;
    }

private:
    static constexpr const char* kFunc = "_qrx_caster_proc";

    static void Run(Caster& c, CMoxThread* self)
    {
        Caster::tlWorkerOf_ = &c;
        c.threads_.Add(self);
        WORKER_LOG(MOX_LOG_INFO, kFunc, "start:ch=%lld", static_cast<long long>(c.ch_.GetChannelID()));
        for (;;) {
            // One pass per accepted connection.
            if (StartListener(c)) {
                while (!c.queue_.IsStopSet()) SendOne(c);
                WORKER_LOG(MOX_LOG_INFO, kFunc, "stop:i got it");
                SendStopMessage(c);
                WORKER_LOG(MOX_LOG_INFO, kFunc, "now waiting for listening thread termination...");
                c.uplink_.Shutdown();
                JoinListener(c);
            }
            c.queue_.ResetStop();
            c.uplink_.Close();
            if (!Reconnect(c)) break;
        }
        WORKER_LOG(MOX_LOG_INFO, kFunc, "end[0x%08X]:ch=%lld", c.GetLastError(),
                   static_cast<long long>(c.ch_.GetChannelID()));
        c.threads_.Remove(self);
        Caster::tlWorkerOf_ = nullptr;
        c.senderRunning_.store(false);  // the last touch of the caster
    }

    static bool StartListener(Caster& c)
    {
        c.listenThread_.reset(getCMoxThread());
        const int err = c.listenThread_
                            ? c.listenThread_->Create(nullptr, 0, &TCasterListener<Caster>::Proc, &c, 0,
                                                      MOX_THREAD_RECORD)
                            : -1;
        if (err == 0) return true;
        WORKER_LOG(MOX_LOG_EOPR, kFunc, "error[%u]:create listening thread", static_cast<unsigned>(err));
        c.listenThread_.reset();
        c.SetLastError(mox::kErrStartService);
        return false;
    }

    static void JoinListener(Caster& c)
    {
        if (!c.listenThread_) return;
        const auto& t = c.timings_;
        const uint32_t limit = t.sendMs + t.recvMs + t.selectMs;
        if (c.listenThread_->Join(limit) != 0) {
            // It was woken (stop event, shut-down connection); it is never
            // killed, and its object goes only once it has ended.
            WORKER_LOG(MOX_LOG_EOPR, kFunc, "terminating listening thread...");
            WORKER_LOG(MOX_LOG_INFO, kFunc, "!!! thread still alive !!!");
            (void)c.listenThread_->Join();
        } else {
            WORKER_LOG(MOX_LOG_INFO, kFunc, "waiting OK");
        }
        c.listenThread_.reset();
    }

    // One pass: a unit taken and sent, or the wait for one.
    static void SendOne(Caster& c)
    {
        const long long chid = static_cast<long long>(c.ch_.GetChannelID());
        bool timedOut = false;
        std::unique_ptr<Holder> h = c.queue_.Take(kWaitForUnitMs, &timedOut);
        if (!h) {
            if (timedOut) WORKER_LOG(MOX_LOG_WARN, kFunc, "time out for waiting for not empty");
            if (!c.IsValidDataGenerating()) Quit(c, Caster::kErrSourceQuiet);
            return;
        }
        _BIN* unit = h->GetUnit();
        if (unit->data == nullptr || unit->size == 0) {
            WORKER_LOG(MOX_LOG_WARN, kFunc, "error:no real media data(ch=%lld)", chid);
            c.queue_.Finish(std::move(h));
            return;
        }
        if (!c.IsValidDataGenerating()) {
            Quit(c, Caster::kErrSourceQuiet);
            c.queue_.Finish(std::move(h));
            return;
        }
        c.lastSend_.store(CEngineClock::TickMs());
        Header hdr;
        MoxResult rc = TMediaFrame<G>::MakeHeader(&hdr, c.ch_, h->GetDataType(), unit->size, 0);
        if (rc != mox::kOk) {
            if (rc == TMediaFrame<G>::kErrUnknownDataType)
                WORKER_LOG(MOX_LOG_EOPR, kFunc, "error: unexpected data type(0x%X)", h->GetDataType());
            Quit(c, rc);
            c.queue_.Finish(std::move(h));
            return;
        }
        _BIN head{static_cast<uint32_t>(sizeof hdr.raw), hdr.raw};
        rc = c.uplink_.Send(&head, unit, 0, &c, &Caster::AbortUnit);
        if (rc == mox::kOk) {
            c.queue_.Finish(std::move(h));
            if (c.cutDown_.exchange(false)) {
                WORKER_LOG(MOX_LOG_INFO, kFunc, "forced connection down(ch=%lld)", chid);
                Quit(c, Caster::kErrCutDown);
                c.uplink_.Shutdown();
            }
            return;
        }
        // The unit waits at the front for the next connection.
        c.queue_.Restore(std::move(h));
        if (rc == mox::kSockSend && c.queue_.IsStopSet()) return;  // cut short by the stop itself
        WORKER_LOG(MOX_LOG_EOPR, kFunc, "error[0x%08X]:send 0x%X message(len=%d)", rc, hdr.Type(),
                   static_cast<int>(unit->size + sizeof hdr.raw));
        Quit(c, rc);
    }

    // The uplink ends with code as its error (unless one is stored).
    static void Quit(Caster& c, MoxResult code)
    {
        c.SetLastError(code);
        c.Stop();
    }

    // BROADCAST_STOP_EX with the stop code, unless a socket error ended the
    // connection of a channel that still runs.
    static void SendStopMessage(Caster& c)
    {
        const MoxResult err = c.GetLastError();
        if (Caster::IsSocketError(err) && !c.ch_.IsStopped()) {
            WORKER_LOG(MOX_LOG_INFO, kFunc, "don't send QRX_BROADCAST_STOP because of socket error[0x%08X]", err);
            return;
        }
        MsgU32Arg code(c.stopError_.load());
        _BIN msg{};
        MoxResult rc = c.codec_.Create(&c.ch_, Caster::kBroadcastStopEx, &msg, &code);
        if (rc != mox::kOk) {
            WORKER_LOG(MOX_LOG_EOPR, kFunc, "error[0x%08X]:create QRX_BROADCAST_STOP", rc);
        } else if ((rc = c.SendWhole(msg, c.timings_.stopSendMs, &Caster::AbortShutdown)) != mox::kOk) {
            const auto server = c.ch_.GetServer();
            WORKER_LOG(MOX_LOG_EOPR, kFunc, "error[0x%08X]:send QRX_BROADCAST_STOP(%s:%d),len=%d", rc,
                       server.GetIP().c_str(), server.port, static_cast<int>(msg.size));
        }
        BINReset(&msg);
    }

    // After a connection ended: true when a new one is up (next pass), false
    // when the thread ends. A socket error is retried for the reconnect
    // window; when the channel cannot go on, it stops with the error.
    static bool Reconnect(Caster& c)
    {
        MoxResult err = c.GetLastError();
        if (err == mox::kOk) return false;
        if (c.IsSourceQuiet()) {
            err = Caster::kErrSourceQuiet;
            c.ReplaceLastError(err);
        }
        const auto start = std::chrono::steady_clock::now();
        const auto window = std::chrono::milliseconds(c.timings_.retryWindowMs);
        while (Caster::IsSocketError(err) && !c.ch_.IsStopped() && !c.shutdown_.load() &&
               std::chrono::steady_clock::now() - start <= window) {
            WORKER_LOG(MOX_LOG_INFO, kFunc, "broadcasting socket error[0x%08X]===>retrying", err);
            if (c.PauseMs(c.timings_.retryPauseMs)) break;
            const auto server = c.ch_.GetServer();
            c.ch_.Info().SetBroptBits(Caster::kBroptRetry, true);
            const MoxResult rc = c.Open(server.ipv4.empty() ? nullptr : server.ipv4.c_str(),
                                        server.ipv6.empty() ? nullptr : server.ipv6.c_str(), server.port);
            c.ch_.Info().SetBroptBits(Caster::kBroptRetry, false);
            if (rc == mox::kOk) {
                c.ReplaceLastError(mox::kOk);
                return true;
            }
            WORKER_LOG(MOX_LOG_EOPR, kFunc, "error[0x%08X]:retrying broadcasting", rc);
            err = rc;
            c.ReplaceLastError(rc);
        }
        // A stopped channel or a caster going away needs no word.
        if (c.shutdown_.load() || c.ch_.IsStopped()) return false;
        if (!Caster::Ct::kStopCodeOnlyForSpecial || (c.ch_.Info().GetBropt() & ZORVQRX_BROPT_SPECIAL))
            c.ch_.SetCastStopError(Caster::kErrCastGaveUp);
        c.ch_.Error(err);
        return false;
    }
};

template <class Caster>
class TCasterListener {
public:
    using G = typename Caster::Channel::Generation;
    using Header = TMsgHeader<G>;

    // Idle waits between two rounds of the channel's multi-source clean-up:
    // their count times the wait reaches this many milliseconds.
    static constexpr uint32_t kCollectAfterMs = 15001;

    static void* Proc(void* arg)
    {
        auto* rec = static_cast<_MOX_THREAD_RECORD*>(arg);
        Run(*static_cast<Caster*>(rec->arg), rec->thread);
        return nullptr;
    }

private:
    static constexpr const char* kFunc = "_qrx_caster_listen_proc";

    static void Run(Caster& c, CMoxThread* self)
    {
        Caster::tlWorkerOf_ = &c;
        c.threads_.Add(self);
        WORKER_LOG(MOX_LOG_INFO, kFunc, "start");
        const uint32_t selectMs = c.timings_.selectMs;
        uint64_t generation = c.uplink_.Generation();
        std::unique_ptr<CMoxSocket> reader = c.uplink_.OpenReader(c.timings_.recvMs);
        uint32_t idle = 0;
        for (;;) {
            if (c.queue_.IsStopSet()) {
                WORKER_LOG(MOX_LOG_INFO, kFunc, "stop:i got it");
                break;
            }
            if (!reader) {
                Fail(c, mox::SockCode(mox::kSockAccept, EBADF));
                continue;
            }
            int err = 0;
            const auto deadline = CMoxSockWait::DeadlineIn(selectMs);
            const auto waited = CMoxSockWait::Wait(reader->GetSocket(), POLLIN, deadline, nullptr, nullptr, &err,
                                                   nullptr, nullptr);
            if (waited == CMoxSockWait::kFailed) {
                WORKER_LOG(MOX_LOG_EOPR, kFunc, "error[%d]:socket multiplexing(ch=%lld)", err,
                           static_cast<long long>(c.ch_.GetChannelID()));
                Fail(c, mox::SockCode(mox::kSockAccept, err));
                continue;
            }
            if (waited == CMoxSockWait::kTimedOut) {
                WORKER_LOG(MOX_LOG_DBGX, kFunc, "time limit(%d msec) expired for socket multiplexing(ch=%lld)",
                           static_cast<int>(selectMs), static_cast<long long>(c.ch_.GetChannelID()));
                if (uint64_t(++idle) * selectMs >= kCollectAfterMs) {
                    c.ch_.gcMultiChannel();
                    idle = 0;
                }
                continue;
            }
            ReadOne(c, *reader);
            // A redirection read on the uplink moved it to another server.
            if (c.uplink_.Generation() != generation) {
                generation = c.uplink_.Generation();
                if (reader) reader->Close();
                reader = c.uplink_.OpenReader(c.timings_.recvMs);
            }
        }
        if (reader) reader->Close();
        c.threads_.Remove(self);
        WORKER_LOG(MOX_LOG_INFO, kFunc, "end[0x%08X]", c.GetLastError());
        Caster::tlWorkerOf_ = nullptr;
    }

    // One message of the server: header, body, the codec's reader.
    static void ReadOne(Caster& c, CMoxSocket& reader)
    {
        const long long chid = static_cast<long long>(c.ch_.GetChannelID());
        Header hdr{};
        MoxResult rc = reader.RecvDataWithCB(hdr.raw, static_cast<int>(sizeof hdr.raw), 0, &c, &AbortRead);
        if (rc != mox::kOk) {
            WORKER_LOG(MOX_LOG_EOPR, kFunc, "error[0x%08X]:receive message(len=%d)", rc,
                       static_cast<int>(sizeof hdr.raw));
            Fail(c, rc);
            return;
        }
        if ((rc = c.codec_.CheckMsgEx(c.ch_.GetChannelID(), &hdr, c.ch_.GetVersionByte())) != mox::kOk) {
            WORKER_LOG(MOX_LOG_EOPR, kFunc, "error[0x%08X]:invalid message(ch=%lld)", rc, chid);
            Fail(c, rc);
            return;
        }
        const uint32_t len = hdr.BodyLength();
        _BIN body{};
        if (len > 0) {
            rc = static_cast<MoxResult>(BINAlloc(&body, len, 0));
            if (rc != mox::kOk) {
                WORKER_LOG(MOX_LOG_EOPR, kFunc, "error[0x%08X]:memory allocation(len=%u)", rc, len);
                Fail(c, rc);
                return;
            }
            rc = reader.RecvDataWithCB(body.data, static_cast<int>(len), 0, &c, &AbortRead);
            if (rc != mox::kOk) {
                const auto server = c.ch_.GetServer();
                WORKER_LOG(MOX_LOG_EOPR, kFunc, "error[0x%08X]:receive data(%s:%d),len=%u", rc,
                           server.GetIP().c_str(), server.port, len);
                BINReset(&body);
                Fail(c, rc);
                return;
            }
        }
        rc = c.codec_.Process(&c.ch_, hdr.Type(), body.data, len, nullptr);
        BINReset(&body);
        if (rc != mox::kOk) {
            WORKER_LOG(MOX_LOG_EOPR, kFunc, "error[0x%08X]:process msg(0x%X)", rc, hdr.Type());
            Fail(c, rc);
        }
    }

    // An error of the uplink stops the caster, unless the stop came first
    // (then the connection was shut down on purpose).
    static void Fail(Caster& c, MoxResult rc)
    {
        if (!c.queue_.IsStopSet()) c.SetLastError(rc);
        c.Stop();
    }

    static int AbortRead(void* p)
    {
        auto* c = static_cast<Caster*>(p);
        return c->shutdown_.load() || c->queue_.IsStopSet() ? -1 : 0;
    }
};

#undef WORKER_LOG
