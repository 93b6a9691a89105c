/*
 * Compiles the shared command codec's QRX instantiation, which the header declares extern.
 */
#include "CQRXCommand.h"

template class TCommandCodec<QRXGeneration>;
