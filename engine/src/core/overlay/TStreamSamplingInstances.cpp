// TStreamSampling of both generations, compiled here once; every other source sees
// the extern declarations at the end of its header.
#include "core/GenerationExterns.h"
#include "core/overlay/TStreamSampling.h"

template class TStreamSampling<QRXGeneration>;
template class TStreamSampling<ZVPGeneration>;
