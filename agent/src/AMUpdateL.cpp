/*
 * Decides whether the service offers a newer minor version and, if so, fetches, verifies and runs
 * the updater program on a worker thread. CheckUpdate drives this from outside: while a worker
 * exists it polls it or stops it when overdue, and otherwise it fetches the version document,
 * compares it and may start a worker. The worker goes from RunUpdate through Download, once for
 * the program and once for its signature, to DoUpdate, which stays with the child process until it
 * ends or is terminated. Both threads meet in stopEvent_, which StopUpdate sets and the downloads
 * and the child wait loop poll.
 */
#include "AMUpdateL.h"

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "AMOndriva.h"
#include "CAgentDirectories.h"
#include "CAgentSettings.h"
#include "CAgentUtility.h"
#include "CFdHolder.h"
#include "CMoxHTTPClient.h"
#include "CMoxThread.h"
#include "CPrivateFile.h"
#include "CProcessSpawner.h"
#include "CSALog.h"
#include "CUpdateInfoDecoder.h"
#include "CUpdaterSignature.h"
#include "MoxMonotonic.h"

namespace {

constexpr int kVersionTimeoutSec = 5;
constexpr int kProgramTimeoutSec = 10;
constexpr uint32_t kMaxSignatureBytes = 4096;
constexpr unsigned kPollMs = 100;
// Used twice: how long StopUpdate waits before it logs a worker that is still alive, and how long
// DoUpdate waits before it deletes the program.
constexpr unsigned kStopWaitMs = 1000;
constexpr unsigned kReapAfterTermMs = 500;
constexpr long kMaxVersionFileBytes = 1024 * 1024;
constexpr const char* kRootName = "ZorvQRXLive_Mac";

std::string Narrow(const wchar_t* wide)
{
    CStdStrA out;
    ToUTF8(wide, &out);
    return out.c_str();
}

CStdStrW Wide(const std::string& narrow)
{
    CStdStrA in(narrow.c_str());
    CStdStrW out;
    FromUTF8W(&in, &out);
    return out;
}

CStdStrW Attribute(const tinyxml2::XMLElement* e, const char* name)
{
    // A missing attribute becomes an empty string, the same as an empty one, which Number then
    // reads as 0.
    const char* v = e->Attribute(name);
    return Wide(v != nullptr ? v : "");
}

int Number(const CStdStrW& text)
{
    return static_cast<int>(wcstol(text.c_str(), nullptr, 10));
}

}  // namespace

AMUpdate* getAMUpdate()
{
    return new AMUpdateL(AMUpdateL::DefaultOptions());
}

AMUpdateL::Options AMUpdateL::DefaultOptions()
{
    const CAgentSettings& settings = CAgentSettings::Settings();
    Options o;
    o.host = settings.downloadHost;
    o.publicKey = settings.updaterPublicKey;
    o.maxProgramBytes = settings.maxUpdaterBytes;
    o.isIdle = [] { return AMOndriva::Instance()->IsIdle(); };
    return o;
}

AMUpdateL::AMUpdateL(Options options) : options_(std::move(options))
{
    host_ = Wide(options_.host);
}

AMUpdateL::~AMUpdateL()
{
    // The worker uses the options, the signature and the stop event through this object, so it has
    // to end before they are destroyed.
    StopUpdate();
}

std::string AMUpdateL::WorkDir() const
{
    if (!options_.workDir.empty()) return options_.workDir;
    return Narrow(CAgentDirectories::Instance().applicationSupportDirectory()) + "/update";
}

std::string AMUpdateL::ResourceDir() const
{
    if (!options_.resourceDir.empty()) return options_.resourceDir;
    return Narrow(CAgentDirectories::Instance().resourceDirectory());
}

// Call it only while no worker runs: the worker writes localUpdaterPath_ without a lock.
void AMUpdateL::Reset()
{
    localUpdaterPath_.clear();
    startTick_ = 0;
}

