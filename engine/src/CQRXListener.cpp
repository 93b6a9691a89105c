/*
 * Compiles the shared peer listener's QRX instantiation, which the header declares extern.
 */
#include "CQRXListener.h"

template class TPeerListener<QRXGeneration>;
