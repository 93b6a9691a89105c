// The agent's own updater: compares the service's version document with the
// one shipped beside the agent and, for a newer minor version, downloads the
// updater program, checks its signature and runs it for a limited time.
// The helper controller owns the one instance (getAMUpdate).
#pragma once

#include "CStdStr.h"
#include "IAgentUpdater.h"

class AMUpdate : public IAgentUpdater {
public:
    ~AMUpdate() override {}

    // Forgets the downloaded program's path and the start of the update.
    virtual void Reset() = 0;
    // 1 nothing to do, 2 an update runs, 3 the service has a newer major
    // version (nothing is started).
    int CheckUpdate() override = 0;
    // Seconds an update may run: 30 while no launch of the streaming helper
    // runs, else 15.
    virtual int GetLimitSec() = 0;
    // DoUpdate(downloaded program, version URL).
    virtual int DoUpdate() = 0;
    // Checks and runs the program at path with "update=" + url, waits for it
    // within the limit and deletes it. 0, or -1 when it could not be run.
    virtual int DoUpdate(CStdStr<wchar_t> path, CStdStr<wchar_t> url) = 0;
    // Downloads and decodes the version document; *text unchanged on failure.
    virtual void GetUpdateInfo(CStdStr<wchar_t> host, CStdStr<wchar_t> path, CStdStr<wchar_t>* text) = 0;
    // 1, 2 or 3 as CheckUpdate, for a service version document.
    virtual int CompareVersion(CStdStr<wchar_t> text) = 0;
    // Starts the update thread: 0, or -1.
    virtual int StartUpdate() = 0;
    // Asks the update thread to stop and waits for it (bounded).
    virtual void StopUpdate() = 0;
    // The shipped version document's numbers and this program's file version.
    virtual void GetMyVersionInfo(CStdStr<wchar_t>* major, CStdStr<wchar_t>* minor,
                                  CStdStr<wchar_t>* fileVersion) = 0;
    // Version data of a document text; null outputs are skipped.
    virtual void GetXMLVersionInfo(CStdStr<wchar_t> text, CStdStr<wchar_t>* major, CStdStr<wchar_t>* minor,
                                   CStdStr<wchar_t>* fileVersion, CStdStr<wchar_t>* mode) = 0;

protected:
    AMUpdate() = default;

    CStdStr<wchar_t> host_;
    CStdStr<wchar_t> versionPath_ = L"/ZorvAgent/Mac/ZorvQRXLive_Mac.enc";
    CStdStr<wchar_t> updaterPath_ = L"/ZorvAgent/Mac/PexoUpdate_Mac";
    CStdStr<wchar_t> localUpdaterPath_;
};

// A new updater with the agent's settings; the caller owns it.
AMUpdate* getAMUpdate();
