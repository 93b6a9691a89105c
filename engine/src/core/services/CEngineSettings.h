// Every compiled-in host, port, path, key, memory bound and overlay tunable
// that the engine's
// configuration, service and channel code uses, in one place. Each is a
// setting whose default is below; a user overrides it through an environment
// variable read once, on the first read of any setting; tests override it
// through Set(). Host defaults are names under the reserved ".invalid"
// domain, so an engine left unconfigured never reaches a third party.
//
// Thread safety: every call may come from any thread; values are copied out
// under one lock.
#pragma once

#include <cstdint>

#include "CStdStr.h"

enum class EEngineSetting : int {
    ParamFileHost,            // parameter-file host of both generations ("name[:port]", plain HTTP)
    QRXRedirHostProduction,   // QRX redirection host, one per environment
    QRXRedirHostCbt,
    QRXRedirHostSandbox,
    QRXRedirHostDev,
    QRXApiHostProduction,     // QRX web API host (also the log host's default)
    QRXApiHostCbt,
    QRXApiHostSandbox,
    QRXApiHostDev,
    QRXVandelApiHostProduction,  // QRX vandel API host
    QRXVandelApiHostCbt,
    QRXVandelApiHostSandbox,
    QRXVandelApiHostDev,
    QRXSnapshotHost,          // QRX snapshot host, all environments
    ZVPServletHost,
    ZVPAuthHost,              // plain and secure authentication host
    ZVPRedirHost,             // ZVP redirection host (also the ZVP log host's default)
    ZVPRedirHttpPort,         // HTTP port of the ZVP redirection host's sub-profile queries
    ZVPSnapshotHost,
    ZVPSnapshotUpload2,       // address of the second ZVP snapshot upload
    ZVPLiveWebHost,           // live web host of the ZVP restore queries
    CasterQueueBytes,         // byte bound of a broadcaster uplink's send queue (decimal)
    ChunkAssemblyBytes,       // byte bound of one reassembled chunked unit on a viewer (decimal)
    OpenCandidateWaitMs,      // the open's wait for qualified candidates, in 1 ms passes (decimal)
    ServerNoticeDivisor,      // a server-connected notice moves sub-streams / this, at least 1 (decimal)
    SigningKey,               // 32-digit signing constant of relay tokens and cookies
    kCount
};

// The four environments chosen by operation-mode bits 28, 29 and 30.
enum class EEnvironment : int { Production = 0, Cbt = 1, Sandbox = 2, Dev = 3 };

class CEngineSettings {
public:
    // The setting's value: the test override, else the environment variable,
    // else the default.
    static CStdStrW Get(EEngineSetting which);
    static CStdStrA GetA(EEngineSetting which);  // the same as UTF-8
    // The setting as a decimal count of at least `least`; a value that is
    // not such a number gives the compiled-in default.
    static uint64_t GetCount(EEngineSetting which, uint64_t least);
    // Overrides a setting for this process (null: back to the environment
    // variable or default).
    static void Set(EEngineSetting which, const wchar_t* value);

    // The variable a user sets, and the compiled-in default.
    static const char* EnvName(EEngineSetting which);
    static const wchar_t* Default(EEngineSetting which);

    // The environment of an operation-mode word: of bits 28, 29, 30 the first
    // set one wins; none means production.
    static EEnvironment EnvironmentOf(uint32_t opMode);
    // One of the four per-environment settings that start at `production`.
    static EEngineSetting ForEnvironment(EEngineSetting production, EEnvironment env);
};
