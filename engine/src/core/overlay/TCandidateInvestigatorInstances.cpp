// TCandidateInvestigator of both generations, compiled here once; every other source sees
// the extern declarations at the end of its header.
#include "core/GenerationExterns.h"
#include "core/overlay/TCandidateInvestigator.h"

template class TCandidateInvestigator<QRXGeneration>;
template class TCandidateInvestigator<ZVPGeneration>;
