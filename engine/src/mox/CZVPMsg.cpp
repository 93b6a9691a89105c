/*
 * Compiles the ZVP message dispatcher and codec once for every source that uses them.
 */
#include "CZVPMsg.h"

template class TMsgDispatch<ZVPGeneration>;
template class TMsgCodec<ZVPGeneration>;
