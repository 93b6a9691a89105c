// TPeer of both generations, compiled here once; every other source sees
// the extern declarations at the end of its header.
#include "core/GenerationExterns.h"
#include "core/overlay/TPeer.h"

template class TPeer<QRXGeneration>;
template class TPeer<ZVPGeneration>;
