// A stand-in WebRTC service for the agent's link tests. The agent starts it
// with the argument "--link-fd=3" and its end of the link as descriptor 3;
// everything else comes from the inherited environment:
//
//   WEBRTCSVC_RECORD=FILE      one line per event, appended:
//                                start <pid> fds=<open descriptors above 2>
//                                launch <log directory> <log level>
//                                request <text> | request-empty
//                                logdir <text> | loglevel <n> | set <reply>
//                                status-asked | stop | crash
//   WEBRTCSVC_STATUS=TEXT      the answer to every status request ("")
//   WEBRTCSVC_TAKE_AFTER=N     take the queued requests from the Nth launch
//                              on (1): getRequest until an empty answer;
//                              0: once at start as well
//   WEBRTCSVC_ON_LAUNCH=LIST   done on every launch, before taking, comma
//                              separated: show, hide, set:TEXT, logdir,
//                              loglevel, crash (ends at once by SIGKILL)
//
// It ends when the agent's end of the link closes.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CWebRtcFrame.h"

namespace {

constexpr int kLinkFd = 3;

const char* Env(const char* name, const char* fallback)
{
    const char* v = getenv(name);
    return v != nullptr ? v : fallback;
}

void Record(const std::string& line)
{
    const char* path = getenv("WEBRTCSVC_RECORD");
    if (path == nullptr || *path == '\0') return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string whole = line + "\n";
    (void)!write(fd, whole.data(), whole.size());
    close(fd);
}

std::string OpenDescriptors()
{
    std::string list;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return "?";
    const int own = dirfd(dir);
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const int fd = atoi(e->d_name);
        if (fd <= 2 || fd == own) continue;
        list += (list.empty() ? "" : ",") + std::to_string(fd);
    }
    closedir(dir);
    return list;
}

class StandIn {
public:
    int Run()
    {
        Record("start " + std::to_string(getpid()) + " fds=" + OpenDescriptors());
        if (atoi(Env("WEBRTCSVC_TAKE_AFTER", "1")) == 0) {
            taking_ = true;
            Ask(CWebRtcFrame::kGetRequest, "request");
        }
        std::string buffer;
        char chunk[8192];
        for (;;) {
            const ssize_t n = recv(kLinkFd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return 0;
            buffer.append(chunk, static_cast<size_t>(n));
            const bool good = CWebRtcFrame::TakeFrames(buffer, [this](const CWebRtcFrame& frame) {
                Handle(frame);
                return true;
            });
            if (!good) return 3;
        }
    }

private:
    void Send(uint8_t op, uint32_t id, std::vector<std::string> fields)
    {
        CWebRtcFrame f;
        f.operation = op;
        f.requestId = id;
        f.fields = std::move(fields);
        std::string bytes;
        if (!f.Encode(bytes)) return;
        (void)!send(kLinkFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    void Ask(uint8_t op, const std::string& kind, std::vector<std::string> fields = {})
    {
        const uint32_t id = ++nextId_;
        pending_[id] = kind;
        Send(op, id, std::move(fields));
    }

    void OnLaunch(const CWebRtcFrame& f)
    {
        int64_t level = 0;
        const bool ok = f.fields.size() == 2 && CWebRtcFrame::ReadInt64(f.fields[1], &level);
        Record("launch " + (ok ? f.fields[0] + " " + std::to_string(level) : std::string("malformed")));
        std::stringstream actions(Env("WEBRTCSVC_ON_LAUNCH", ""));
        std::string a;
        while (std::getline(actions, a, ',')) {
            if (a == "show") Send(CWebRtcFrame::kShowStatusIcon, 0, {});
            else if (a == "hide") Send(CWebRtcFrame::kHideStatusIcon, 0, {});
            else if (a.rfind("set:", 0) == 0) Ask(CWebRtcFrame::kSetStatusString, "set", {a.substr(4)});
            else if (a == "logdir") Ask(CWebRtcFrame::kGetLogDirectory, "logdir");
            else if (a == "loglevel") Ask(CWebRtcFrame::kGetLogLevel, "loglevel");
            else if (a == "crash") {
                Record("crash");
                raise(SIGKILL);
            }
        }
        ++launches_;
        if (launches_ >= atoi(Env("WEBRTCSVC_TAKE_AFTER", "1")) && !taking_) {
            taking_ = true;
            Ask(CWebRtcFrame::kGetRequest, "request");
        }
    }

    void OnReply(const CWebRtcFrame& f)
    {
        const auto it = pending_.find(f.requestId);
        if (it == pending_.end() || f.fields.size() != 1) return;
        const std::string kind = it->second;
        pending_.erase(it);
        const std::string& text = f.fields[0];
        if (kind == "request") {
            Record(text.empty() ? "request-empty" : "request " + text);
            taking_ = !text.empty();
            if (taking_) Ask(CWebRtcFrame::kGetRequest, "request");
        } else if (kind == "loglevel") {
            int64_t level = 0;
            Record(CWebRtcFrame::ReadInt64(text, &level) ? "loglevel " + std::to_string(level) : "loglevel ?");
        } else {
            Record(kind + " " + text);
        }
    }

    void Handle(const CWebRtcFrame& f)
    {
        switch (f.operation) {
        case CWebRtcFrame::kLaunch: OnLaunch(f); break;
        case CWebRtcFrame::kStopWebRTC: Record("stop"); break;
        case CWebRtcFrame::kGetStatus:
            Record("status-asked");
            Send(CWebRtcFrame::kReply, f.requestId, {Env("WEBRTCSVC_STATUS", "")});
            break;
        case CWebRtcFrame::kReply: OnReply(f); break;
        default: Record("unknown " + std::to_string(f.operation)); break;
        }
    }

    std::map<uint32_t, std::string> pending_;
    uint32_t nextId_ = 0;
    int launches_ = 0;
    bool taking_ = false;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || strcmp(argv[1], "--link-fd=3") != 0) return 2;
    return StandIn().Run();
}
