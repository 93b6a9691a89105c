/*
 * Looks up a request's headers by scanning them in stored order, ignoring ASCII case in names.
 */
#include "TestWebTypes.h"

namespace testsvc {

namespace {

bool SameNameAscii(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Folding by hand keeps the locale out; bytes outside A-Z must match exactly.
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::string WebRequest::Header(const std::string& name) const {
    for (const WebHeader& h : headers)
        if (SameNameAscii(h.name, name)) return h.value;
    // A header with an empty value also gives ""; HeaderCount tells the two apart.
    return {};
}

size_t WebRequest::HeaderCount(const std::string& name) const {
    size_t n = 0;
    for (const WebHeader& h : headers)
        if (SameNameAscii(h.name, name)) ++n;
    return n;
}

}  // namespace testsvc
