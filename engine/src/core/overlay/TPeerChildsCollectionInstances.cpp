// TPeerChildsCollection of both generations, compiled here once; every other source sees
// the extern declarations at the end of its header.
#include "core/GenerationExterns.h"
#include "core/overlay/TPeerChildsCollection.h"

template class TPeerChildsCollection<QRXGeneration>;
template class TPeerChildsCollection<ZVPGeneration>;
