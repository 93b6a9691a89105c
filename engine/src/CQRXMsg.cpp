#include "CQRXMsg.h"

template class TMsgCodec<QRXGeneration>;