int AMUpdateL::CheckUpdate()
{
    SA_LOG(3, L"start");
    int answer = 1;
    bool decided = false;
    if (thread_) {
        // A poll of one millisecond; non-zero means the worker is still running.
        if (thread_->Join(1) != 0) {
            SA_LOG(3, L"still updating...");
            answer = 2;
            const uint64_t elapsed = startTick_ != 0 ? mox::MonotonicMs() - startTick_ : 0;
            // Counted from StartUpdate, so downloads are included, while DoUpdate counts from the
            // start of the child. With a limit of 30, a 12 s download and a child running for 20 s
            // pass the test in DoUpdate but are over the limit here at 32 s.
            if (startTick_ != 0 && elapsed > static_cast<uint64_t>(GetLimitSec()) * 1000) {
                SA_LOG(1, L"error:too long time for updating(%d)", static_cast<int>(elapsed));
                // StopUpdate comes first because it returns only once the worker has ended; Reset
                // may touch the path after that. The next CheckUpdate begins a new round.
                StopUpdate();
                Reset();
                answer = 1;
            }
            decided = true;
        } else {
            SA_LOG(3, L"update done");
            // A finished worker leaves decided false, so this same call goes on to fetch and
            // compare the versions again.
            thread_.reset();
        }
    }
    if (!decided) {
        Reset();
        CStdStrW text;
        GetUpdateInfo(host_, versionPath_, &text);
        if (!text.empty()) {
            answer = CompareVersion(text);
            if (answer == 2) answer = StartUpdate() == 0 ? 2 : 1;
        }
    }
    SA_LOG(3, L"end[%d]", answer);
    return answer;
}

int AMUpdateL::GetLimitSec()
{
    // Evaluated anew at each poll, so the limit of a running update can drop from 30 to 15 when a
    // launch begins. CheckUpdate calls this on its thread and DoUpdate on the worker, so both
    // callbacks must be callable from either.
    if (options_.limitSec) return options_.limitSec();
    return !options_.isIdle || options_.isIdle() ? 30 : 15;
}

int AMUpdateL::DoUpdate()
{
    return DoUpdate(localUpdaterPath_, VersionUrl());
}

int AMUpdateL::DoUpdate(CStdStr<wchar_t> path, CStdStr<wchar_t> url)
{
    const std::string file = Narrow(path.c_str());
    CStdStrA argument;
    argument.Format("update=%s", Narrow(url.c_str()).c_str());

    // The descriptor checked here is the one that runs: no path is opened twice.
    CFdHolder fd(open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        SA_LOGA(1, "error[%d]:open(%s)", errno, file.c_str());
        return -1;
    }
    // The installed version as the shipped document says, read now: only an
    // updater signed as newer runs.
    CStdStrW ownMajor, ownMinor;
    GetMyVersionInfo(&ownMajor, &ownMinor, nullptr);
    if (ownMajor.empty()) {
        // Unknown, any version would count as newer.
        SA_LOGA(1, "error:signature check(%s): installed version unknown", file.c_str());
        unlink(file.c_str());
        return -1;
    }
    const int checked = CUpdaterSignature::VerifyFd(fd.get(), options_.maxProgramBytes, signature_, options_.publicKey,
                                                    {Number(ownMajor), Number(ownMinor)});
    if (checked != CUpdaterSignature::kOk) {
        SA_LOGA(1, "error[%d]:signature check(%s): %s", checked, file.c_str(), CUpdaterSignature::Describe(checked));
        // A refused program is not kept; the next update downloads it again.
        unlink(file.c_str());
        return -1;
    }
    pid_t pid = 0;
    const int spawned = CProcessSpawner::SpawnFd(fd.get(), {kProgramName, argument.c_str()}, &pid);
    if (spawned != 0) {
        SA_LOGA(1, "error[%d]:execl(%s)", spawned, file.c_str());
        unlink(file.c_str());
        return -1;
    }
    SA_LOGA(3, "OK[%u]:%s", static_cast<unsigned>(pid), file.c_str());

    // The child is ours alone: the reaper waits only for the pids given to it.
    const uint64_t start = mox::MonotonicMs();
    int result = 0;
    for (;;) {
        int status = 0;
        // WNOHANG returns 0 while the child runs, its pid once it has ended and been reaped, and
        // -1 on an error.
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r > 0) {
            result = r;
            break;
        }
        if (r < 0) {
            // Saved first, since the log calls may change errno.
            const int e = errno;
            SA_LOGA(1, "error(%d) waiting child(%d,%d)", e, static_cast<int>(pid), status);
            SA_LOGA(1, "%s", e == EINTR ? "interrupted" : "no child process");
            result = -1;
            break;
        }
        // Tested after waitpid, so a child that has already ended is reaped and not signalled.
        // Until it is reaped its pid cannot pass to another process, which keeps the kill in
        // Terminate on the right one.
        if (Stopping()) {
            SA_LOG(3, L"stop:i got it");
            result = Terminate(pid);
            break;
        }
        if (mox::MonotonicMs() - start > static_cast<uint64_t>(GetLimitSec()) * 1000) {
            SA_LOGA(1, "timeout for waiting child(%d)", static_cast<int>(pid));
            result = Terminate(pid);
            break;
        }
        // Waiting on the event instead of sleeping lets a stop end the pause at once; the child's
        // end is noticed about 100 ms late at most.
        stopEvent_.Wait(kPollMs);
    }
    SA_LOGA(3, "complete waiting for %s(%d)", file.c_str(), result);
    stopEvent_.Wait(kStopWaitMs);
    if (unlink(file.c_str()) != 0) SA_LOGA(1, "error[%d]:%s", errno, file.c_str());
    // Once the child was started the answer is 0, even after a timeout, a stop or a failed wait;
    // those show only in the log.
    return 0;
}

