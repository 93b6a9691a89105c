// The HTTP queries of the registry's restore and migrate jobs: which stations
// carry a channel now (restore) or which to move to (migrate). QRX asks the
// API host of its service record and gets JSON; ZVP asks the live web host of
// the settings and gets XML. Each is one GET with a 5-second time-out that an
// abort callback (the job thread's stop) can end early. The content is the
// reply body for status 200 and left untouched otherwise.
#pragma once

#include <cstdint>
#include <string>

#include "CMoxSockWait.h"
#include "CStdStr.h"
#include "MoxResult.h"
#include "core/channel/CRestoreInfoParser.h"

namespace restore_info {

constexpr int kQueryTimeoutSec = 5;
// The longest restore or migrate reply read. A station entry holds what the
// channel record can keep (two 64-character addresses, a 128-byte uniqid,
// three 64-bit ids and a port): under 512 bytes with its member names in
// either form (JSON or XML), so 256 KiB holds some 500 stations where a
// service lists a handful. A longer reply fails the query as a transfer
// failure (-1) with an empty content.
constexpr uint32_t kReplyLimit = 256 * 1024;
constexpr int kQrxQueryVersion = 64;
constexpr int kZvpQueryVersion = 57;
// Operation-mode bits: 0 the v3 paths, 2 the store paths (and the API host).
constexpr uint32_t kOpModeV3 = 0x1;
constexpr uint32_t kOpModeStore = 0x4;

// The request texts, path and query.
std::string RestoreRequest(RestoreOption option, uint32_t opMode, long long prgmid, long long pprgmid,
                           long long rprgmid, int profileid);
std::string MigrateRequest(uint32_t opMode, long long prgmid, long long pprgmid, long long rprgmid, int profileid);
std::string ZvpProgramListRequest(int option, long long prgmid, long long pprgmid, long long rprgmid, int profileid);
std::string ZvpMigrateRequest(uint32_t opMode, long long prgmid, long long pprgmid, long long rprgmid, int profileid);

// ZVP: the two queries on the live web host (port 80 unless the setting names
// one). The HTTP result: 0 with content filled, or the status / -1.
int ZvpGetProgramList(int option, long long prgmid, long long pprgmid, long long rprgmid, int profileid,
                      CStdStr<char>* content, MoxSockAbortCB abort = nullptr, void* abortParam = nullptr);
int ZvpGetMigrateInfo(uint32_t opMode, long long prgmid, long long pprgmid, long long rprgmid, int profileid,
                      CStdStr<char>* content, MoxSockAbortCB abort = nullptr, void* abortParam = nullptr);

}  // namespace restore_info

// QRX: the restore and migrate queries on the API host that the service
// record names for operation-mode bit 2. The HTTP result: 0 with content
// filled, or the status / -1.
int getChannelInfo(RestoreOption option, long long prgmid, long long pprgmid, long long rprgmid, int profileid,
                   CStdStr<char>* content, MoxSockAbortCB abort = nullptr, void* abortParam = nullptr);
int getMigrateInfo(uint32_t opMode, long long prgmid, long long pprgmid, long long rprgmid, int profileid,
                   CStdStr<char>* content, MoxSockAbortCB abort = nullptr, void* abortParam = nullptr);
