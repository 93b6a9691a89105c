// Result codes: 32-bit unsigned, 0 for success. Engine errors are 0xE00xxxxx;
// socket errors are a family value 0xE1xx0000 plus the Linux errno, plus 60
// when a wait timed out, and the bare family value when an abort callback ended
// the operation.
#pragma once

#include <cstdint>

using MoxResult = uint32_t;

namespace mox {

constexpr MoxResult kOk = 0;
constexpr MoxResult kErrInvalidArgument = 0xE0000001;
constexpr MoxResult kErrMemory = 0xE0000002;
constexpr MoxResult kErrUnsupportedVersion = 0xE0000004;
constexpr MoxResult kErrNoCodec = 0xE0000005;
// A worker thread or service could not be started.
constexpr MoxResult kErrStartService = 0xE0000006;
constexpr MoxResult kErrBadLength = 0xE0000007;
constexpr MoxResult kErrAlreadyStopped = 0xE0000101;
constexpr MoxResult kErrHeaderRefused = 0xE0000202;

// Added to a socket family value when the operation's wait timed out.
constexpr uint32_t kTimeoutErrno = 60;

}  // namespace mox
