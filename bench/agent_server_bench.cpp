// The "agent/" requests through the running agent program (a process of its
// own with a temporary home, on loopback): the streaming helper's "status="
// post and the "monitor=0" page holding a two-parent network line; each
// against a bare libmicrohttpd daemon that answers the same bytes with the
// same type, in the same run, over one keep-alive connection.
#include <benchmark/benchmark.h>

#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "agent/browser/BrowserRig.h"
#include "tools/RawHttp.h"

namespace {

// Two status blocks parted by a blank line: a network line with two parent entries, idx -1 and 0,
// then a child line. StatusRequest takes Content-Length from its size, so the text can change
// without touching the header.
const std::string kStatusBody =
    "prgmid=1&idx=-1&parent=P;idx=0&parent=Q&reqbw=500&realbw=480&queue=3&lastseq=1200&bw_down=480\r\n\r\n"
    "prgmid=1&child=C&stream=1&curbw=480&totalsent=2";

// The agent program, started once for the whole run and ended at exit.
class RunningAgent {
public:
    static RunningAgent& Get()
    {
        static RunningAgent agent;
        return agent;
    }
    uint16_t Port() const { return ready_ ? port_ : 0; }

private:
    // An early return or a failed start leaves ready_ false, which Port() reports as 0. The
    // settings file and the environment are put in place before the process is created, since it
    // can only inherit what is already set.
    RunningAgent()
    {
        char dir[] = "/tmp/ondriva-agent-bench-XXXXXX";
        if (mkdtemp(dir) == nullptr) return;
        root_ = dir;
        port_ = browsertest::FreePort("127.0.0.1");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the agent runs.
        std::ofstream(root_ + "/settings") << "host.production=127.0.0.1\nparam_timeout_s=1\n";
        setenv("HOME", root_.c_str(), 1);
        for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            setenv(v, root_.c_str(), 1);
        setenv("ONDRIVA_SETTINGS", (root_ + "/settings").c_str(), 1);
        const std::string text = "loglevel=0&a_port=" + std::to_string(port_);
        process_ = std::make_unique<browsertest::Process>(std::vector<std::string>{AGENT_PROGRAM_PATH, text},
                                                          root_ + "/agent.out", root_ + "/agent.err");
        ready_ = process_->Started() && browsertest::WaitListening("127.0.0.1", port_, 20000);
    }
    ~RunningAgent()
    {
        if (process_) {
            process_->Signal(SIGTERM);
            // Kill is only for an agent that has not ended within the wait. The process is dealt
            // with before its directory, which holds its output files, is removed.
            if (process_->Wait(5000) < 0) process_->Kill();
        }
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }

