// TPeerParent of both generations, compiled here once; every other source sees
// the extern declarations at the end of its header.
#include "core/GenerationExterns.h"
#include "core/overlay/TPeerParent.h"

template class TPeerParent<QRXGeneration>;
template class TPeerParent<ZVPGeneration>;
