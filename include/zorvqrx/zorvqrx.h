/* ZorvQRX public C interface: the umbrella header.
 *
 * Include this one header, or a single family header:
 *   zorvqrx_bin.h      byte buffer (_BIN), byte order, URL encoding
 *   zorvqrx_channel.h  broadcast description (_CHANNEL_INFO), media types
 *   zorvqrx_codec.h    Base64, MD5, SHA-256
 *   zorvqrx_media.h    media units and queues
 *   zorvqrx_command.h  authentication, user data, command interface
 *   zorvqrx_network.h  peer bandwidth, network mode, IPv6 switches, HTTP log lines, form POST
 *   zorvqrx_upnp.h     UPnP port mapping
 *   zorvqrx_param.h    system parameters
 *   zorvqrx_service.h  service endpoints and pushed values
 *   zorvqrx_text.h     text utilities (MD5; the text conversions are C++: zorvqrx.hpp)
 *
 * The headers are C99 and C++. Link with -lZorvQRX (pkg-config zorvqrx, or
 * CMake find_package(ZorvQRX) and the target ZorvQRX::ZorvQRX). */
#ifndef ZORVQRX_H
#define ZORVQRX_H

#include "zorvqrx_export.h"

#include "zorvqrx_bin.h"
#include "zorvqrx_channel.h"
#include "zorvqrx_codec.h"
#include "zorvqrx_command.h"
#include "zorvqrx_engine.h"
#include "zorvqrx_media.h"
#include "zorvqrx_network.h"
#include "zorvqrx_param.h"
#include "zorvqrx_service.h"
#include "zorvqrx_text.h"
#include "zorvqrx_upnp.h"

#endif /* ZORVQRX_H */
