// A stand-in streaming helper for the agent's tests. The agent starts it with
// argv[0] "Tavrix" and one parameter text
// "loglevel=..&s_port=..&r_port=..&auth_player=..&check_lib=..&deploy=..";
// everything else comes from the environment, since the agent passes its own
// environment on unchanged:
//
//   STANDIN_HELPER_RECORD=FILE   the argument vector, each element followed by
//                                a NUL byte (written whole through a rename)
//   STANDIN_HELPER_MODE=http|rtmp  (http)
//   STANDIN_HELPER_SEM_KEY=N     http: the semaphore key (39279182)
//   STANDIN_HELPER_WORD=W        http: the keep-alive answer (the agent's)
//   STANDIN_HELPER_DIR=D         rtmp: where "rtmp.pid" goes
//   STANDIN_HELPER_AGENT_PORT=P  rtmp: the agent's port for status posts
//   STANDIN_HELPER_PERIOD_MS=M   rtmp: time between posts (1000)
//   STANDIN_HELPER_FAULT=F       exit (end at once, status 3), silent (never
//                                post), wrong-word, word-lf (word plus "\n")
//   STANDIN_HELPER_POSTS=N       rtmp: stop posting after N posts
//   STANDIN_HELPER_NOTICES=FILE  the agent's notices heard on the session
//                                bus: "ready" once listening, then each
//                                notice's name, one a line (appended)
//
//   STANDIN_HELPER_VIEW=HOST:PORT:CHANNEL  either mode also views CHANNEL
//                                through the redirection server HOST:PORT
//                                with the engine's C interface, and posts
//                                the engine's network and children status
//                                texts to STANDIN_HELPER_AGENT_PORT every
//                                STANDIN_HELPER_PERIOD_MS, as the real
//                                helper does while it plays
//
// Both modes hear the agent's notices on the D-Bus session bus, when there
// is one: "QuitStreamer" ends the helper like SIGTERM, "KeepAziduVivoridu"
// is only recorded.
// http: listens on 127.0.0.1:s_port first, then makes the semaphore, so that
// a probe never finds the semaphore without an answer; answers
// "GET /live/status/prgmid=0" with the word, anything else with 404.
// rtmp: writes its pid and a line feed to rtmp.pid and posts
// "POST /agent/status=1" with the body "playing\r\n\r\nstand-in" to the agent.
// SIGTERM ends both; each removes what it made.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include <gio/gio.h>

#include "CAgentNotice.h"
#include "CHelperViewer.h"

