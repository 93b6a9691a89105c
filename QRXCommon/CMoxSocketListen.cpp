// The listening side of CMoxSocket: port choice, listening sockets, accept.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "CMoxLog.h"
#include "CMoxPortRange.h"
#include "CMoxSocket.h"
#include "IMoxConnector.h"
#include "MoxMonotonic.h"
#include "MoxResolve.h"

namespace {

// Binds fd to port on every local IPv4 interface. A false return leaves errno as bind() set it,
// and the callers copy it at once to tell a taken port (EADDRINUSE) from other failures.
bool BindV4(int fd, unsigned short port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    sa.sin_port = htons(port);
    return bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

// The passive wildcard addresses for port p; null (logged) on failure.
addrinfo* PassiveAddrs(int p, int* gaiOut, int* errOut) {
    // The longest port text, "65535", needs six bytes with its terminator, so eight are enough.
    char portText[8];
    std::snprintf(portText, sizeof portText, "%d", p);
    addrinfo* res = nullptr;
    // A null host together with AI_PASSIVE yields the wildcard addresses, and AF_UNSPEC allows
    // both IPv4 and IPv6 entries. Each entry already carries port p in its sockaddr, so a list
    // serves one port only. The caller owns the list and releases it with freeaddrinfo().
    int gai = mox::ResolveTcp(nullptr, portText, AF_UNSPEC, AI_PASSIVE, &res, errOut);
    *gaiOut = gai;
    if (gai != 0) {
        MOX_LOGA(MOX_LOG_EOPR, "error[%d,%d]:getaddrinfo(port=%d)", gai, *errOut, p);
        return nullptr;
    }
    return res;
}

// A link-local IPv6 address is ambiguous without the interface it belongs to: fe80::1 with scope 0
// gives true, while the wildcard :: gives false. Callers only log the result and still attempt the
// bind.
bool LinkLocalWithoutScope(const addrinfo* ai) {
    if (ai->ai_family != AF_INET6) return false;
    const auto* a6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
    return IN6_IS_ADDR_LINKLOCAL(&a6->sin6_addr) && a6->sin6_scope_id == 0;
}

}  // namespace

MoxResult CMoxSocket::SetPeerSvrPort(unsigned short first, unsigned short last) {
    return CMoxPortRange::SetPeerSvrPort(first, last);
}

// Probes the scan range in ascending order by really binding. It is static, so a failure is
// reported by the returned code alone and no object's saved error changes.
MoxResult CMoxSocket::FindAvailablePortV4(unsigned short* port) {
    if (!port) {
        MOX_LOGA(MOX_LOG_EOPR, "error:invalid argument(%s)", "null");
        return mox::kErrInvalidArgument;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        int err = errno;
        MOX_LOGA(MOX_LOG_EOPR, "error[%d]:create socket", err);
        return mox::SockCode(mox::kSockCreate, err);
    }
    unsigned short first = 0, last = 0;
    CMoxPortRange::GetScanRange(&first, &last);
    // An int walks the range, so that a range ending at 65535 ends.
    for (int p = first; p <= last; ++p) {
        // One descriptor serves the whole scan, because a bind() that fails with EADDRINUSE leaves
        // the socket unbound and ready for the next port.
        if (BindV4(fd, static_cast<unsigned short>(p))) {
            // Closing the probe frees the port again, so the answer is only a candidate: another
            // process may bind it before the caller does. ServerV4 covers that gap by scanning
            // again when its own bind finds the port taken.
            close(fd);
            *port = static_cast<unsigned short>(p);
            return mox::kOk;
        }
        int err = errno;
        // Only a taken port moves the scan on. Another error, such as EACCES on a privileged port,
        // ends it with that errno in the code, whereas FindAvailablePortEx goes on to the next
        // port after any bind error.
        if (err == EADDRINUSE) {
            MOX_LOGA(MOX_LOG_INFO, "port(%d) is using", p);
            continue;
        }
        MOX_LOGA(MOX_LOG_EOPR, "error[%d]:bind socket", err);
        close(fd);
        return mox::SockCode(mox::kSockBind, err);
    }
    MOX_LOGA(MOX_LOG_EOPR, "error:all ports bound");
    close(fd);
    return mox::kSockBind;
}

MoxResult CMoxSocket::FindAvailablePortEx(unsigned short* port) {
    if (!port) {
        MOX_LOGA(MOX_LOG_EOPR, "error:invalid argument(%s)", "null");
        return mox::kErrInvalidArgument;
    }
    unsigned short first = 0, last = 0;
    CMoxPortRange::GetScanRange(&first, &last);
    for (int p = first; p <= last; ++p) {
        int gai = 0, gerr = 0;
        addrinfo* res = PassiveAddrs(p, &gai, &gerr);
        // A failed lookup costs only this port; PassiveAddrs has logged it and there is no list to
        // free.
        if (!res) continue;
        bool allBound = true;
        for (addrinfo* ai = res; ai; ai = ai->ai_next) {
            int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
            if (fd < 0) {
                int err = errno;
                MOX_LOGA(MOX_LOG_EOPR, "error[%d]:create socket(af=%d)", err, ai->ai_family);
                if ((err == EPROTONOSUPPORT || err == EAFNOSUPPORT) && ai->ai_next) {
                    MOX_LOGA(MOX_LOG_INFO, "[%d]keep going...", err);
                    continue;
                }
                allBound = false;
                break;
            }
            if (ai->ai_family == AF_INET6) {
                // As the listener will be: IPv6 only, so the IPv4 wildcard is its own bind.
                int on = 1;
                setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
            }
            if (LinkLocalWithoutScope(ai))
                MOX_LOGA(MOX_LOG_EOPR, "error:IPv6 link local addresses should specify a scope ID");
            if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
                int err = errno;
                if (err == EADDRINUSE) MOX_LOGA(MOX_LOG_INFO, "port(%d) is using(af=%d)", p, ai->ai_family);
                else MOX_LOGA(MOX_LOG_EOPR, "error[%d]:bind socket(af=%d)", err, ai->ai_family);
                close(fd);
                allBound = false;
                break;
            }
            close(fd);
        }
        // Freed before the verdict is looked at, so that the successful return and the step to the
        // next port both leave no list behind.
        freeaddrinfo(res);
        if (allBound) {
            *port = static_cast<unsigned short>(p);
            return mox::kOk;
        }
    }
    MOX_LOGA(MOX_LOG_EOPR, "error:all ports bound");
    // The bare bind code, without an errno, since the ports may have failed for different reasons.
    return mox::kSockBind;
}