    std::string root_;
    uint16_t port_ = 0;
    std::unique_ptr<browsertest::Process> process_;
    bool ready_ = false;
};

std::string StatusRequest(uint16_t port)
{
    return "POST /agent/status=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Length: " + std::to_string(kStatusBody.size()) + "\r\n\r\n" + kStatusBody;
}

std::string MonitorRequest(uint16_t port)
{
    return "GET /agent/monitor=0 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

bool Connect(rawhttp::Conn& conn, uint16_t port)
{
    if (!conn.Connect(port)) return false;
    const int on = 1;
    // Without this, Nagle's algorithm could hold back a small segment until earlier data is
    // acknowledged, and that delay would be measured.
    setsockopt(conn.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    return true;
}

// One answer of the agent, taken before timing: what the bare daemon serves.
struct Answer {
    std::string body;
    std::string type;
};

bool Fetch(uint16_t port, const std::string& request, Answer* answer)
{
    rawhttp::Conn conn;
    rawhttp::Reply reply;
    if (!Connect(conn, port) || !conn.Send(request) || conn.Read(&reply) != rawhttp::End::Ok || reply.status != 200)
        return false;
    answer->body = reply.body;
    answer->type = reply.Header("Content-Type");
    return !answer->body.empty();
}

// Sends one request at a time and reads its reply before the next. Only the body's length is
// checked, so an answer of another length ends the run; the byte rate counts bodies without
// headers.
void Drive(benchmark::State& state, uint16_t port, const std::string& request, size_t bytes)
{
    rawhttp::Conn conn;
    if (!Connect(conn, port)) {
        state.SkipWithError("connect failed");
        return;
    }
    rawhttp::Reply reply;
    for (auto _ : state) {
        if (!conn.Send(request) || conn.Read(&reply) != rawhttp::End::Ok || reply.body.size() != bytes) {
            state.SkipWithError("bad answer");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

MHD_Result BareAnswer(void* cls, MHD_Connection* connection, const char*, const char*, const char*, const char*,
                      size_t* uploadSize, void** requestCls)
{
    // Answered once the whole request, body included, is in.
    static int seen;
    // libmicrohttpd calls the handler repeatedly for one request: first with *requestCls null,
    // then with any body data, then with a zero upload size. The address of seen merely marks that
    // the first call has happened; its value is not used.
    if (*requestCls == nullptr) {
        *requestCls = &seen;
        return MHD_YES;
    }
    // Zeroing the size tells the library the chunk was consumed; the reply waits for the call that
    // brings no more data.
    if (*uploadSize != 0) {
        *uploadSize = 0;
        return MHD_YES;
    }
    const Answer* answer = static_cast<const Answer*>(cls);
    // MHD_RESPMEM_PERSISTENT makes the library use the bytes in place, without copying or freeing
    // them, so the Answer in Run must outlive the daemon.
    MHD_Response* response = MHD_create_response_from_buffer(
        answer->body.size(), const_cast<char*>(answer->body.data()), MHD_RESPMEM_PERSISTENT);
    if (!answer->type.empty()) MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer->type.c_str());
    const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
    // Drops only this function's reference; a queued response keeps its own until it is sent.
    MHD_destroy_response(response);
    return queued;
}

// The agent's answer to request, and the same bytes from the bare daemon.
void Run(benchmark::State& state, std::string (*request)(uint16_t), bool bare)
{
    const uint16_t agentPort = RunningAgent::Get().Port();
    if (agentPort == 0) {
        state.SkipWithError("the agent program did not start: " AGENT_PROGRAM_PATH);
        return;
    }
    // The page shows what the status post stored.
    Answer status;
    Answer answer;
    if (!Fetch(agentPort, StatusRequest(agentPort), &status) || !Fetch(agentPort, request(agentPort), &answer)) {
        state.SkipWithError("the agent did not answer");
        return;
    }
    if (!bare) {
        Drive(state, agentPort, request(agentPort), answer.body.size());
        return;
    }
    MHD_Daemon* daemon = MHD_start_daemon(MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_ITC, 0, nullptr, nullptr,
                                          &BareAnswer, &answer, MHD_OPTION_END);
    const MHD_DaemonInfo* info = daemon != nullptr ? MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT) : nullptr;
    if (info == nullptr || info->port == 0)
        state.SkipWithError("the bare daemon did not start");
    else
        Drive(state, info->port, request(info->port), answer.body.size());
    // Stopping ends the daemon's thread before answer, which the handler reads, goes out of scope.
    if (daemon != nullptr) MHD_stop_daemon(daemon);
}

// Wall time is used because the answering happens in another process or thread, which this
// thread's CPU time would leave out.
BENCHMARK_CAPTURE(Run, AgentStatusPost, StatusRequest, false)->UseRealTime();
BENCHMARK_CAPTURE(Run, BareStatusPost, StatusRequest, true)->UseRealTime();
BENCHMARK_CAPTURE(Run, AgentMonitorPage, MonitorRequest, false)->UseRealTime();
BENCHMARK_CAPTURE(Run, BareMonitorPage, MonitorRequest, true)->UseRealTime();

}  // namespace
