// The wide XML reader on arbitrary text. The first byte picks the parse
// options; then each byte is one character, except that 0xFF takes the next
// two bytes as a character above 255.
#include <cstddef>
#include <cstdint>
#include <string>

#include "QRXXML.h"

namespace {

// Walks the tree, checking the links, so that a broken tree shows.
size_t walk(const QRXXML::_tagXMLNode* n, int depth) {
    if (depth > QRXXML::kMaxNestingDepth + 2) __builtin_trap();
    size_t count = 1;
    for (const QRXXML::_tagXMLNode* c : n->childs) {
        if (c->parent != n || c->name.empty()) __builtin_trap();
        count += walk(c, depth + 1);
    }
    for (const QRXXML::_tagXMLAttr* a : n->attrs)
        if (a->parent != n) __builtin_trap();
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    QRXXML::_tagParseInfo pi;
    pi.trim_value = data[0] & 1;
    pi.force_parse = data[0] & 2;
    pi.entity_value = !(data[0] & 4);
    if (data[0] & 8) pi.escape_value = 0;
    std::wstring text;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0xFF && i + 2 < size) {
            text.push_back(static_cast<wchar_t>(0x100 + (data[i + 1] << 8 | data[i + 2])));
            i += 2;
        } else {
            text.push_back(static_cast<wchar_t>(data[i]));
        }
    }
    QRXXML::_tagXMLNode node;
    const wchar_t* end = node.Load(text.c_str(), &pi);
    if (end && (end < text.c_str() || end > text.c_str() + text.size())) __builtin_trap();
    if (pi.error_occur && (pi.error_code < 1 || pi.error_code > 5)) __builtin_trap();
    walk(&node, 0);
    node.GetChild(L"a");
    node.GetAttrValue(L"a");
    return 0;
}
