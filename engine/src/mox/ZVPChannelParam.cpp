// ZVP export of the channel-parameter text reader.
#include "zorvqrx/zorvqrx_command.h"

#include "CZVPCmd.h"

uint32_t ZVP_ParseChannelParam(const char* text, _ZVP_CHANNEL_PARAM* param)
{
    return CZVPCmd().ParseParam(text, param);
}
