#include "UrlHandlers.h"

// The page's agent requests are not answered yet.
int uhAgent(UrlHandlerParam*)
{
    return 0;
}
