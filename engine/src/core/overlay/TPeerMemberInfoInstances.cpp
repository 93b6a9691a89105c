// TPeerMemberInfo of both generations, compiled here once; every other source sees
// the extern declarations at the end of its header.
#include "core/GenerationExterns.h"
#include "core/overlay/TPeerMemberInfo.h"

template class TPeerMemberInfo<QRXGeneration>;
template class TPeerMemberInfo<ZVPGeneration>;
