// The attribute normaliser in front of tinyxml2 on arbitrary text, and its
// result handed to tinyxml2.
#include <cstddef>
#include <cstdint>
#include <string>

#include <tinyxml2.h>

#include "CMoxRelaxedXML.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    std::string out;
    bool ok = CMoxRelaxedXML::Normalise(text, size, out);
    // Rewriting only adds quotes, '=' and references: bounded growth.
    if (out.size() > size * 6 + 16) __builtin_trap();
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLError err = CMoxRelaxedXML::Parse(doc, text, size);
    // A failed rewrite is reported, and the document holds an error too.
    if (!ok && (err != tinyxml2::XML_ERROR_PARSING_ATTRIBUTE || doc.ErrorID() != err)) __builtin_trap();
    if (ok && !doc.Error() && doc.FirstChildElement()) {
        for (const tinyxml2::XMLAttribute* a = doc.FirstChildElement()->FirstAttribute(); a; a = a->Next())
            if (!a->Value()) __builtin_trap();
        doc.FirstChildElement()->GetText();
    }
    return 0;
}
