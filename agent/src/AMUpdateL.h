// AMUpdate on a runtime thread: the version document and the updater program
// come over the runtime's HTTP client, the program is written into a private
// directory, its detached signature checked through the descriptor that then
// runs it (signed together with its version, which must be newer than the
// installed one), and it is waited for on the monotonic clock.
//
// CheckUpdate, StartUpdate and StopUpdate run on one thread (the agent's main
// thread); the download and DoUpdate on the update thread, which ends within
// about a second of StopUpdate: its requests give up on the stop event and a
// running updater is sent SIGTERM.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "AMUpdate.h"
#include "CMoxEvent.h"

class CMoxThread;

class AMUpdateL : public AMUpdate {
public:
    static constexpr const char* kProgramName = "PexoUpdate_Mac";
    static constexpr const char* kVersionFileName = "ZorvQRXLive_Mac.xml";

    struct Options {
        std::string host;         // download host, "name" or "name:port"
        // Empty: "update" in the application data directory, and the
        // resource directory, asked for when first needed.
        std::string workDir;      // private directory the program is written to
        std::string resourceDir;  // where the shipped version document lies
        std::string publicKey;    // base64 Ed25519 key of the program's signature
        size_t maxProgramBytes = 0;
        // true while no launch of the streaming helper runs (GetLimitSec).
        std::function<bool()> isIdle;
        // Replaces GetLimitSec's rule when set.
        std::function<int()> limitSec;
    };
    // The agent's settings and directories; the controller's idle state.
    static Options DefaultOptions();

    explicit AMUpdateL(Options options);
    ~AMUpdateL() override;

    void Reset() override;
    int CheckUpdate() override;
    int GetLimitSec() override;
    int DoUpdate() override;
    int DoUpdate(CStdStr<wchar_t> path, CStdStr<wchar_t> url) override;
    void GetUpdateInfo(CStdStr<wchar_t> host, CStdStr<wchar_t> path, CStdStr<wchar_t>* text) override;
    int CompareVersion(CStdStr<wchar_t> text) override;
    int StartUpdate() override;
    void StopUpdate() override;
    void GetMyVersionInfo(CStdStr<wchar_t>* major, CStdStr<wchar_t>* minor, CStdStr<wchar_t>* fileVersion) override;
    void GetXMLVersionInfo(CStdStr<wchar_t> text, CStdStr<wchar_t>* major, CStdStr<wchar_t>* minor,
                           CStdStr<wchar_t>* fileVersion, CStdStr<wchar_t>* mode) override;

    // The signature file DoUpdate checks the program against (its version
    // line and signature, CUpdaterSignature); the update thread sets it from
    // its download.
    void SetSignature(std::string signature) { signature_ = std::move(signature); }
    // Waits up to ms for a started update thread to end: true when none runs.
    bool WaitUpdateEnd(unsigned ms);
    // The own version found by the last CompareVersion (0 before).
    int GetOwnMajor() const { return ownMajor_.load(); }
    int GetOwnMinor() const { return ownMinor_.load(); }

private:
    static void* _am_update_proc(void* record);
    void RunUpdate();
    CStdStrW VersionUrl() const;
    std::string WorkDir() const;
    std::string ResourceDir() const;
    // Downloads path from the host into *body within limit bytes: 0, -2 on a
    // stop, or the client's result.
    int Download(const std::string& path, uint32_t limit, std::string* body);
    // SIGTERM, then reaps the child for a short while. The result of kill.
    int Terminate(pid_t pid);
    bool Stopping() { return stopEvent_.Wait(0) == 0; }
    static int AbortOnStop(void* self);

    const Options options_;
    uint64_t startTick_ = 0;  // monotonic ms of StartUpdate; 0: none
    std::atomic<int> ownMajor_{0};
    std::atomic<int> ownMinor_{0};
    std::string signature_;   // the update thread's, or the caller's before it starts
    CMoxEvent stopEvent_{true};
    std::unique_ptr<CMoxThread> thread_;  // the started update thread; null: free
};
