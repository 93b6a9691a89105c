// The refusals that the channel and admission message readers share, with the
// log lines of the codec frame.
#pragma once

#include <cstdint>

#include "MoxResult.h"
#include "MsgLog.h"

// A length or count field that does not fit the body.
template <class G>
MoxResult MsgRefuseLength(const char* name, long long value)
{
    MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, name, "error:invalid length(len=%d)", static_cast<int>(value));
    return mox::kErrBadLength;
}

// Entries that do not fit the body.
template <class G>
MoxResult MsgRefuseNumber(const char* name, long long count)
{
    MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, name, "error:invalid number(num=%d)", static_cast<int>(count));
    return mox::kErrBadLength;
}

// A context object or argument that the message needs is missing.
template <class G>
MoxResult MsgRefuseArgument(const char* name)
{
    MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, name, "error:invalid argument");
    return mox::kErrInvalidArgument;
}
