// TPeerCandidatePool of both generations, compiled here once; every other source sees
// the extern declarations at the end of its header.
#include "core/GenerationExterns.h"
#include "core/overlay/TPeerCandidatePool.h"

template class TPeerCandidatePool<QRXGeneration>;
template class TPeerCandidatePool<ZVPGeneration>;