void CMoxSocket::CloseListenSocks() {
    for (int& fd : m_hServerSock) {
        if (fd != -1) {
            close(fd);
            fd = -1;
        }
    }
}

// Returns the result of the last close() made, or 0 when no slot was held. Each slot goes back to
// -1, so a second call finds nothing to close and cannot hit a descriptor number that has been
// reused since.
int CMoxSocket::ServerClose() {
    int rc = 0;
    for (int& fd : m_hServerSock) {
        if (fd != -1) {
            rc = close(fd);
            fd = -1;
        }
    }
    return rc;
}

MoxResult CMoxSocket::Server(unsigned short* port) { return m_bIPv6 ? ServerEx(port) : ServerV4(port); }

MoxResult CMoxSocket::ServerV4(unsigned short* port) {
    // Old listeners go first, even if the argument then proves null. Were they still open, asking
    // for the same port again would collide with this object's own socket.
    CloseListenSocks();
    if (!port) {
        MOX_LOGA(MOX_LOG_EOPR, "error:invalid argument(%s)", "null");
        return mox::kErrInvalidArgument;
    }
    // The scan and the retries work on a copy, so the caller's value stays as given until a bind
    // has succeeded.
    unsigned short p = *port;
    if (p == 0) {
        MoxResult rc = FindAvailablePortV4(&p);
        if (rc != mox::kOk) return rc;
    }
    // Listening descriptors never block: a connection that poll() saw may be
    // gone by the time accept4() asks for it.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        int err = SaveErr(errno);
        MOX_LOGA(MOX_LOG_EOPR, "error[%d]:create socket", err);
        return mox::SockCode(mox::kSockCreate, err);
    }
    // Stored before the bind so that CloseListenSocks() releases it on each failing exit below.
    m_hServerSock[0] = fd;
    // Ends on a successful bind, on an error other than EADDRINUSE, or when the scan finds nothing
    // free. A requested port that is taken is therefore replaced, not refused: the scan starts at
    // the beginning of the range, not after the requested port, and the caller must read *port to
    // learn the result.
    while (!BindV4(fd, p)) {
        int err = SaveErr(errno);
        if (err != EADDRINUSE) {
            MOX_LOGA(MOX_LOG_EOPR, "error[%d]:bind socket", err);
            CloseListenSocks();
            return mox::SockCode(mox::kSockBind, err);
        }
        // Taken meanwhile (or given taken): the next free port of the range.
        MoxResult rc = FindAvailablePortV4(&p);
        if (rc != mox::kOk) {
            MOX_LOGA(MOX_LOG_EOPR, "error[0x%08X]:no available port", rc);
            CloseListenSocks();
            return rc;
        }
        // A short pause between rounds, so that repeatedly losing the port to another process does
        // not become a busy loop.
        mox::SleepMs(1);
    }
    *port = p;
    if (listen(fd, kListenBacklog) != 0) {
        int err = SaveErr(errno);
        MOX_LOGA(MOX_LOG_EOPR, "error[%d]:listen socket", err);
        CloseListenSocks();
        return mox::SockCode(mox::kSockListen, err);
    }
    return mox::kOk;
}

