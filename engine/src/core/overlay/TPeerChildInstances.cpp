// TPeerChild of both generations, compiled here once; every other source sees
// the extern declarations at the end of its header.
#include "core/GenerationExterns.h"
#include "core/overlay/TPeerChild.h"

template class TPeerChild<QRXGeneration>;
template class TPeerChild<ZVPGeneration>;
