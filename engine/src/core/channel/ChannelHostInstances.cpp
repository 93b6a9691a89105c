// The channel's faces towards its candidate pool and its children, compiled
// here once for both generations; other sources see the extern declarations
// at the end of their headers.
#include "core/GenerationExterns.h"
#include "core/channel/TChannelChildsHost.h"
#include "core/channel/TChannelPoolHost.h"

template class TChannelPoolHost<QRXGeneration>;
template class TChannelPoolHost<ZVPGeneration>;
template class TChannelChildsHost<QRXGeneration>;
template class TChannelChildsHost<ZVPGeneration>;