namespace {

constexpr const char* kDefaultWord = "yes";
constexpr key_t kDefaultSemKey = 39279182;
constexpr int kPollMs = 100;
constexpr size_t kRequestLimit = 4096;

// Set by the signal handler and by the notice thread.
std::atomic<int> g_stop{0};

void OnTerm(int)
{
    g_stop = 1;
}

const char* Env(const char* name, const char* fallback)
{
    const char* v = getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

long EnvNumber(const char* name, long fallback)
{
    const char* v = getenv(name);
    if (v == nullptr || *v == '\0') return fallback;
    return strtol(v, nullptr, 10);
}

// The number after "key=" in the parameter text; 0 when missing.
long ParamNumber(const std::string& text, const char* key)
{
    const std::string k = std::string(key) + "=";
    size_t at = 0;
    while (at <= text.size()) {
        const size_t end = text.find('&', at);
        const std::string piece = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (piece.compare(0, k.size(), k) == 0) return strtol(piece.c_str() + k.size(), nullptr, 10);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return 0;
}

bool WriteWhole(const std::string& path, const std::string& data)
{
    const std::string tmp = path + ".tmp";
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    return done == data.size() && rename(tmp.c_str(), path.c_str()) == 0;
}

void Record(int argc, char** argv)
{
    const char* path = getenv("STANDIN_HELPER_RECORD");
    if (path == nullptr || *path == '\0') return;
    std::string data;
    for (int i = 0; i < argc; ++i) {
        data += argv[i];
        data += '\0';
    }
    WriteWhole(path, data);
}

bool SendAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads into buf until the header ends, the peer closes, the limit is reached
// or 2 s pass without data.
void ReadRequest(int fd, std::string* buf)
{
    char chunk[512];
    while (buf->size() < kRequestLimit && buf->find("\r\n\r\n") == std::string::npos && !g_stop) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) return;
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        buf->append(chunk, static_cast<size_t>(n));
    }
}

std::string Word()
{
    const std::string fault = Env("STANDIN_HELPER_FAULT", "");
    std::string word = Env("STANDIN_HELPER_WORD", kDefaultWord);
    if (fault == "wrong-word") return word + "X";
    if (fault == "word-lf") return word + "\n";
    return word;
}

void Answer(int fd, const std::string& word)
{
    std::string request;
    ReadRequest(fd, &request);
    const bool status = request.compare(0, 26, "GET /live/status/prgmid=0 ") == 0;
    const std::string body = status ? word : std::string("not found");
    std::string reply = status ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n";
    reply += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\nConnection: close\r\n\r\n" + body;
    SendAll(fd, reply);
}

int Listen(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int RunHttp(uint16_t sPort)
{
    const int listener = Listen(sPort);
    if (listener < 0) {
        fprintf(stderr, "streamhelper: cannot listen on %u: %s\n", sPort, strerror(errno));
        return 4;
    }
    const key_t key = static_cast<key_t>(EnvNumber("STANDIN_HELPER_SEM_KEY", kDefaultSemKey));
    int semId = semget(key, 1, IPC_CREAT | IPC_EXCL | 0666);
    const bool made = semId >= 0;
    if (made) {
        semctl(semId, 0, SETVAL, 1);
    } else {
        semId = semget(key, 1, 0666);
    }
    if (semId < 0) {
        fprintf(stderr, "streamhelper: semaphore %d: %s\n", static_cast<int>(key), strerror(errno));
        close(listener);
        return 4;
    }
    const std::string word = Word();
    while (!g_stop) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, kPollMs) <= 0) continue;
        const int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) continue;
        Answer(conn, word);
        close(conn);
    }
    close(listener);
    if (made) semctl(semId, 0, IPC_RMID);
    return 0;
}

bool PostStatus(uint16_t agentPort, const std::string& body)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(agentPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string request = "POST /agent/status=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(agentPort) +
                                    "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                                    "\r\nConnection: close\r\n\r\n" + body;
        ok = SendAll(fd, request);
        std::string reply;
        if (ok) ReadRequest(fd, &reply);
    }
    close(fd);
    return ok;
}

void SleepMs(long ms)
{
    timespec t{static_cast<time_t>(ms / 1000), (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);  // SIGTERM cuts it short
}

int RunRtmp()
{
    const std::string pidFile = std::string(Env("STANDIN_HELPER_DIR", ".")) + "/rtmp.pid";
    const std::string pid = std::to_string(getpid());
    if (!WriteWhole(pidFile, pid + "\n")) {
        fprintf(stderr, "streamhelper: cannot write %s\n", pidFile.c_str());
        return 4;
    }
    const uint16_t agentPort = static_cast<uint16_t>(EnvNumber("STANDIN_HELPER_AGENT_PORT", 7283));
    const long periodMs = EnvNumber("STANDIN_HELPER_PERIOD_MS", 1000);
    long postsLeft = std::string(Env("STANDIN_HELPER_FAULT", "")) == "silent" ? 0 : EnvNumber("STANDIN_HELPER_POSTS", -1);
    while (!g_stop) {
        if (postsLeft != 0) {
            PostStatus(agentPort, "playing\r\n\r\nstand-in");
            if (postsLeft > 0) --postsLeft;
        }
        for (long waited = 0; waited < periodMs && !g_stop; waited += kPollMs) SleepMs(kPollMs);
    }
    // Only our own line: a newer helper may have written the file since.
    char line[32] = {};
    FILE* f = fopen(pidFile.c_str(), "re");
    if (f != nullptr) {
        const bool ours = fgets(line, sizeof line, f) != nullptr && strtol(line, nullptr, 10) == getpid();
        fclose(f);
        if (ours) unlink(pidFile.c_str());
    }
    return 0;
}

void AppendNotice(const char* line)
{
    const char* path = getenv("STANDIN_HELPER_NOTICES");
    if (path == nullptr || *path == '\0') return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string text = std::string(line) + "\n";
    (void)!write(fd, text.data(), text.size());
    close(fd);
}

void OnNotice(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params, void*)
{
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) return;
    const char* name = nullptr;
    g_variant_get(params, "(&s)", &name);
    if (strcmp(name, CAgentNotice::kKeepAlive) == 0) AppendNotice(name);
    if (strcmp(name, CAgentNotice::kQuit) == 0) {
        AppendNotice(name);
        g_stop = 1;
    }
}

