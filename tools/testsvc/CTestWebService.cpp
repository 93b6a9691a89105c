/*
 * Runs an HTTP server on libmicrohttpd and ties the routes, the records and the stop gate
 * together. Start binds a socket and hands it to the daemon, whose callbacks are the functions of
 * Glue. Notify makes an exchange for a new connection, UriLog begins a request in it, and Access
 * fills it over several calls, records it, and then answers, delays or breaks off. The callbacks
 * never take lifeMu_, which is why Stop can hold it while it joins their threads.
 */
#include "CTestWebService.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "CTestWebExchange.h"
#include "CTestWebReply.h"
#include "CTestSvcSocket.h"
#include "MoxSockResult.h"

namespace testsvc {

namespace {

// Goes through the variable arguments of MHD_start_daemon, where an unsigned int is read for this
// option, so the type must stay.
constexpr unsigned kMaxConnections = 1000;

// A bound, listening, close-on-exec socket, or -1 with *code set.
int ListenOn(const sockaddr_storage& addr, socklen_t len, uint16_t* port, MoxResult* code) {
    int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *code = mox::SockCode(mox::kSockCreate, errno);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Without V6ONLY an IPv6 socket could take IPv4 connections too, depending on the system's
    // setting.
    if (addr.ss_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    // On failure errno is turned into the code before close, which may overwrite it.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
        *code = mox::SockCode(mox::kSockBind, errno);
        ::close(fd);
        return -1;
    }
    if (::listen(fd, 128) != 0) {
        *code = mox::SockCode(mox::kSockListen, errno);
        ::close(fd);
        return -1;
    }
    // With port 0 the kernel picks a free port at bind; asking the socket is the way to learn
    // which.
    sockaddr_storage bound{};
    socklen_t bl = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bl);
    *port = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                             : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    return fd;
}

CTestWebExchange* ExchangeOf(MHD_Connection* connection) {
    // The socket context is the pointer that Notify stored when the connection started.
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<CTestWebExchange*>(info->socket_context) : nullptr;
}

MHD_Result CollectHeader(void* cls, MHD_ValueKind, const char* key, size_t keyLen, const char* value, size_t valueLen) {
    static_cast<CTestWebExchange*>(cls)->AddHeader(key, keyLen, value, valueLen);
    // MHD_YES goes on to the next header; MHD_NO would end the iteration early.
    return MHD_YES;
}

// Readies a reset: SO_LINGER 0, so that the close sends RST. libmicrohttpd
// shuts the socket down for writing before it closes it, which would put a
// FIN ahead of the RST and the client would see an orderly close; so the
// socket is also disconnected here (connect with AF_UNSPEC), which on Linux
// aborts the TCP connection with RST at once.
void ResetConnection(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (!info) return;
    int fd = info->connect_fd;
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    sockaddr unspec{};
    unspec.sa_family = AF_UNSPEC;
    ::connect(fd, &unspec, sizeof unspec);  // Linux: aborts the TCP connection with RST
}

}  // namespace

// Nested in the class so that these static callbacks can reach the private members of the service
// they get as cls.
struct CTestWebService::Glue {
    static void Notify(void* cls, MHD_Connection*, void** socketContext, MHD_ConnectionNotificationCode code) {
        auto* self = static_cast<CTestWebService*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            // Ids start at 1. The counter is atomic because Connections() reads it from other
            // threads without a lock.
            uint64_t id = ++self->connections_;
            *socketContext = new CTestWebExchange(id, self->cfg_.maxBodyBytes);
        } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            delete static_cast<CTestWebExchange*>(*socketContext);
            *socketContext = nullptr;
        }
    }

    // Called with the request target before libmicrohttpd splits off the
    // query and unescapes the path: this is the target exactly as sent.
    static void* UriLog(void*, const char* uri, MHD_Connection* connection) {
        CTestWebExchange* ex = ExchangeOf(connection);
        if (ex) ex->Begin(uri);
        // libmicrohttpd passes the returned pointer on as the first *reqCls of Access, which is
        // how the exchange gets there.
        return ex;
    }

    // Runs several times per request: once with the headers alone, once or more for the body if
    // there is one, and a last time with *uploadDataSize 0. A GET takes two calls, a POST whose
    // body comes in one piece three. MHD_YES without a queued response asks for the next call;
    // MHD_NO closes the connection.
    static MHD_Result Access(void* cls, MHD_Connection* connection, const char*, const char* method,
                             const char* version, const char* uploadData, size_t* uploadDataSize, void** reqCls) {
        auto* self = static_cast<CTestWebService*>(cls);
        auto* ex = static_cast<CTestWebExchange*>(*reqCls);
        if (!ex) return MHD_NO;
        if (!ex->HeadersTaken()) {
            ex->TakeHeaders(method, version);
            MHD_get_connection_values_n(connection, MHD_HEADER_KIND, &CollectHeader, ex);
            return MHD_YES;
        }
        // Setting the size to 0 reports the bytes as consumed; otherwise they would be offered
        // again.
        if (*uploadDataSize > 0) {
            ex->AppendBody(uploadData, *uploadDataSize);
            *uploadDataSize = 0;
            return MHD_YES;
        }
        // The whole request is in: record it, then act on its route.
        std::shared_ptr<const WebAnswer> answer = self->routes_.Find(ex->Target());
        // The route is looked up before this line because Finish moves the target out of the
        // exchange. Recording comes before the delay, so WaitForRequests sees a request whose
        // answer is still pending or will never be sent.
        self->records_.Add(ex->Finish());
        // The sleep blocks this connection's own thread, so other clients are served meanwhile.
        if (answer && answer->delayMs > 0 && !self->gate_.Sleep(answer->delayMs)) return MHD_NO;
        // Catches a gate that was closed for requests without a delay, which never slept on it.
        if (self->gate_.IsClosed()) return MHD_NO;
        if (answer && answer->action == WebAction::Close) return MHD_NO;
        if (answer && answer->action == WebAction::Reset) {
            ResetConnection(connection);
            return MHD_NO;
        }
        MHD_Response* r = answer ? CTestWebReply::Build(answer, &self->gate_) : CTestWebReply::Empty();
        if (!r) return MHD_NO;
        MHD_Result q = MHD_queue_response(connection, answer ? answer->status : MHD_HTTP_NOT_FOUND, r);
        // A queued response holds a reference of its own, so this gives up the local one and the
        // body lives until it is sent. If queuing failed, the response is freed here.
        MHD_destroy_response(r);
        return q;
    }
};

