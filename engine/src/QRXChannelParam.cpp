// QRX export of the channel-parameter text reader.
#include "zorvqrx/zorvqrx_command.h"

#include "CQRXCmd.h"

uint32_t QRX_ParseChannelParam(const char* text, _QRX_CHANNEL_PARAM* param)
{
    return CQRXCmd().ParseParam(text, param);
}
