#include "CZVPMsg.h"

template class TMsgCodec<ZVPGeneration>;
