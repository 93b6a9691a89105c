// TPeerParentsCollection of both generations, compiled here once; every other source sees
// the extern declarations at the end of its header.
#include "core/GenerationExterns.h"
#include "core/overlay/TPeerParentsCollection.h"

template class TPeerParentsCollection<QRXGeneration>;
template class TPeerParentsCollection<ZVPGeneration>;