// Opens one listener per wildcard address, all on the same port, packed into the slots from 0
// upwards. An address that fails for a reason other than a taken port is skipped, and the call
// succeeds if at least one listener remains.
MoxResult CMoxSocket::ServerEx(unsigned short* port) {
    CloseListenSocks();
    if (!port) {
        MOX_LOGA(MOX_LOG_EOPR, "error:invalid argument(%s)", "null");
        return mox::kErrInvalidArgument;
    }
    unsigned short p = *port;
    if (p == 0) {
        MoxResult rc = FindAvailablePortEx(&p);
        if (rc != mox::kOk) return rc;
    }
    int gai = 0, gerr = 0;
    addrinfo* res = PassiveAddrs(p, &gai, &gerr);
    if (!res) return mox::SockCode(mox::kSockResolve, gerr);

    MoxResult last = mox::kOk;
    int idx = 0;
    addrinfo* ai = res;
    // idx advances only after a successful listen(), so a failed address leaves its slot to the
    // next one. The bound keeps a long address list inside m_hServerSock.
    while (ai && idx < kMaxListenSocks) {
        int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) {
            int err = SaveErr(errno);
            MOX_LOGA(MOX_LOG_EOPR, "error[%d]:create socket(af=%d)", err, ai->ai_family);
            last = mox::SockCode(mox::kSockCreate, err);
            ai = ai->ai_next;
            continue;
        }
        m_hServerSock[idx] = fd;
        if (ai->ai_family == AF_INET6) {
            int on = 1;
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
            if (LinkLocalWithoutScope(ai))
                MOX_LOGA(MOX_LOG_EOPR, "error:IPv6 link local addresses should specify a scope ID");
        }
        if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            int err = SaveErr(errno);
            if (err == EADDRINUSE) {
                // Start over on the next free port, every address again.
                CloseListenSocks();
                idx = 0;
                MoxResult rc = FindAvailablePortEx(&p);
                if (rc != mox::kOk) {
                    MOX_LOGA(MOX_LOG_EOPR, "error[0x%08X]:no available port(af=%d)", rc, ai->ai_family);
                    last = rc;
                    // Leaves through the common exit: the list is freed, every slot is already -1,
                    // and so last, now the scan's code, is returned.
                    break;
                }
                mox::SleepMs(1);
                // The old entries hold the old port, so a new list is needed. ai points into the
                // old one and must not be used again until it is set to the new head.
                freeaddrinfo(res);
                res = PassiveAddrs(p, &gai, &gerr);
                // Nothing to undo here: the listeners were closed before the scan and the old list
                // has been freed.
                if (!res) return mox::SockCode(mox::kSockResolve, gerr);
                ai = res;
                continue;
            }
            MOX_LOGA(MOX_LOG_EOPR, "error[%d]:bind socket(af=%d)", err, ai->ai_family);
            close(fd);
            m_hServerSock[idx] = -1;
            last = mox::SockCode(mox::kSockBind, err);
            ai = ai->ai_next;
            continue;
        }
        if (listen(fd, kListenBacklog) != 0) {
            int err = SaveErr(errno);
            MOX_LOGA(MOX_LOG_EOPR, "error[%d]:listen socket(af=%d)", err, ai->ai_family);
            close(fd);
            m_hServerSock[idx] = -1;
            last = mox::SockCode(mox::kSockListen, err);
            ai = ai->ai_next;
            continue;
        }
        MOX_LOGA(MOX_LOG_INFO, "server sock(idx=%d,sock=%d,af=%d,port=%d)", idx, fd, ai->ai_family, p);
        ++idx;
        ai = ai->ai_next;
    }
    freeaddrinfo(res);
    // One held slot is enough for success; an error kept in last from another address is then
    // dropped.
    for (int fd : m_hServerSock) {
        if (fd != -1) {
            *port = p;
            return mox::kOk;
        }
    }
    MOX_LOGA(MOX_LOG_EOPR, "error:no available server socket");
    return last;
}

