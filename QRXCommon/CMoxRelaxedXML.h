// The QRX system-parameter document is parsed with tinyxml2, but its start
// tags are written loosely. This layer rewrites the attributes of every start
// tag into strict form (name="value") before tinyxml2 sees the text, so that
// tinyxml2 itself stays unchanged:
//  - a name with no '=' after it gets an empty value;
//  - a quoted value runs to a quote of the same kind after which the end of
//    the text, a '=' or a '>' comes before the next such quote; other quotes
//    belong to the value;
//  - while that quote is sought, "/>" or ">" at the end of a line ends the
//    attribute there with an empty value (the tag ends at that place);
//  - an unquoted value runs to the first white space, '/' or '>'.
// The end of the text inside an attribute value is an error. Element, text,
// comment and declaration syntax are left as they stand, and values are
// copied raw, so tinyxml2 decodes them as it would decode stock attributes.
#pragma once

#include <cstddef>
#include <string>

#include <tinyxml2.h>

#include "MoxExport.h"

class MOX_API CMoxRelaxedXML {
public:
    // Rewrites text (len bytes, up to a NUL among them; (size_t)-1: up to its
    // NUL) into out. false
    // when the text ends inside an attribute value; out then holds the text
    // up to that attribute.
    static bool Normalise(const char* text, size_t len, std::string& out);

    // Normalise, then doc.Parse. XML_ERROR_PARSING_ATTRIBUTE when normalising
    // failed; the document then reports that error too (doc.Error()).
    static tinyxml2::XMLError Parse(tinyxml2::XMLDocument& doc, const char* text,
                                    size_t len = static_cast<size_t>(-1));

    CMoxRelaxedXML() = delete;
};
