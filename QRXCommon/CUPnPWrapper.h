// Process-wide UPnP port mapper: finds the Internet gateway, claims a block
// of four TCP ports in the machine-wide table, asks the gateway to forward
// them to this machine and keeps the ports that the gateway confirms. The
// listening sockets scan those ports; the engine's finalise deletes the
// mappings again (see ReleaseAvailPortList for the one case that keeps them).
//
// Locks, always taken in this order: the check lock (serialises checks,
// releases and every use of the gateway state and the mapped list), the
// port lock (the confirmed ports), then the machine-wide named mutex inside
// CLocalPortMap. Listener threads take only the port lock, so they never wait
// for a check that talks to the gateway.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "CLocalPortMap.h"
#include "CMappedPortInfo.h"
#include "CStdStr.h"
#include "MoxExport.h"

class CMoxMutex;
class CUPnPGateway;

class MOX_API CUPnPWrapper {
public:
    struct Settings {
        CLocalPortMap::Settings portMap;
        // Interface name or address the gateway search multicasts on; empty:
        // the system's choice.
        std::string multicastIf;
        int discoverDelayMs = 2000;
    };

    static constexpr uint32_t kNotFound = 0xFFFFFFFF;
    // Longest gateway mapping list read (a gateway decides its length).
    static constexpr int kMaxListedMappings = 1024;

    // The process-wide object with the default settings, created on the first
    // call and never destroyed.
    static CUPnPWrapper* Instance();
    // The process-wide object when Instance() has created it, else null.
    static CUPnPWrapper* Created();
    // Settings that Instance() creates the object with (keys of the machine-wide
    // objects, search interface and delay). false, and nothing changes, once
    // the object exists.
    static bool SetInstanceSettings(const Settings& settings);

    CUPnPWrapper();
    explicit CUPnPWrapper(const Settings& settings);
    virtual ~CUPnPWrapper();

    void _InitMembers();
    void Uninit();
    // Gateway search: 0 when a connected Internet gateway was found, else
    // kNotFound.
    uint32_t FindIGD();
    // Asks the gateway to forward externalPort to client:internalPort; the
    // outcome is only logged. 0.
    uint32_t AddMappedPort(const wchar_t* client, const wchar_t* internalPort, const wchar_t* externalPort,
                           const wchar_t* protocol);
    // Asks the gateway to delete the mapping of externalPort. 0.
    uint32_t DelMappedPort(const wchar_t* externalPort, const wchar_t* protocol);
    // Appends every mapping that the gateway lists. 0.
    uint32_t GetMappedPort(std::vector<CMappedPortInfo>& out);
    // The whole check: gateway, block claim, mappings, confirmation. 0, or
    // kNotFound when no gateway was found.
    uint32_t DoCheck();
    bool IsAvailable() const;
    // Appends this process's confirmed ports (out is not cleared).
    void GetAvailPortList(std::vector<unsigned short>& out);
    // Deletes this process's mappings, unless force is false and they are the
    // lowest ports that the gateway forwards to this machine.
    void ReleaseAvailPortList(bool force);

    // This machine's address towards the gateway; empty before a gateway was found.
    CStdStr<wchar_t> GetLocalAddress();

    CUPnPWrapper(const CUPnPWrapper&) = delete;
    CUPnPWrapper& operator=(const CUPnPWrapper&) = delete;

private:
    // The names of these steps are those of their log lines.
    void SetRedirectAndTest(const std::string& client, const std::string& intPort, const std::string& extPort,
                            const std::string& proto);
    void RemoveRedirect(const std::string& extPort, const std::string& proto);
    void DisplayInfos();
    void ListRedirections(std::vector<CMappedPortInfo>& out);
    bool GatewaySelected(const char* what);

    CLocalPortMap portMap_;
    std::atomic<bool> available_;
    CUPnPGateway* gateway_;              // guarded by checkLock_
    CStdStr<wchar_t> localAddress_;      // guarded by checkLock_
    std::vector<CMappedPortInfo> mapped_;  // guarded by checkLock_
    CMoxMutex* lock_;
    std::vector<unsigned short> availPorts_;  // guarded by lock_
    CMoxMutex* checkLock_;
    Settings settings_;
};
