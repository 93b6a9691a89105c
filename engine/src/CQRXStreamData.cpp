/*
 * Compiles the unit holder template once for all users of the header.
 */
#include "CQRXStreamData.h"

template class TStreamData<QRXGeneration>;
