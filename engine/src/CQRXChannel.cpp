#include "CQRXChannel.h"

template class TChannel<QRXGeneration>;