MoxResult CMoxSocket::Accept() { return m_bIPv6 ? AcceptEx() : AcceptV4(); }

MoxResult CMoxSocket::AcceptV4() { return AcceptEx(); }

MoxResult CMoxSocket::AcceptEx() { return AcceptImpl(nullptr, nullptr); }

MoxResult CMoxSocket::AcceptWithCB(void* param, MoxSockAbortCB cb) { return AcceptImpl(param, cb); }

// The connector hands over a ready descriptor, or a negative value with the reason in errno.
// SetSocket() then makes it this object's connection, as on the ordinary path.
MoxResult CMoxSocket::AcceptThrough(IMoxConnector& connector) {
    const int fd = connector.Accept();
    if (fd < 0) {
        const int err = SaveErr(errno);
        MOX_LOGA(MOX_LOG_EOPR, "error[%d]:accept()", err);
        Close();
        return mox::SockCode(mox::kSockAccept, err);
    }
    SetSocket(fd);
    return mox::kOk;
}

MoxResult CMoxSocket::AcceptImpl(void* param, MoxSockAbortCB cb) {
    MOX_LOGA(MOX_LOG_INFO, "now a connection is pending");
    // With a connector installed, the listening slots, the 5 s limit and cb play no part in the
    // accept.
    if (IMoxConnector* connector = GetConnector()) return AcceptThrough(*connector);
    // The IPv4 form listens in slot 0 only, so waiting on every held slot is
    // the same wait for it.
    pollfd pfds[kMaxListenSocks];
    // pfds holds only the used slots, so its index can differ from the slot number; slotOf keeps
    // the latter for the log.
    int slotOf[kMaxListenSocks];
    nfds_t n = 0;
    for (int i = 0; i < kMaxListenSocks; ++i) {
        if (m_hServerSock[i] == -1) continue;
        pfds[n] = pollfd{m_hServerSock[i], POLLIN, 0};
        slotOf[n] = i;
        ++n;
    }
    // A fixed end time, from which each round computes what is left. Signals, callback slices and
    // vanished connections thus cannot stretch the wait.
    auto deadline = CMoxSockWait::DeadlineIn(kAcceptWaitMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - CMoxSockWait::Clock::now()).count();
        if (left < 0) left = 0;
        // With a callback, slices short enough to notice a stopping owner.
        const long long slice = cb != nullptr ? std::min<long long>(left, CMoxSockWait::kSliceMs) : left;
        // With no listener held, n is 0 and poll() merely sleeps, so the call ends as a time-out.
        int ready = poll(n ? pfds : nullptr, n, static_cast<int>(slice));
        if (ready < 0 && errno == EINTR) continue;
        // slice is below left only when cb is set, so the call through cb cannot meet a null
        // pointer. With 5000 ms left the slice is 50 and cb is asked; with 30 ms left the slice is
        // 30, equal to left, and an empty poll counts as the time-out without asking cb.
        if (ready == 0 && slice < left) {
            const int cbValue = cb(param);
            if (cbValue == 0) continue;
            MOX_LOGA(MOX_LOG_EOPR, "error[%d]:something wrong happened", cbValue);
            Close();
            return mox::kSockAccept;
        }
        if (ready == 0) {
            // poll() returning 0 sets no errno, so the time-out is recorded by hand for
            // GetSavedError().
            SaveErr(ETIMEDOUT);
            errno = ETIMEDOUT;
            MOX_LOGA(MOX_LOG_EOPR, "time limit(%d sec) expired for socket multiplexing", kAcceptWaitMs / 1000);
            Close();
            return mox::kSockAcceptTimeout;
        }
        if (ready < 0) {
            int err = SaveErr(errno);
            MOX_LOGA(MOX_LOG_EOPR, "error[%d]:socket multiplexing", err);
            Close();
            return mox::SockCode(mox::kSockAccept, err);
        }
        MoxResult rc = mox::kSockAccept;  // when no descriptor could be asked
        bool vanished = false;
        for (nfds_t k = 0; k < n; ++k) {
            // Error and hang-up events also lead to accept4(), which then supplies the errno. If a
            // descriptor shows only POLLNVAL it is not asked, and rc stays the bare accept code.
            if (!(pfds[k].revents & (POLLIN | POLLERR | POLLHUP))) continue;
            sockaddr_storage ss{};
            socklen_t len = sizeof ss;
            // Without SOCK_NONBLOCK: the connection gets the mode of every
            // other connection, whatever the listener's is.
            int fd = accept4(pfds[k].fd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
            if (fd < 0) {
                int err = SaveErr(errno);
                // The connection went away (or another waiter took it)
                // after poll(): nothing is pending after all.
                if (err == EAGAIN || err == EWOULDBLOCK) {
                    vanished = true;
                    continue;
                }
                MOX_LOGA(MOX_LOG_EOPR, "error[%d]:accept()(idx=%d,sock=%d)", err, slotOf[k], pfds[k].fd);
                rc = mox::SockCode(mox::kSockAccept, err);
                // A failing listener does not end the round: a later one may still deliver a
                // connection, and the call then succeeds.
                continue;
            }
            // The new connection replaces one still held.
            SetSocket(fd);
            MOX_LOGA(MOX_LOG_INFO, "accept() success(idx=%d,sock=%d,af=%d)", slotOf[k], pfds[k].fd, ss.ss_family);
            return mox::kOk;
        }
        // Waiting goes on only if a connection vanished and no listener reported a real error. A
        // real error has changed rc, and a round in which no descriptor was asked has left
        // vanished false; both end the call.
        if (rc != mox::kSockAccept || !vanished) {
            Close();
            return rc;
        }
        // Keep waiting, within the same 5 s, for a connection that stays.
    }
}
