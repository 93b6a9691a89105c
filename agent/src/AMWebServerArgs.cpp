/*
 * Fills argv_ with pointers into the object's own buffers, so the vector is valid only while the
 * object lives.
 */
#include "AMWebServerArgs.h"

#include <cstdio>

AMWebServerArgs::AMWebServerArgs(uint16_t port)
{
    snprintf(port_, sizeof(port_), "%u", static_cast<unsigned>(port));
    argv_[0] = program_;
    argv_[1] = option_;
    argv_[2] = port_;
}
