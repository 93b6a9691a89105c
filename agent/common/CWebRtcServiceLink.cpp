/*
 * Runs the agent's end of the service link. Request and Stop share connect, which reuses a live
 * connection or starts the program, and then send their message; the texts themselves wait in
 * queue_ until the service asks for them through onFrame. Callers and the reader thread meet only
 * in the members under lock_, so the methods pick up what they need under it and do sending,
 * closing and hook calls after letting it go.
 */
#include "CWebRtcServiceLink.h"

#include <cctype>

#include "CAgentParam.h"
#include "CAgentSettings.h"
#include "CAgentUtility.h"
#include "CStdStr.h"
#include "CSystemLogBridge.h"
#include "CWebRtcConnection.h"

namespace {

std::string LogDirectory()
{
    CStdStrW dir;
    CAgentUtility::GetLogDir(dir);
    CStdStrA narrow;
    // Frame fields carry bytes, so the wide path goes out as UTF-8.
    ToUTF8(dir.c_str(), &narrow);
    return narrow.c_str();
}

// ASCII letters only: the process runs in the "C" locale.
std::string Capitals(std::string text)
{
    // The cast to unsigned char matters: toupper is undefined for a negative char other than EOF.
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

// Call this without lock_: closing may wait for the reader, and onFrame takes lock_ on that
// thread.
void Finish(std::shared_ptr<CWebRtcConnection>& retired)
{
    if (retired) retired->Close();
    retired.reset();
}

}  // namespace

CWebRtcServiceLink& CWebRtcServiceLink::Shared()
{
    // The pointer is never deleted, so threads still running at exit do not find a destroyed link.
    static CWebRtcServiceLink* const link = new CWebRtcServiceLink;
    return *link;
}

CWebRtcServiceLink::~CWebRtcServiceLink()
{
    Close();
}

void CWebRtcServiceLink::SetIconHook(IconHook hook)
{
    std::lock_guard<std::mutex> hold(lock_);
    iconHook_ = std::move(hook);
}

bool CWebRtcServiceLink::Linked()
{
    std::lock_guard<std::mutex> hold(lock_);
    return connection_ && !connection_->Ended();
}

void CWebRtcServiceLink::Close()
{
    std::shared_ptr<CWebRtcConnection> last;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Emptying connection_ under the lock makes other callers see no link while the old one is
        // closed below.
        last.swap(connection_);
        // Lets the next connect start the reaper again.
        reaperStarted_ = false;
    }
    Finish(last);
    reaper_.Stop();
}

std::shared_ptr<CWebRtcConnection> CWebRtcServiceLink::connect(std::shared_ptr<CWebRtcConnection>* retired)
{
    if (connection_ && !connection_->Ended()) return connection_;
    CSystemLogBridge::log(__FUNCTION__, __LINE__, L"No XPC connection. Try to connect.");
    const std::string path = CAgentSettings::Settings().webrtcServicePath;
    if (path.empty()) {
        // Logged once per link, as every Request and Stop would otherwise repeat it.
        if (!toldNoProgram_)
            CSystemLogBridge::log(__FUNCTION__, __LINE__, L"No WebRTC service program (webrtc_service_path); none started.");
        toldNoProgram_ = true;
        return nullptr;
    }
    // The ended connection moves out before the new one opens, so a failed Open leaves connection_
    // null and the next call tries again.
    retired->swap(connection_);
    std::shared_ptr<CWebRtcConnection> fresh;
    const int rc = CWebRtcConnection::Open(
        path, [this](CWebRtcConnection& c, const CWebRtcFrame& f) { onFrame(c, f); },
        [] { CSystemLogBridge::log("connect", __LINE__, L"XPC connection is interrupted."); }, &fresh);
    if (rc != 0) {
        CSystemLogBridge::log(__FUNCTION__, __LINE__, L"error[%d]:start %s", rc, path.c_str());
        CSystemLogBridge::log(__FUNCTION__, __LINE__, L"XPC connection is invalidated.");
        return nullptr;
    }
    // A failed start leaves the flag false, and the next new connection tries it again.
    if (!reaperStarted_) reaperStarted_ = reaper_.Start() == 0;
    reaper_.Register(fresh->Pid());
    connection_ = fresh;
    CSystemLogBridge::log(__FUNCTION__, __LINE__, L"connect: WebRTC service [%d]", static_cast<int>(fresh->Pid()));
    return fresh;
}

