// TCP endpoint under every network exchange of the engine: one connected
// descriptor and up to twelve listening ones. Connects directly or through the
// process-wide proxy, sends and receives exact byte counts with time-outs (and
// optionally an abort callback polled every 50 ms), sends a message as a header
// buffer plus a body buffer in one gathered write, listens, accepts and picks
// listen ports.
//
// Linux rules kept throughout: poll() only (any descriptor number works),
// MSG_NOSIGNAL on every send, every descriptor close-on-exec, getaddrinfo for
// names. The errno of a failing call is saved in the object at once, before a
// log line can change it.
//
// One object is used by one thread at a time, except that a child link's
// sending and reading threads share one (each sends or reads, and both save
// their errors). The destructor closes nothing:
// owners call Close() and ServerClose() first.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <atomic>
#include <cstdint>

#include "CMoxSockWait.h"
#include "CStdStr.h"
#include "MoxBin.h"
#include "MoxExport.h"
#include "MoxResult.h"
#include "MoxSockResult.h"

class CMoxProxy;
class CMoxProxyInfo;
class IMoxConnector;
struct sockaddr;

enum QRX_SOCK_SHUTDOWN_HOW {
    QRX_SOCK_SHUT_RECV = 0,
    QRX_SOCK_SHUT_SEND = 1,
    QRX_SOCK_SHUT_BOTH = 2,  // and every larger value
};

class MOX_API CMoxSocket {
public:
    static constexpr int kMaxListenSocks = 12;
    static constexpr int kListenBacklog = 5;
    static constexpr int kAcceptWaitMs = 5000;
    // Most bytes DoGracefulTermination discards before it gives up on a peer
    // that keeps sending.
    static constexpr uint32_t kDrainLimit = 256 * 1024;

    explicit CMoxSocket(bool ipv6);
    virtual ~CMoxSocket();

    // ---- static operations ------------------------------------------------
    // Makes the process ignore SIGPIPE (sends use MSG_NOSIGNAL anyway).
    static int SocketInit();
    static void SocketUninit();
    // errno of the calling thread.
    static uint32_t _GetLastError();
    // EINTR, EAGAIN, EINPROGRESS and EALREADY: reasons to wait and retry.
    static bool WouldBlock(int err);
    static const char* Inet_Ntop(int af, const void* addr, char* buf, int len);
    // Dotted IPv4 text of host: a dotted quad unchanged, else looked up.
    static MoxResult GetAvailableHostIPV4(const wchar_t* host, CStdStr<wchar_t>& ip);
    // First IPv4 and first IPv6 address of host as numeric text.
    static MoxResult GetAvailableHostIPEx(const wchar_t* host, CStdStr<wchar_t>& ipv4, CStdStr<wchar_t>& ipv6);
    static int Close(int fd);
    // 0; -1 when fds is null. n below 1 closes nothing.
    static int CloseAll(int* fds, int n);
    static int Shutdown(int fd, QRX_SOCK_SHUTDOWN_HOW how);
    static MoxResult GetPeerName(int fd, CStdStr<wchar_t>& addr, unsigned short* port);
    static MoxResult GetPeerName(int fd, CStdStr<wchar_t>& ipv4, CStdStr<wchar_t>& ipv6, unsigned short* port);
    // One gathered write of iov[0..1] that skips the first offset bytes; bytes
    // written or -1 (errno set).
    static ssize_t WriteV(int fd, const iovec* iov, int count, int offset);

    // Installs the process's connector (null: the network again). Tests and
    // fuzz targets only, while no connection is being made; not owned.
    static void SetConnector(IMoxConnector* connector);
    static IMoxConnector* GetConnector();

    // ---- listen ports ------------------------------------------------------
    static MoxResult SetPeerSvrPort(unsigned short first, unsigned short last);
    // First port of the scan range that binds now (*port written on success only).
    static MoxResult FindAvailablePortV4(unsigned short* port);
    static MoxResult FindAvailablePortEx(unsigned short* port);

    // ---- connection ----------------------------------------------------------
    bool IsValid() const { return m_hSocket != -1; }
    int GetSocket() const { return m_hSocket; }
    // Closes the held descriptor, if any, then holds fd.
    void SetSocket(int fd);
    int Close();
    // The last failing call of this object was refused by the peer.
    bool IsConnInTrouble() const;
    // errno saved from this object's last failing call (ETIMEDOUT after a time-out).
    int GetSavedError() const { return m_nLastErr.load(std::memory_order_relaxed); }

    // Connects (through the proxy when one is set). A descriptor still held
    // is closed first.
    MoxResult ConnectHost(const wchar_t* host, unsigned short port);
    MoxResult ConnectHostWithCB(const wchar_t* host, unsigned short port, void* param, MoxSockAbortCB cb);
    MoxResult ConnectHostV4(const wchar_t* host, unsigned short port);
    MoxResult ConnectHostEx(const wchar_t* host, unsigned short port);
    MoxResult ConnectHostV4WithCB(const wchar_t* host, unsigned short port, void* param, MoxSockAbortCB cb);
    MoxResult ConnectHostExWithCB(const wchar_t* host, unsigned short port, void* param, MoxSockAbortCB cb);
    // Starts a connect without waiting for it; the caller polls GetSocket().
    // With a proxy set it runs the whole connect and handshake instead.
    MoxResult CreateConnectedSock(const wchar_t* host, unsigned short port);
    MoxResult CreateConnectedSockV4(const wchar_t* host, unsigned short port);
    MoxResult CreateConnectedSockEx(const wchar_t* host, unsigned short port);

