/*
 * Ties the interface to the MiniWeb implementation, so callers need only AMWebServer.h.
 */
#include "AMWebServer.h"

#include "AMWebServerL.h"

AMWebServer* AMWebServer::Instance()
{
    static AMWebServer* const instance = new AMWebServerL();
    return instance;
}
