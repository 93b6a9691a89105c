// TPeerInStream of both generations, compiled here once; every other source sees
// the extern declarations at the end of its header.
#include "core/GenerationExterns.h"
#include "core/overlay/TPeerInStream.h"

template class TPeerInStream<QRXGeneration>;
template class TPeerInStream<ZVPGeneration>;
