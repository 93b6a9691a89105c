/*
 * Fetches one small document into a string, choosing libcurl or CMoxHTTPClient by the address's
 * scheme. Both paths poll the caller's stop flag through a callback and hold the body to maxBytes,
 * and both reduce their library's errors to a Result. Fetch empties the body before the transfer
 * and again after any failure, so callers never see a partial page.
 */
#include "CPageFetcher.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <mutex>

#include "CMoxHTTPClient.h"

namespace {

// What the libcurl callbacks share during one transfer; it lives on FetchHttps's stack and borrows
// the caller's body and stop flag.
struct Transfer {
    std::string* body;
    size_t maxBytes;
    bool tooLarge;
    const std::atomic<bool>* stop;
};

size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    Transfer* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // The subtraction cannot wrap, since the body starts empty and grows only past this check.
    // With maxBytes 10 and 8 bytes held, a chunk of 3 is refused whole.
    if (n > t->maxBytes - t->body->size()) {
        t->tooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    t->body->append(data, n);
    return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Transfer*>(user)->stop->load() ? 1 : 0;
}

curl_socket_t OnOpenSocket(void*, curlsocktype, struct curl_sockaddr* address)
{
    // Close-on-exec is set as the socket is made, so a program started meanwhile by another thread
    // does not inherit it.
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

int StopRequested(void* param)
{
    return static_cast<const std::atomic<bool>*>(param)->load() ? 1 : 0;
}

}  // namespace

int CPageFetcher::Fetch(const std::string& url, const Options& options, const std::atomic<bool>& stop,
                        std::string* body)
{
    body->clear();
    static const char kHttps[] = "https://";
    static const char kHttp[] = "http://";
    int rc = kBadUrl;
    if (url.rfind(kHttps, 0) == 0 && url.size() > sizeof kHttps - 1)
        rc = FetchHttps(url, options, stop, body);
    else if (url.rfind(kHttp, 0) == 0 && url.size() > sizeof kHttp - 1)
        rc = FetchHttp(url.substr(sizeof kHttp - 1), options, stop, body);
    if (rc != kOk) body->clear();
    return rc;
}

int CPageFetcher::FetchHttps(const std::string& url, const Options& options, const std::atomic<bool>& stop,
                             std::string* body)
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return kFailed;
    Transfer transfer{body, options.maxBytes, false, &stop};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    // Keeps libcurl from using signals for time-outs, which do not suit a worker thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.caFile.c_str());
    // Statuses of 400 and above become errors; without this, an error page would be returned as
    // the document.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(options.timeoutSec));
    // Refuses early when the server announces too large a size; OnBody catches a body whose size
    // was not announced.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    // libcurl calls the progress callback only with NOPROGRESS off, and stopping depends on that
    // callback.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (code == CURLE_OK) return kOk;
    // OnBody's refusal reaches here as a plain write error, so only the flag tells it from other
    // failures.
    if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) return kTooLarge;
    if (code == CURLE_ABORTED_BY_CALLBACK) return kStopped;
    return kFailed;
}

int CPageFetcher::FetchHttp(const std::string& hostAndPath, const Options& options, const std::atomic<bool>& stop,
                            std::string* body)
{
    const size_t slash = hostAndPath.find('/');
    const std::string host = hostAndPath.substr(0, slash);
    // "host" alone asks for "/", while "host/a/b" asks for "/a/b".
    const std::string path = slash == std::string::npos ? "/" : hostAndPath.substr(slash);
    if (host.empty()) return kBadUrl;
    CMoxHTTPClient http;
    http.SetTimeout(options.timeoutSec);
    // An oversized body fails the request: it is not told apart from others.
    http.SetBodyLimit(static_cast<uint32_t>(options.maxBytes < UINT32_MAX ? options.maxBytes : UINT32_MAX));
    http.SetAbort(StopRequested, const_cast<std::atomic<bool>*>(&stop));
    const int rc = http.Get(host.c_str(), path.c_str());
    // Tested before rc, because an aborted request also returns an error and would be reported as
    // kFailed. A page that arrived just as stop was set is dropped too.
    if (stop) return kStopped;
    if (rc != 0) return kFailed;
    body->assign(http.m_strBody.data(), http.m_strBody.size());
    return kOk;
}