int AMUpdateL::Terminate(pid_t pid)
{
    if (kill(pid, SIGTERM) != 0) {
        SA_LOGA(1, "kill error(%d) pid=%d", errno, static_cast<int>(pid));
        return -1;
    }
    // Reaped here, so that no zombie stays behind; a child that ignores the
    // signal is left to end on its own.
    const uint64_t start = mox::MonotonicMs();
    // Ends when waitpid reaps the child or fails, or after 500 ms, in steps of 10 ms.
    while (waitpid(pid, nullptr, WNOHANG) == 0 && mox::MonotonicMs() - start < kReapAfterTermMs)
        mox::SleepMs(10);
    return 0;
}

int AMUpdateL::AbortOnStop(void* self)
{
    return static_cast<AMUpdateL*>(self)->Stopping() ? 1 : 0;
}

int AMUpdateL::Download(const std::string& path, uint32_t limit, std::string* body)
{
    CMoxHTTPClient http;
    http.SetTimeout(kProgramTimeoutSec);
    http.SetBodyLimit(limit);
    http.SetAbort(&AMUpdateL::AbortOnStop, this);
    const int rc = http.Get(options_.host.c_str(), path.c_str());
    // Tested before rc, so that an aborted request is reported as a stop and not as a client
    // error. A download that completed just as the stop came is dropped too.
    if (Stopping()) return -2;
    if (rc != 0) return rc;
    body->assign(http.m_strBody.data(), http.m_strBody.size());
    return 0;
}

void AMUpdateL::GetUpdateInfo(CStdStr<wchar_t> host, CStdStr<wchar_t> path, CStdStr<wchar_t>* text)
{
    if (text == nullptr) return;
    // This request has no abort callback: it runs on the thread that would call StopUpdate, so a
    // slow one is ended by the timeout and not by the stop event.
    CMoxHTTPClient http;
    http.SetTimeout(kVersionTimeoutSec);
    http.SetBodyLimit(CAgentSettings::Settings().maxDownloadBytes);
    const int rc = http.Get(host.c_str(), path.c_str());
    if (rc != 0) {
        SA_LOG(1, L"error[0x%08X]:get update info", static_cast<unsigned>(rc));
        return;
    }
    if (http.m_strBody.empty()) return;
    // Decoded into a local string first, so a failure leaves *text as it was; CheckUpdate reads an
    // empty text as nothing to do.
    std::string document;
    const int decoded = CUpdateInfoDecoder::Decode(reinterpret_cast<const unsigned char*>(http.m_strBody.data()),
                                                   http.m_strBody.size(), &document);
    if (decoded != CUpdateInfoDecoder::kOk) {
        SA_LOG(1, L"error[%d]:unzip", decoded);
        return;
    }
    *text = Wide(document);
}

