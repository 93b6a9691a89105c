#include "mox/CZVPChannel.h"

template class TChannel<ZVPGeneration>;
