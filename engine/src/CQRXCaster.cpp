/*
 * Compiles the shared caster's QRX instantiation, which the header declares extern.
 */
#include "CQRXCaster.h"

template class TCaster<QRXGeneration>;