void CWebRtcServiceLink::Request(const std::string& text)
{
    CSystemLogBridge::log(__FUNCTION__, __LINE__, L"Queuing request (%zu bytes)", text.size());
    std::shared_ptr<CWebRtcConnection> retired;
    std::shared_ptr<CWebRtcConnection> connection;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Checked before connecting, so a refused text starts no program. A longer text could not
        // be encoded as the single field of a getRequest reply.
        if (text.size() > CWebRtcFrame::kMaxFieldBytes || queue_.size() >= kMaxQueued) {
            CSystemLogBridge::log(__FUNCTION__, __LINE__, L"Request refused (%zu bytes, %zu queued).", text.size(),
                                  queue_.size());
            return;
        }
        // Queued before the launch goes out, so the service finds the text when it asks. If no
        // program can be started, the text stays queued for a later connection.
        queue_.push_back(text);
        connection = connect(&retired);
    }
    Finish(retired);
    if (!connection) return;
    CSystemLogBridge::log(__FUNCTION__, __LINE__, L"Launch WebRTCService: [%d]", static_cast<int>(connection->Pid()));
    // Sent for every request, on a connection already in use too.
    CWebRtcFrame launch;
    launch.operation = CWebRtcFrame::kLaunch;
    launch.fields = {LogDirectory(), CWebRtcFrame::Int64Field(CAgentParam::Instance()->loglevel)};
    if (!connection->Send(launch)) CSystemLogBridge::log(__FUNCTION__, __LINE__, L"error:launch not sent");
}

void CWebRtcServiceLink::Stop()
{
    std::shared_ptr<CWebRtcConnection> retired;
    std::shared_ptr<CWebRtcConnection> connection;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Connects as Request does, so stopping may start the program first. Texts already queued
        // stay there.
        connection = connect(&retired);
    }
    Finish(retired);
    CWebRtcFrame stop;
    stop.operation = CWebRtcFrame::kStopWebRTC;
    if (connection && !connection->Send(stop)) CSystemLogBridge::log(__FUNCTION__, __LINE__, L"error:stop not sent");
}

bool CWebRtcServiceLink::GetStatus(std::string& out)
{
    std::shared_ptr<CWebRtcConnection> connection;
    CWebRtcFrame ask;
    ask.operation = CWebRtcFrame::kGetStatus;
    bool has = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Asking never connects: without a live service the text stays.
        if (connection_ && !connection_->Ended()) {
            connection = connection_;
            // Skips 0, which marks a message that wants no reply: after 0xFFFFFFFF the first
            // increment gives 0 and the second gives 1.
            ask.requestId = ++nextId_ == 0 ? ++nextId_ : nextId_;
        }
        has = hasStatus_;
        // Copies the status known before this ask; the answer to the ask serves a later call.
        // Without a status, out is left untouched.
        if (has) out = status_;
    }
    if (connection) connection->Send(ask);
    return has;
}

void CWebRtcServiceLink::reply(CWebRtcConnection& connection, uint32_t id, std::string field)
{
    CWebRtcFrame answer;
    answer.operation = CWebRtcFrame::kReply;
    answer.requestId = id;
    answer.fields.push_back(std::move(field));
    connection.Send(answer);
}

// Runs on the reader thread. A case that is served returns; a break leads to the log line at the
// end.
void CWebRtcServiceLink::onFrame(CWebRtcConnection& connection, const CWebRtcFrame& frame)
{
    switch (frame.operation) {
    case CWebRtcFrame::kGetLogDirectory:
        reply(connection, frame.requestId, LogDirectory());
        return;
    case CWebRtcFrame::kGetLogLevel:
        reply(connection, frame.requestId, CWebRtcFrame::Int64Field(CAgentParam::Instance()->loglevel));
        return;
    case CWebRtcFrame::kGetRequest: {
        // An empty queue answers an empty text: the service stops asking.
        std::string oldest;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (!queue_.empty()) {
                // Taken under the lock but sent after it, so a slow socket does not hold up
                // Request.
                oldest = std::move(queue_.front());
                queue_.pop_front();
            }
        }
        reply(connection, frame.requestId, std::move(oldest));
        return;
    }
    case CWebRtcFrame::kShowStatusIcon:
    case CWebRtcFrame::kHideStatusIcon: {
        IconHook hook;
        {
            std::lock_guard<std::mutex> hold(lock_);
            // The copy lets the hook run without lock_, so it may call back into the link.
            hook = iconHook_;
        }
        if (hook) hook(frame.operation == CWebRtcFrame::kShowStatusIcon);
        return;
    }
    case CWebRtcFrame::kSetStatusString: {
        const std::string text = frame.fields.empty() ? std::string() : frame.fields[0];
        CSystemLogBridge::log(__FUNCTION__, __LINE__, L"AgentManagerXPC: %s", text.c_str());
        reply(connection, frame.requestId, Capitals(text));
        return;
    }
    case CWebRtcFrame::kReply: {
        if (frame.fields.size() != 1) break;
        std::lock_guard<std::mutex> hold(lock_);
        // Only status requests want an answer from the service.
        if (frame.requestId == 0 || frame.requestId > nextId_) break;
        // Any id handed out so far is accepted, not just the newest: with nextId_ at 3, ids 1 to 3
        // update the status, while 0 and 4 are logged.
        status_ = frame.fields[0];
        hasStatus_ = true;
        return;
    }
    default:
        break;
    }
    CSystemLogBridge::log(__FUNCTION__, __LINE__, L"error:unexpected operation %u", static_cast<unsigned>(frame.operation));
}
