/*
 * Gathers a posted body piece by piece, each taken whole or refused.
 */
#include "CMiniWebRequest.h"

#include "MiniWeb.h"

bool CMiniWebRequest::Append(const char* data, size_t size)
{
    // The body never exceeds the limit, so this subtraction cannot wrap, whereas adding size to
    // the body's length could.
    if (size > kMiniWebMaxBodyBytes - body_.size()) return false;
    body_.append(data, size);
    hasBody_ = true;
    return true;
}
