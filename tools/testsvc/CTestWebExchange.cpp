/*
 * Collects one request piece by piece: Begin clears the state and stores the target, TakeHeaders
 * and AddHeader fill in the head, AppendBody gathers the body, and Finish moves the result out.
 */
#include "CTestWebExchange.h"

#include <algorithm>
#include <utility>

namespace testsvc {

void CTestWebExchange::Begin(const char* target) {
    request_ = WebRequest{};
    request_.connection = connection_;
    request_.target = target ? target : "";
    headersTaken_ = false;
}

void CTestWebExchange::TakeHeaders(const char* method, const char* version) {
    request_.method = method ? method : "";
    request_.version = version ? version : "";
    headersTaken_ = true;
}

void CTestWebExchange::AddHeader(const char* name, size_t nameLen, const char* value, size_t valueLen) {
    request_.headers.push_back(WebHeader{std::string(name ? name : "", name ? nameLen : 0),
                                         std::string(value ? value : "", value ? valueLen : 0)});
}

void CTestWebExchange::AppendBody(const char* data, size_t len) {
    request_.bodyBytes += len;
    // With maxBody_ 10 and 8 bytes held, a piece of 5 keeps 2 and sets bodyTruncated, while
    // bodyBytes still grows by 5.
    size_t room = maxBody_ > request_.body.size() ? maxBody_ - request_.body.size() : 0;
    size_t keep = std::min(room, len);
    request_.body.append(data, keep);
    if (keep < len) request_.bodyTruncated = true;
}

WebRequest CTestWebExchange::Finish() {
    WebRequest done = std::move(request_);
    // A moved-from request has unspecified contents, so a fresh one takes its place and gets the
    // connection number again.
    request_ = WebRequest{};
    request_.connection = connection_;
    headersTaken_ = false;
    return done;
}

}  // namespace testsvc
