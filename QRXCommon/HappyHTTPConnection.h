// One HTTP/1.1 connection straight to a server: composes requests, opens the
// socket on the first send, and pumps the answer into the outstanding
// responses. Every operation returns 0 or -1; nothing throws.
//
// An optional abort callback lets the owner's stop end a request early: the
// connect, and with a time-out every wait on the socket, then run in slices
// of at most CMoxSockWait::kSliceMs and ask the callback after each empty
// slice; a non-zero answer fails the operation (-1, aborted() true). The name
// lookup before the connect cannot be interrupted.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "CMoxSockWait.h"
#include "MoxExport.h"

struct addrinfo;

namespace happyhttp {

class Response;

typedef void (*ResponseBegin_CB)(const Response* r, void* userdata);
typedef void (*ResponseData_CB)(const Response* r, void* userdata, const unsigned char* data, int count);
typedef void (*ResponseComplete_CB)(const Response* r, void* userdata);

// Bytes taken from the socket per read.
constexpr int kRecvChunk = 2048;
// A whole request (connect, send, every read) must end within this many
// time-outs, so that a server trickling bytes cannot hold the caller for ever.
constexpr int kDeadlineFactor = 6;
// The same bound for a connection without a time-out.
constexpr int kNoTimeoutDeadlineSeconds = 60;

class MOX_API Connection {
    friend class Response;

public:
    // host: name or numeric address without port or brackets.
    Connection(const char* host, int port);
    ~Connection();

    void setcallbacks(ResponseBegin_CB begincb, ResponseData_CB datacb, ResponseComplete_CB completecb,
                      void* userdata);
    // Seconds for connect, every send and every read; 0: none.
    void settimeout(int seconds);
    // cb (null: none) is asked with param while the connection waits.
    void setabort(MoxSockAbortCB cb, void* param);
    // True once the callback ended an operation.
    bool aborted() const { return m_Aborted; }

    // headers: null, or name and value pointers pair after pair, ended by a
    // null name. body: null for none.
    int request(const char* method, const char* url, const char* const* headers, const unsigned char* body,
                int bodysize);
    int putrequest(const char* method, const char* url);
    int putheader(const char* header, const char* value);
    int endheaders();
    int send(const unsigned char* buf, int numbytes);

    // Waits for and handles one read of the answer.
    int pump();
    bool outstanding() const { return !m_Outstanding.empty(); }
    int connect();
    void close();

    // Tries the addresses in order until one connects. With a time-out above
    // 0 all of them share it: each gets the time still left divided by the
    // number of addresses still to try. Returns the descriptor or -1. With
    // cb, every connect waits in slices and a non-zero answer of cb(param)
    // ends the whole attempt (-1, errno ECANCELED).
    static int connectAny(const struct addrinfo* list, int timeoutSeconds, MoxSockAbortCB cb = nullptr,
                          void* param = nullptr);

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

private:
    enum { IDLE = 0, REQ_STARTED = 1 };

    // The request's overall deadline starts with its first step.
    void startDeadline();
    // Milliseconds left of the request's overall deadline (0 when passed).
    long long remainingMs() const;
    // Waits for events on the socket within the per-operation time-out and the
    // deadline; 1 ready, 0 timed out, -1 error or aborted.
    int waitFor(short events, short* revents);
    // True (and m_Aborted set) when the callback asks to stop.
    bool abortRequested();

    ResponseBegin_CB m_ResponseBeginCB;
    ResponseData_CB m_ResponseDataCB;
    ResponseComplete_CB m_ResponseCompleteCB;
    void* m_UserData;
    int m_State;
    std::string m_Host;
    int m_Port;
    int m_Sock;
    std::vector<std::string> m_Buffer;
    std::deque<Response*> m_Outstanding;
    int m_Timeout;
    std::chrono::steady_clock::time_point m_Deadline;
    bool m_DeadlineSet;
    MoxSockAbortCB m_AbortCB;
    void* m_AbortParam;
    bool m_Aborted;
};

}  // namespace happyhttp
