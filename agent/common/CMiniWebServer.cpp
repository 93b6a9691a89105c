/*
 * Runs a loopback HTTP server on libmicrohttpd and passes requests to a caller's handler table.
 * Serve opens the listener, fills the members the callbacks read, starts the daemon and then
 * sleeps until Stop. For a request, Begin creates the record, Access checks the head on its first
 * call, collects the body on later ones and finally answers through the dispatcher, and End frees
 * the record. The mutex covers only the stop flag and the served port; the other members are set
 * before the daemon starts, so the connection threads read them without a lock.
 */
#include "CMiniWebServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "CAgentSettings.h"
#include "CMiniWebCors.h"
#include "CMiniWebDeadlines.h"
#include "CMiniWebDispatch.h"
#include "CMiniWebGate.h"
#include "CMiniWebPolicy.h"
#include "CMiniWebRequest.h"
#include "CSALog.h"

namespace {

// The connection's memory pool holds the request line and headers; our own
// limits are checked well inside it.
constexpr size_t kPoolBytes = 32 * 1024;
constexpr int kBacklog = 16;

const char* TypeName(uint32_t code)
{
    switch (code) {
        case MINIWEB_TYPE_HTML:
            return "text/html; charset=utf-8";
        case MINIWEB_TYPE_XML:
            return "text/xml";
        case MINIWEB_TYPE_GIF:
            return "image/gif";
        default:
            return "application/octet-stream";
    }
}

// What one pass over the request headers collects. A lookup by name yields a single value, so
// repeated Host or Content-Length lines show up only in these counts.
struct HeadTally {
    int hostCount = 0;
    size_t bytes = 0;
    bool secFetch = false;
    int lengthCount = 0;
    bool lengthsDiffer = false;
    const char* firstLength = nullptr;
    bool transferEncoding = false;
};

MHD_Result TallyHeader(void* cls, MHD_ValueKind, const char* key, const char* value)
{
    auto* tally = static_cast<HeadTally*>(cls);
    const size_t keyBytes = key != nullptr ? strlen(key) : 0;
    const size_t valueBytes = value != nullptr ? strlen(value) : 0;
    // For a Host header with the value abc this adds 4 + 3 + 4 = 11, the line's size on the wire
    // in its usual spelling.
    tally->bytes += keyBytes + valueBytes + 4;  // ": " and CRLF
    if (key != nullptr && strcasecmp(key, MHD_HTTP_HEADER_HOST) == 0) ++tally->hostCount;
    if (key != nullptr && strncasecmp(key, "Sec-Fetch-", 10) == 0) tally->secFetch = true;
    // Lengths are compared as text, not as numbers: 5 and 5 count as two equal lengths, while 5
    // and 05 set lengthsDiffer.
    if (key != nullptr && strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) == 0) {
        if (++tally->lengthCount == 1)
            tally->firstLength = value;
        else if (value == nullptr || tally->firstLength == nullptr || strcmp(value, tally->firstLength) != 0)
            tally->lengthsDiffer = true;
    }
    if (key != nullptr && strcasecmp(key, MHD_HTTP_HEADER_TRANSFER_ENCODING) == 0) tally->transferEncoding = true;
    return MHD_YES;
}

MHD_Result QueueEmpty(MHD_Connection* connection, unsigned status)
{
    MHD_Response* response = MHD_create_response_from_buffer(0, const_cast<char*>(""), MHD_RESPMEM_PERSISTENT);
    if (response == nullptr) return MHD_NO;
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, POST");
    // Where the body ends is not known: nothing more is read on this connection.
    if (status == MHD_HTTP_BAD_REQUEST) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    // Queueing takes its own reference; this drops ours, and it is due even when queueing failed.
    MHD_destroy_response(response);
    return queued;
}

}  // namespace

struct CMiniWebServer::Glue {
    // Called with the request line: the raw target becomes the request's record.
    static void* Begin(void*, const char* uri, MHD_Connection*)
    {
        // A failed allocation gives null, which Access turns into a closed connection; an
        // exception must not cross the library's C frames.
        return new (std::nothrow) CMiniWebRequest(uri);
    }

    static void End(void* cls, MHD_Connection* connection, void** requestCls, MHD_RequestTerminationCode)
    {
        delete static_cast<CMiniWebRequest*>(*requestCls);
        *requestCls = nullptr;
        static_cast<CMiniWebServer*>(cls)->deadlines_->Answered(connection);
    }