CTestWebService::CTestWebService(const WebServiceConfig& cfg) : cfg_(cfg), records_(cfg.maxRecords) {}

// The threads are joined before the routes, records and gate that the callbacks use are destroyed.
CTestWebService::~CTestWebService() { Stop(); }

MoxResult CTestWebService::Start() {
    std::lock_guard<std::mutex> g(lifeMu_);
    if (daemon_) return mox::kOk;
    sockaddr_storage addr;
    socklen_t len;
    if (!CTestSvcSocket::LoopbackAddress(cfg_.bindAddress, cfg_.port, &addr, &len)) return mox::kErrInvalidArgument;
    MoxResult code = mox::kOk;
    uint16_t port = 0;
    int fd = ListenOn(addr, len, &port, &code);
    if (fd < 0) return code;
    // An earlier Stop leaves the gate closed, and Access would then refuse every request; so it
    // opens before the daemon can accept one.
    gate_.Open();
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_ITC;
    if (addr.ss_family == AF_INET6) flags |= MHD_USE_IPv6;
    // The port argument is 0 because the daemon takes over the socket that is already listening. A
    // connection timeout of 0 means none, so an idle client stays connected until it leaves or
    // Stop ends it.
    daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &Glue::Access, this,                  //
                               MHD_OPTION_LISTEN_SOCKET, MHD_socket(fd),                         //
                               MHD_OPTION_URI_LOG_CALLBACK, &Glue::UriLog, this,                 //
                               MHD_OPTION_NOTIFY_CONNECTION, &Glue::Notify, this,                //
                               MHD_OPTION_CONNECTION_MEMORY_LIMIT, size_t(cfg_.maxHeaderBytes),  //
                               MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,                     //
                               MHD_OPTION_CONNECTION_TIMEOUT, 0u,                                //
                               MHD_OPTION_END);
    if (!daemon_) {
        // EIO stands in when errno is 0, so that the code still carries an error number.
        int e = errno ? errno : EIO;
        ::close(fd);
        return mox::SockCode(mox::kSockListen, e);
    }
    // Set after the daemon is up, so a failed Start leaves the previous port in place.
    port_ = port;
    return mox::kOk;
}

void CTestWebService::Stop() {
    std::lock_guard<std::mutex> g(lifeMu_);
    if (!daemon_) return;
    // First wake every scripted delay and slow body, then let libmicrohttpd
    // shut down every connection socket (a stalled client's too), join its
    // threads and close the listening socket.
    gate_.Close();
    MHD_stop_daemon(daemon_);
    // Null makes a second Stop return early and lets Start build a new daemon.
    daemon_ = nullptr;
}

bool CTestWebService::Running() const {
    std::lock_guard<std::mutex> g(lifeMu_);
    return daemon_ != nullptr;
}

std::string CTestWebService::HostPort() const {
    const std::string& h = cfg_.bindAddress;
    // A colon marks an IPv6 address, which needs brackets in a URL: ::1 with port 8080 gives
    // [::1]:8080.
    const std::string host = h.find(':') != std::string::npos ? "[" + h + "]" : h;
    return host + ":" + std::to_string(Port());
}

std::string CTestWebService::Url(const std::string& target) const { return "http://" + HostPort() + target; }

void CTestWebService::Route(const std::string& target, const WebAnswer& answer) { routes_.Set(target, answer); }

void CTestWebService::Route(const std::string& target, unsigned status, const std::string& body,
                            const std::string& contentType) {
    WebAnswer a;
    a.status = status;
    a.body = body;
    a.contentType = contentType;
    routes_.Set(target, a);
}

bool CTestWebService::Unroute(const std::string& target) { return routes_.Remove(target); }
void CTestWebService::ClearRoutes() { routes_.Clear(); }

std::vector<WebRequest> CTestWebService::Requests() const { return records_.All(); }
std::vector<WebRequest> CTestWebService::Requests(const std::string& target) const {
    return records_.ForTarget(target);
}
size_t CTestWebService::Count() const { return records_.Count(); }
size_t CTestWebService::Dropped() const { return records_.Dropped(); }
bool CTestWebService::WaitForRequests(size_t n, int timeoutMs) const { return records_.WaitFor(n, timeoutMs); }
void CTestWebService::Clear() { records_.Clear(); }

}  // namespace testsvc