    MoxResult SendData(const unsigned char* buf, int len, int flags);
    MoxResult SendDataWithCB(const unsigned char* buf, int len, int flags, void* param, MoxSockAbortCB cb);
    // head then body as one byte stream; the int argument is not used.
    MoxResult SendMsg(const _BIN* head, const _BIN* body, int unused);
    MoxResult SendMsgWithCB(const _BIN* head, const _BIN* body, int unused, void* param, MoxSockAbortCB cb);
    // The bytes of count pieces (at most kMaxGather) as one byte stream, in as
    // few writes as the socket takes; stalls, time-out and codes as SendData.
    static constexpr int kMaxGather = 64;
    MoxResult SendGatherWithCB(const iovec* iov, int count, void* param, MoxSockAbortCB cb);
    // Exactly len bytes; bytes received before a failure stay in buf.
    MoxResult RecvData(unsigned char* buf, int len, int flags);
    MoxResult RecvDataWithCB(unsigned char* buf, int len, int flags, void* param, MoxSockAbortCB cb);
    // Discards what the peer still has queued, using buf as scratch: 0 when
    // the peer's close is already queued. Never waits, and gives up after
    // kDrainLimit bytes.
    MoxResult DoGracefulTermination(unsigned char* buf, int len, int flags);

    // ---- listening -----------------------------------------------------------
    // In: the port to listen on, 0 = choose. Out: the port listened on.
    MoxResult Server(unsigned short* port);
    MoxResult ServerV4(unsigned short* port);
    MoxResult ServerEx(unsigned short* port);
    int ServerClose();
    // Waits at most 5 s for one connection and accepts it as the connection.
    MoxResult Accept();
    MoxResult AcceptV4();
    MoxResult AcceptEx();
    // Accept that also asks cb every 50 ms; a non-zero answer ends the wait
    // with the bare accept code.
    MoxResult AcceptWithCB(void* param, MoxSockAbortCB cb);

    CMoxSocket(const CMoxSocket&) = delete;
    CMoxSocket& operator=(const CMoxSocket&) = delete;

    // ---- fields (owners set the time-outs directly) --------------------------
    uint32_t m_nSendBufSize;            // SO_SNDBUF of every socket made for connecting
    uint32_t m_nRecvBufSize;            // SO_RCVBUF of the same
    CMoxProxy* m_pProxy;                // the process-wide proxy setting; not owned
    int m_hSocket;                      // the connection; -1 = none
    int m_hServerSock[kMaxListenSocks];  // listening descriptors; -1 = free slot
    bool m_bIPv6;                       // false: IPv4 paths; true: resolver paths
    uint32_t m_nSendTimeout;            // ms; longest stall while sending
    uint32_t m_nRecvTimeout;            // ms; longest stall while receiving
    uint32_t m_nConnTimeout;            // ms; one connect attempt; 0 = everything blocks
    uint32_t m_nWaitTimeout;            // ms; read only by owners for their own waits

private:
    MoxResult ConnectV4(const wchar_t* host, unsigned short port, void* param, MoxSockAbortCB cb, bool useCB,
                        bool wait);
    MoxResult ConnectEx(const wchar_t* host, unsigned short port, void* param, MoxSockAbortCB cb, bool useCB,
                        bool wait);
    // One attempt on one address into m_hSocket. *aborted is set when the
    // callback ended it.
    MoxResult ConnectAddr(const sockaddr* sa, unsigned int saLen, int family, const char* target, int port,
                          void* param, MoxSockAbortCB cb, bool useCB, bool wait, bool* aborted);
    // A connect or accept served by the installed connector.
    MoxResult ConnectThrough(IMoxConnector& connector, const wchar_t* host, unsigned short port);
    MoxResult AcceptThrough(IMoxConnector& connector);
    MoxResult ProxyHandoff(const CMoxProxyInfo& proxy, const wchar_t* dest, unsigned short port, void* param,
                           MoxSockAbortCB cb);
    MoxResult SendImpl(const unsigned char* buf, int len, int flags, void* param, MoxSockAbortCB cb);
    MoxResult SendMsgImpl(const _BIN* head, const _BIN* body, void* param, MoxSockAbortCB cb);
    MoxResult SendAll(const iovec* iov, int total, int flags, void* param, MoxSockAbortCB cb);
    MoxResult RecvImpl(unsigned char* buf, int len, int flags, void* param, MoxSockAbortCB cb);
    MoxResult AcceptImpl(void* param, MoxSockAbortCB cb);
    // Waits for events after a send or receive would block; 0, or the code
    // of family (time-out, abort, poll failure).
    MoxResult WaitStall(short events, uint32_t timeoutMs, MoxResult family, void* param, MoxSockAbortCB cb);
    int SaveErr(int err)
    {
        m_nLastErr.store(err, std::memory_order_relaxed);
        return err;
    }
    void CloseListenSocks();

    // A link's sending and reading threads share the object: each saves its
    // own failure here.
    std::atomic<int> m_nLastErr;
};
