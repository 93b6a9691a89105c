/*
 * Keeps one connected socket behind two locks: the write lock covers the socket object and each
 * whole send, the descriptor lock only a copy of its number. Shutdown and OpenReader take just the
 * second, so they work while a send blocks. Where both are held, the write lock comes first.
 */
#include "core/channel/CUplinkSocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "MoxSockResult.h"

CUplinkSocket::~CUplinkSocket() { Close(); }

void CUplinkSocket::Install(std::unique_ptr<CMoxSocket> sock)
{
    std::lock_guard<std::mutex> w(writeLock_);
    CloseHeld();
    const int fd = sock ? sock->GetSocket() : -1;
    sock_ = std::move(sock);
    {
        std::lock_guard<std::mutex> f(fdLock_);
        fd_ = fd;
    }
    // Counted once the new descriptor is in place, so a reader that sees the new number cannot
    // duplicate the old connection.
    generation_.fetch_add(1);
}

bool CUplinkSocket::IsConnected()
{
    std::lock_guard<std::mutex> f(fdLock_);
    return fd_ != -1;
}

MoxResult CUplinkSocket::Send(const _BIN* head, const _BIN* body, uint32_t sendTimeoutMs, void* param,
                              MoxSockAbortCB cb)
{
    std::lock_guard<std::mutex> w(writeLock_);
    if (!sock_ || !sock_->IsValid()) return mox::kSockSend;
    const uint32_t saved = sock_->m_nSendTimeout;
    // The write lock keeps this temporary value from other senders until it is restored below.
    if (sendTimeoutMs != 0) sock_->m_nSendTimeout = sendTimeoutMs;
    const MoxResult rc = cb != nullptr ? sock_->SendMsgWithCB(head, body, 0, param, cb) : sock_->SendMsg(head, body, 0);
    sock_->m_nSendTimeout = saved;
    return rc;
}

std::unique_ptr<CMoxSocket> CUplinkSocket::OpenReader(uint32_t recvTimeoutMs)
{
    int dup = -1;
    bool ipv6 = false;
    {
        std::lock_guard<std::mutex> f(fdLock_);
        if (fd_ == -1) return nullptr;
        dup = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    }
    if (dup == -1) return nullptr;
    auto reader = std::make_unique<CMoxSocket>(ipv6);
    reader->SetSocket(dup);
    reader->m_nRecvTimeout = recvTimeoutMs;
    reader->m_nSendTimeout = recvTimeoutMs;
    reader->m_nConnTimeout = recvTimeoutMs;
    return reader;
}

void CUplinkSocket::Shutdown()
{
    std::lock_guard<std::mutex> f(fdLock_);
    if (fd_ != -1) CMoxSocket::Shutdown(fd_, QRX_SOCK_SHUT_BOTH);
}

void CUplinkSocket::Close()
{
    Shutdown();  // a send that blocks under the write lock gives way
    std::lock_guard<std::mutex> w(writeLock_);
    CloseHeld();
}

void CUplinkSocket::CloseHeld()
{
    {
        // Cleared before the descriptor is closed: Shutdown and OpenReader use fd_ under this
        // lock, so they never act on a number the system has since reused.
        std::lock_guard<std::mutex> f(fdLock_);
        fd_ = -1;
    }
    if (!sock_) return;
    if (sock_->IsValid()) {
        unsigned char drain[1024];
        (void)sock_->DoGracefulTermination(drain, sizeof(drain), 0);
    }
    sock_->Close();
    sock_.reset();
}