    static void Notify(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code)
    {
        CMiniWebDeadlines& deadlines = *static_cast<CMiniWebServer*>(cls)->deadlines_;
        if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            deadlines.Closed(connection);
            return;
        }
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (info != nullptr) deadlines.Opened(connection, info->connect_fd);
    }

    // Targets stay as they came: handlers read their own escapes.
    static size_t KeepRaw(void*, MHD_Connection*, char* text) { return strlen(text); }

    // The library calls this several times per request with the same record: first with the
    // headers alone, then for each piece of the body, and last with an upload size of zero. So a
    // POST whose body comes in two pieces makes four calls: head check, two appends, answer.
    static MHD_Result Access(void* cls, MHD_Connection* connection, const char*, const char* method,
                             const char*, const char* upload, size_t* uploadSize, void** requestCls)
    {
        auto* self = static_cast<CMiniWebServer*>(cls);
        auto* request = static_cast<CMiniWebRequest*>(*requestCls);
        if (request == nullptr) return MHD_NO;
        // The head is judged before any body byte is stored; a refusal queued at this point ends
        // the request without Append or the dispatcher being reached.
        if (!request->headChecked) {
            request->headChecked = true;
            const unsigned refusal = CheckHead(self, connection, method, *request);
            return refusal != 0 ? QueueEmpty(connection, refusal) : MHD_YES;
        }
        // Setting the size to zero tells the library that the whole piece was consumed; otherwise
        // it would offer the rest again.
        if (*uploadSize != 0) {
            // A body without a length that passes the limit: no answer, the
            // connection is closed.
            if (!request->Append(upload, *uploadSize)) return MHD_NO;
            *uploadSize = 0;
            return MHD_YES;
        }
        // The time a handler takes is bracketed by these two calls. End reports Answered too,
        // which covers requests that a refusal or a lost connection ended before this point.
        self->deadlines_->Answering(connection);
        const MHD_Result answered = Answer(self, connection, *request);
        self->deadlines_->Answered(connection);
        return answered;
    }

    static unsigned CheckHead(CMiniWebServer* self, MHD_Connection* connection, const char* method,
                              const CMiniWebRequest& request)
    {
        HeadTally tally;
        MHD_get_connection_values(connection, MHD_HEADER_KIND, &TallyHeader, &tally);
        CMiniWebGate::Request head{};
        head.method = method;
        head.targetBytes = request.Target().size();
        head.hostCount = tally.hostCount;
        head.host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
        head.headerBytes = tally.bytes;
        head.lengthCount = tally.lengthCount;
        head.lengthsDiffer = tally.lengthsDiffer;
        head.hasTransferEncoding = tally.transferEncoding;
        // When the header is absent, hasLength and length keep their zero values from head{}, so a
        // missing length differs from a length of 0.
        const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
        if (length != nullptr) {
            head.hasLength = true;
            head.length = strtoull(length, nullptr, 10);
        }
        return static_cast<unsigned>(CMiniWebGate::Check(head, self->port_));
    }

    // Builds the handler's parameters, runs the dispatcher and queues its output. The header and
    // body pointers are borrowed from the connection and the record, which both outlast this call.
    static MHD_Result Answer(CMiniWebServer* self, MHD_Connection* connection, const CMiniWebRequest& request)
    {
        auto header = [connection](const char* name) {
            return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
        };
        MiniWebConnection posted{request.HasBody() ? request.Body().c_str() : nullptr, request.Body().size()};
        UrlHandlerParam param{};
        // Each connection's thread answers into a buffer of its own, kept for
        // the connection's next requests; pages never written stay untouched.
        thread_local std::unique_ptr<char[]> output;
        if (!output) output.reset(new (std::nothrow) char[kMiniWebOutputCapacity]);
        if (!output) return MHD_NO;
        param.connection = &posted;
        param.output = output.get();
        param.outputCapacity = kMiniWebOutputCapacity;
        param.host = header(MHD_HTTP_HEADER_HOST);
        param.origin = header(MHD_HTTP_HEADER_ORIGIN);
        param.secFetchSite = header("Sec-Fetch-Site");
        param.secFetchMode = header("Sec-Fetch-Mode");
        param.secFetchDest = header("Sec-Fetch-Dest");
        param.secFetchUser = header("Sec-Fetch-User");
        // A second pass, because secFetchAny also has to reflect Sec-Fetch- headers other than the
        // four looked up above.
        HeadTally tally;
        MHD_get_connection_values(connection, MHD_HEADER_KIND, &TallyHeader, &tally);
        param.secFetchAny = tally.secFetch;
        const CMiniWebDispatch::Result result = CMiniWebDispatch::Run(self->table_, request.Target().c_str(), param);
        if (result.status != 200) return QueueEmpty(connection, static_cast<unsigned>(result.status));

        // The library sends after this function returns, while the buffer belongs to the thread
        // and is written again by its next request, so the response takes a copy.
        MHD_Response* response =
            MHD_create_response_from_buffer(result.length, output.get(), MHD_RESPMEM_MUST_COPY);
        if (response == nullptr) return MHD_NO;
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, TypeName(result.contentType));
        if (result.contentType == MINIWEB_TYPE_HTML)
            MHD_add_response_header(response, "Content-Security-Policy", self->policy_.c_str());
        // Only with origins named: out of the box the answers stay as they were.
        if (!self->allowedOrigins_.empty()) {
            // Sent whether or not this request's origin matches, because a cache must keep answers
            // for different origins apart.
            MHD_add_response_header(response, MHD_HTTP_HEADER_VARY, "Origin");
            if (const char* origin = CMiniWebCors::Allowed(self->allowedOrigins_, param.origin))
                MHD_add_response_header(response, MHD_HTTP_HEADER_ACCESS_CONTROL_ALLOW_ORIGIN, origin);
        }
        const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
        MHD_destroy_response(response);
        return queued;
    }
};

