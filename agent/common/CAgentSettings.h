// Every value the agent would otherwise compile in: the hosts of the four
// deployments and of the service's other endpoints, the XOR key of downloaded
// documents, the machine-wide semaphore key, program paths and the limits of
// the parameter download. Host defaults are our own names under the reserved
// ".invalid" domain, as the engine's are, so an agent nobody configured
// reaches no one; a user or a test sets them in a file named by
// ONDRIVA_SETTINGS (one "key=value" a line, '#' starts a comment).
//
// Settings() is filled on first use (defaults, then that file) and is meant to
// be changed only before the agent's threads start; afterwards it is read-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CAgentSettings {
public:
    static constexpr const char* kFileVariable = "ONDRIVA_SETTINGS";
    static constexpr size_t kMaxFileBytes = 64 * 1024;

    std::string hostProduction = "cdn.ondriva.invalid";
    std::string hostCbt = "cbt-cdn.ondriva.invalid";
    std::string hostSandbox = "sandbox-cdn.ondriva.invalid";
    std::string hostDev = "sandbox-cdn.ondriva.invalid";
    uint8_t xorKey[16] = {0x5A, 0x3C, 0xA7, 0x19, 0xE2, 0x4B, 0x90, 0x6D,
                          0x1F, 0xC8, 0x73, 0xB5, 0x2E, 0x84, 0xD1, 0x07};
    // The streaming helper's machine-wide semaphore, a decimal name for
    // CMoxNamedMutex (so 1 to INT_MAX).
    uint32_t semaphoreKey = 39279182;
    // The helper's answer to the status probe: three ASCII letters, compared
    // without regard to case; the helper program holds the same word.
    std::string aliveWord = "yes";
    std::string styleSheetUrl = "https://static.ondriva.invalid/ondriva/css/list.css";
    // The origins ("scheme://host[:port]") whose pages may read the control
    // server's answers; none by default. "allowed_origins", separated by
    // spaces or commas.
    std::vector<std::string> allowedOrigins;
    // The web log: the maker's application host named in click records, the
    // click-tracking host (a path after the host name becomes a prefix of the
    // request path) and the statistics host.
    std::string webLogHost = "weblog.ondriva.invalid";
    std::string webLogClickHost = "analytics.ondriva.invalid/track";
    std::string webLogStatsHost = "stats.ondriva.invalid";
    std::string noticeHost = "www.ondriva.invalid";
    std::string appcastHost = "cdn.ondriva.invalid";
    std::string downloadHost = "download.ondriva.invalid";
    // Empty: the directory of the running program.
    std::string resourceDir;
    // Appended as it stands (not normalised) to the resource directory.
    std::string streamerSuffix = "/../libexec/ondriva/ZorvRtmp";
    // The HTTP streaming helper's program; empty: none, nothing is started.
    std::string httpHelperPath;
    // The WebRTC service program; empty: none, nothing is started.
    std::string webrtcServicePath;
    // Largest inflated size of a downloaded document.
    uint32_t maxInflateBytes = 4 * 1024 * 1024;
    // Largest downloaded (encoded) document.
    uint32_t maxDownloadBytes = 1024 * 1024;
    // The agent's own updater program: its largest download, and the
    // Ed25519 public key (base64 of the 32 raw bytes) its detached signature
    // is checked against. Empty: no updater program is ever run.
    uint32_t maxUpdaterBytes = 32 * 1024 * 1024;
    std::string updaterPublicKey;
    int paramTimeoutSec = 5;
    // CA bundle that checks the notice page's and the appcast feed's HTTPS
    // peers; empty: the system's.
    std::string caFile;
    // Largest notice page.
    uint32_t maxNoticePageBytes = 512 * 1024;

    // Applies one "key=value" line; blank and comment lines are accepted.
    // false for an unknown key or a bad value (the setting keeps its value).
    bool ApplyLine(const std::string& line);
    // Applies a whole file. 0, or -1 when it cannot be read, is larger than
    // kMaxFileBytes or has a refused line (the good lines are applied).
    int LoadFile(const char* path);

    // The process-wide settings.
    static CAgentSettings& Settings();
};
