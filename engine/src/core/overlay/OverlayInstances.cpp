// The peer-link classes of both generations, compiled here once: every other
// source sees them through the extern declarations at the end of their headers.
#include "core/GenerationExterns.h"
#include "core/overlay/TCandidateInvestigator.h"
#include "core/overlay/TPeer.h"
#include "core/overlay/TPeerCandidate.h"
#include "core/overlay/TPeerCandidatePool.h"
#include "core/overlay/TPeerInStream.h"
#include "core/overlay/TPeerMemberInfo.h"
#include "core/overlay/TPeerChild.h"
#include "core/overlay/TPeerChildsCollection.h"
#include "core/overlay/TPeerParent.h"
#include "core/overlay/TPeerParentsCollection.h"
#include "core/overlay/TStreamSampling.h"

// Instantiates each class template in full for QRXGeneration and ZVPGeneration, so the object code
// of their members lands in this object file. Non-template members are generated even if nothing
// calls them, so code that fails to compile for just one generation shows up here.
template class TPeerParent<QRXGeneration>;
template class TPeerParent<ZVPGeneration>;
template class TPeerParentsCollection<QRXGeneration>;
template class TPeerParentsCollection<ZVPGeneration>;
template class TPeerCandidate<QRXGeneration>;
template class TPeerCandidate<ZVPGeneration>;
template class TPeerCandidatePool<QRXGeneration>;
template class TPeerCandidatePool<ZVPGeneration>;
template class TPeerChild<QRXGeneration>;
template class TPeerChild<ZVPGeneration>;
template class TPeerChildsCollection<QRXGeneration>;
template class TPeerChildsCollection<ZVPGeneration>;
template class TCandidateInvestigator<QRXGeneration>;
template class TCandidateInvestigator<ZVPGeneration>;
// The order of these lines is free, but an explicit specialisation of a member for one generation
// must be declared before the line that instantiates its class.
template class TPeer<QRXGeneration>;
template class TPeer<ZVPGeneration>;
template class TPeerMemberInfo<QRXGeneration>;
template class TPeerMemberInfo<ZVPGeneration>;
template class TPeerInStream<QRXGeneration>;
template class TPeerInStream<ZVPGeneration>;
// A class declared extern in its header needs a definition like this per generation; without it,
// calls that are not inlined fail at link time.
template class TStreamSampling<QRXGeneration>;
template class TStreamSampling<ZVPGeneration>;