// Blocks until a stop. The mutex is free while the listener and daemon come up; a Stop in that gap
// is not lost, since stop_ stays set and the wait below tests it before sleeping.
int CMiniWebServer::Serve(uint16_t port, const UrlHandler* table, const Options& options)
{
    if (table == nullptr) return -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return 0;
    }
    uint16_t bound = 0;
    const int fd = OpenListener(port, &bound);
    // OpenListener returns a negative errno; callers of Serve get it as a positive number.
    if (fd < 0) return -fd;

    table_ = table;
    // With port 0 the system picks the port, so the gate is given the bound one and not the
    // argument.
    port_ = bound;
    policy_ = CMiniWebPolicy::ForStyleSheet(CAgentSettings::Settings().styleSheetUrl);
    allowedOrigins_ = CAgentSettings::Settings().allowedOrigins;
    CMiniWebDeadlines deadlines(std::chrono::seconds(options.requestSeconds));
    // The daemon has not been given the socket yet, so this path closes it itself.
    if (const int rc = deadlines.Start(); rc != 0) {
        close(fd);
        SA_LOGA(1, "error[%d]:local server deadlines", rc);
        return rc;
    }
    deadlines_ = &deadlines;
    // One thread accepts; each connection has a thread of its own, so a slow
    // handler (a launch waits for its helper) holds only its own request.
    // The per-address limit leaves room for other loopback clients (the
    // browser, the helper) next to one that opens many connections.
    constexpr unsigned kFlags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_ITC;
    MHD_Daemon* daemon = MHD_start_daemon(
        kFlags, 0, nullptr, nullptr, &Glue::Access, this,                                      //
        MHD_OPTION_LISTEN_SOCKET, MHD_socket(fd),                                              //
        MHD_OPTION_URI_LOG_CALLBACK, &Glue::Begin, this,                                       //
        MHD_OPTION_NOTIFY_COMPLETED, &Glue::End, this,                                         //
        MHD_OPTION_UNESCAPE_CALLBACK, &Glue::KeepRaw, this,                                    //
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kPoolBytes,                                        //
        MHD_OPTION_NOTIFY_CONNECTION, &Glue::Notify, this,                                     //
        MHD_OPTION_CONNECTION_LIMIT, kMiniWebMaxConnections,                                   //
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, kMiniWebMaxConnectionsPerAddress,                  //
        MHD_OPTION_CONNECTION_TIMEOUT, options.idleSeconds,                                    //
        MHD_OPTION_END);
    if (daemon == nullptr) {
        // The library may already have closed the socket it was given; a
        // descriptor closed twice could be another thread's by now.
        SA_LOGA(1, "error:start the local server on 127.0.0.1:%u", static_cast<unsigned>(bound));
        deadlines.Stop();
        deadlines_ = nullptr;
        return EIO;
    }
    SA_LOGA(3, "local server on 127.0.0.1:%u", static_cast<unsigned>(bound));

    // The port is published only after the daemon runs, so a BoundPort caller that gets a port
    // finds a server behind it.
    std::unique_lock<std::mutex> lock(mutex_);
    serving_ = bound;
    changed_.notify_all();
    changed_.wait(lock, [this] { return stop_; });
    serving_ = 0;
    lock.unlock();
    // Waits for the server's threads, and so for handlers that still run.
    MHD_stop_daemon(daemon);
    // The deadlines live on this stack frame and the callbacks use them through deadlines_, so
    // they are stopped only after the daemon's threads have ended.
    deadlines.Stop();
    deadlines_ = nullptr;
    return 0;
}

int CMiniWebServer::OpenListener(uint16_t port, uint16_t* bound)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        const int error = errno;
        SA_LOGA(1, "error[%d]:local server socket", error);
        return -error;
    }
    // A restart may find the port's old connections in TIME_WAIT; a port with
    // a listener stays refused all the same.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // getsockname overwrites the requested address with the real one, which is how port 0 becomes
    // a usable number.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, kBacklog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = errno;
        close(fd);
        SA_LOGA(1, "error[%d]:local server on 127.0.0.1:%u", error, static_cast<unsigned>(port));
        return -error;
    }
    *bound = ntohs(address.sin_port);
    return fd;
}

void CMiniWebServer::Stop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    changed_.notify_all();
}

// Meant for after Serve has returned: if this takes the mutex before Serve wakes from a Stop,
// Serve's test of stop_ fails again and it keeps waiting.
void CMiniWebServer::Rearm()
{
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = false;
}

// Returns 0 when the wait runs out or a stop is set before a port is published; a waitMs of 0 just
// reads the current value.
uint16_t CMiniWebServer::BoundPort(unsigned waitMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return serving_ != 0 || stop_; });
    return serving_;
}
