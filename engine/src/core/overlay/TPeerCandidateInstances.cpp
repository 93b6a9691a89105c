// TPeerCandidate of both generations, compiled here once; every other source sees
// the extern declarations at the end of its header.
#include "core/GenerationExterns.h"
#include "core/overlay/TPeerCandidate.h"

template class TPeerCandidate<QRXGeneration>;
template class TPeerCandidate<ZVPGeneration>;