void AMUpdateL::GetXMLVersionInfo(CStdStr<wchar_t> text, CStdStr<wchar_t>* major, CStdStr<wchar_t>* minor,
                                  CStdStr<wchar_t>* fileVersion, CStdStr<wchar_t>* mode)
{
    const std::string utf8 = Narrow(text.c_str());
    tinyxml2::XMLDocument doc;
    const tinyxml2::XMLError rc = doc.Parse(utf8.c_str(), utf8.size());
    if (rc != tinyxml2::XML_SUCCESS) {
        SA_LOGA(1, "error:parsing(%d,%s)", static_cast<int>(rc), doc.ErrorStr());
        return;
    }
    const tinyxml2::XMLElement* root = doc.RootElement();
    // The root's name is compared without regard to case, whereas "version" and "file" below must
    // match exactly. Each early return leaves the outputs unchanged, so callers pass in empty
    // strings to recognise a failure.
    if (root == nullptr || strcasecmp(root->Name(), kRootName) != 0) {
        SA_LOG(1, L"error:no root");
        return;
    }
    const tinyxml2::XMLElement* version = root->FirstChildElement("version");
    if (version == nullptr) {
        SA_LOG(1, L"error:no version");
        return;
    }
    if (major != nullptr) *major = Attribute(version, "major");
    if (minor != nullptr) *minor = Attribute(version, "minor");
    if (mode != nullptr) *mode = Attribute(version, "mode");
    if (fileVersion == nullptr) return;
    CStdStrW myName;
    CAgentUtility::GetMyFileName(myName);
    // The first entry with this program's name, in any case, wins; without one *fileVersion keeps
    // its value.
    for (const tinyxml2::XMLElement* f = root->FirstChildElement("file"); f != nullptr;
         f = f->NextSiblingElement("file")) {
        if (Attribute(f, "name").CompareNoCase(myName.c_str()) == 0) {
            *fileVersion = Attribute(f, "version");
            return;
        }
    }
}

