// This process's access to the machine-wide table of claimed port blocks: a
// System V shared memory segment guarded by a machine-wide named mutex, so
// that engine processes on one machine each map a block of their own.
//
// Lock order: callers that hold the UPnP wrapper's lock may call in here (the
// named mutex is taken after it); nothing here takes the wrapper's lock.
#pragma once

#include <string>
#include <vector>

#include "CMappedPortInfo.h"
#include "CStdStr.h"
#include "MoxExport.h"

class CMoxNamedMutex;
class CMoxSharedMem;

class MOX_API CLocalPortMap {
public:
    struct Settings {
        std::string mutexName = "15570322";
        std::string tableName = "20070509";
        unsigned int lockWaitMs = 10000;
    };

    CLocalPortMap();
    explicit CLocalPortMap(const Settings& settings);
    // Removes this process's claim, detaches the table and removes the
    // machine-wide objects once no process is attached any more.
    virtual ~CLocalPortMap();

    // The base port of this process's block: its existing claim, or a new
    // claim of the lowest free block of which the gateway forwards no port to
    // another machine. 0 when no block could be claimed (every block taken,
    // or the table's lock not had in time).
    unsigned short GetInitLocalPort(std::vector<CMappedPortInfo>& mapped, CStdStr<wchar_t> localAddress);
    void SetInitLocalPort(unsigned short port);
    void RemoveInitLocalPort();

    bool IsAttached() const { return table_ != nullptr; }

    // True when some mapping of the list has this external port and forwards
    // it to a client other than localAddress.
    static bool isMemberOf(unsigned short port, std::vector<CMappedPortInfo>& mapped,
                           CStdStr<wchar_t> localAddress);

    CLocalPortMap(const CLocalPortMap&) = delete;
    CLocalPortMap& operator=(const CLocalPortMap&) = delete;

private:
    bool LockTable(const char* what);

    CMoxNamedMutex* mutex_;
    CMoxSharedMem* shm_;
    unsigned char* table_;
    unsigned short basePort_;
    Settings settings_;
};
