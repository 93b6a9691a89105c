/*
 * Compiles the message dispatch and codec templates for the QRX generation here.
 */
#include "CQRXMsg.h"

template class TMsgDispatch<QRXGeneration>;
template class TMsgCodec<QRXGeneration>;