// Hears the notices on a thread of its own until Stop; nothing without a bus.
class NoticeListener {
public:
    void Start()
    {
        GError* error = nullptr;
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus_ == nullptr) {
            fprintf(stderr, "streamhelper: no session bus: %s\n", error->message);
            g_clear_error(&error);
            return;
        }
        g_dbus_connection_set_exit_on_close(bus_, FALSE);
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        g_dbus_connection_signal_subscribe(bus_, nullptr, CAgentNotice::kInterface, CAgentNotice::kMember,
                                           CAgentNotice::kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, OnNotice, nullptr,
                                           nullptr);
        g_main_context_pop_thread_default(context_);
        // The reply comes after the bus applied the subscription's match rule.
        GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (reply != nullptr) g_variant_unref(reply);
        worker_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            while (!done_) g_main_context_iteration(context_, TRUE);
            g_main_context_pop_thread_default(context_);
        });
        AppendNotice("ready");
    }
    void Stop()
    {
        if (!worker_.joinable()) return;
        done_ = true;
        g_main_context_wakeup(context_);
        worker_.join();
    }

private:
    GDBusConnection* bus_ = nullptr;
    GMainContext* context_ = nullptr;
    std::thread worker_;
    std::atomic<bool> done_{false};
};

}  // namespace

int main(int argc, char** argv)
{
    struct sigaction sa {};
    sa.sa_handler = OnTerm;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    Record(argc, argv);
    if (std::string(Env("STANDIN_HELPER_FAULT", "")) == "exit") return 3;
    if (argc != 2) {
        fprintf(stderr, "usage: Tavrix 'loglevel=..&s_port=..&r_port=..&...'\n");
        return 2;
    }
    const std::string param = argv[1];
    NoticeListener notices;
    notices.Start();
    std::unique_ptr<CHelperViewer> viewer;
    const std::string view = Env("STANDIN_HELPER_VIEW", "");
    if (!view.empty()) {
        CHelperViewer::Target target;
        if (!CHelperViewer::Parse(view, &target)) {
            fprintf(stderr, "streamhelper: STANDIN_HELPER_VIEW is not HOST:PORT:CHANNEL\n");
            notices.Stop();
            return 2;
        }
        const auto agentPort = static_cast<uint16_t>(EnvNumber("STANDIN_HELPER_AGENT_PORT", 7283));
        viewer = std::make_unique<CHelperViewer>(target, EnvNumber("STANDIN_HELPER_PERIOD_MS", 1000),
                                                 [agentPort](const std::string& body) { PostStatus(agentPort, body); });
        viewer->Start();
    }
    const int rc = std::string(Env("STANDIN_HELPER_MODE", "http")) == "rtmp"
                       ? RunRtmp()
                       : RunHttp(static_cast<uint16_t>(ParamNumber(param, "s_port")));
    if (viewer) viewer->Stop();
    notices.Stop();
    return rc;
}