void AMUpdateL::GetMyVersionInfo(CStdStr<wchar_t>* major, CStdStr<wchar_t>* minor, CStdStr<wchar_t>* fileVersion)
{
    const std::string path = ResourceDir() + "/" + kVersionFileName;
    FILE* f = fopen(path.c_str(), "re");
    if (f == nullptr) {
        SA_LOGA(1, "error[%d]:open file(%s)", errno, path.c_str());
        return;
    }
    struct stat st;
    // The size is limited before the buffer is allocated: exactly 1048576 bytes are accepted, one
    // more is not.
    if (fstat(fileno(f), &st) != 0 || st.st_size > kMaxVersionFileBytes) {
        SA_LOGA(1, "error[%d]:get file info(%s)", errno, path.c_str());
        fclose(f);
        return;
    }
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    const size_t got = bytes.empty() ? 0 : fread(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    if (got == 0) {
        SA_LOGA(1, "error[%d]:read file(%s)", errno, path.c_str());
        return;
    }
    // The file may have become shorter since fstat; cutting the buffer keeps trailing zero bytes
    // away from the parser.
    bytes.resize(got);
    CStdStrW mj, mn;
    // mj and mn start empty, so a document that does not parse hands empty strings to the caller,
    // and DoUpdate then refuses to run anything.
    GetXMLVersionInfo(Wide(bytes), &mj, &mn, fileVersion, nullptr);
    if (major != nullptr) *major = mj;
    if (minor != nullptr) *minor = mn;
}

int AMUpdateL::CompareVersion(CStdStr<wchar_t> text)
{
    CStdStrW xmlMajor, xmlMinor, xmlFile, mode, myMajor, myMinor, myFile;
    GetXMLVersionInfo(text, &xmlMajor, &xmlMinor, &xmlFile, &mode);
    GetMyVersionInfo(&myMajor, &myMinor, &myFile);
    const int ownMajor = Number(myMajor), ownMinor = Number(myMinor);
    const int major = Number(xmlMajor), minor = Number(xmlMinor);
    SA_LOG(3, L"ver[%s]:my(%d.%d)/xml(%d.%d),v(%s/%s)", mode.c_str(), ownMajor, ownMinor, major, minor,
           myFile.c_str(), xmlFile.c_str());
    ownMajor_.store(ownMajor);
    ownMinor_.store(ownMinor);
    // Decided before the mode is looked at, so "ignore" does not hide a newer major version. With
    // 2.5 installed, a service at 3.0 gives 3, 2.6 gives 2, and 2.5 or 1.9 gives 1.
    if (major > ownMajor) return 3;
    // (major, minor) as one version: an older service never starts the updater.
    const bool newer = major == ownMajor && minor > ownMinor;
    if (mode == L"ignore" || !newer) return 1;
    CAgentUtility::CmpVerInfo(myFile.c_str(), xmlFile.c_str(), L".");
    return 2;
}

int AMUpdateL::StartUpdate()
{
    std::unique_ptr<CMoxThread> thread(getCMoxThread());
    const int rc = thread ? thread->Create(nullptr, 0, &AMUpdateL::_am_update_proc, this, 0, MOX_THREAD_RECORD) : -1;
    if (rc != 0) {
        SA_LOG(1, L"error[%d]: create update thread", rc);
        return -1;
    }
    // Stored only after Create succeeded, so a failure leaves thread_ null and a later CheckUpdate
    // can try again. The worker may already be running here, so it must not read thread_ or
    // startTick_.
    thread_ = std::move(thread);
    startTick_ = mox::MonotonicMs();
    // 0 stands for "no update started", so a clock reading of 0 is moved to 1.
    if (startTick_ == 0) startTick_ = 1;
    return 0;
}

void AMUpdateL::StopUpdate()
{
    stopEvent_.Set();
    if (thread_) {
        if (thread_->Join(kStopWaitMs) != 0) SA_LOG(1, L"!!! thread still alive !!!");
        thread_.reset();  // waits for a worker that has not ended yet
    }
    // Cleared only after the worker is gone; earlier, it could miss the stop, and left set, it
    // would end the next update at its first download.
    stopEvent_.Reset();
}

bool AMUpdateL::WaitUpdateEnd(unsigned ms)
{
    // Leaves thread_ in place even when the worker has ended; CheckUpdate or StopUpdate frees it.
    return !thread_ || thread_->Join(ms) == 0;
}

CStdStrW AMUpdateL::VersionUrl() const
{
    CStdStrW url;
    url.Format(L"http://%s%s", host_.c_str(), versionPath_.c_str());
    return url;
}

void* AMUpdateL::_am_update_proc(void* record)
{
    // Started with MOX_THREAD_RECORD, so the argument is a record whose arg holds the object given
    // to Create.
    auto* self = static_cast<AMUpdateL*>(static_cast<_MOX_THREAD_RECORD*>(record)->arg);
    SA_LOG(3, L"start");
    self->RunUpdate();
    SA_LOG(3, L"end");
    return nullptr;
}

void AMUpdateL::RunUpdate()
{
    const CStdStrW url = VersionUrl();
    const std::string remote = Narrow(updaterPath_.c_str());
    std::string program, signature;
    int rc = Download(remote, static_cast<uint32_t>(options_.maxProgramBytes), &program);
    // The signature is fetched only when the program arrived, so rc below is the result of the
    // first download that failed, or -2 for a stop in either.
    if (rc == 0) rc = Download(remote + ".sig", kMaxSignatureBytes, &signature);
    if (rc == -2) {
        SA_LOG(3, L"stop:i got it");
        return;
    }
    if (rc != 0) {
        SA_LOGA(1, "error[%d]:download(%s)", rc, remote.c_str());
        return;
    }
    const std::string workDir = WorkDir();
    const std::string destination = workDir + "/" + kProgramName;
    printf("destPath%s\n", destination.c_str());
    fflush(stdout);
    // Mode 0700 gives the owner alone read, write and execute permission; DoUpdate needs the file
    // readable to check it and executable to run it.
    const int written = CPrivateFile::Write(workDir, kProgramName, program, 0700);
    if (written != 0) {
        SA_LOGA(1, "error[%d]:write(%s)", written, destination.c_str());
        return;
    }
    localUpdaterPath_ = Wide(destination);
    // Has to be in place before DoUpdate, which checks the program against signature_.
    signature_ = std::move(signature);
    DoUpdate(localUpdaterPath_, url);
}
