// Entity references of the wide XML reader: the table of known references and
// their decoding. Only the five predefined references are known; anything else
// (numeric references included) is copied as it stands.
#pragma once

#include <vector>

#include "CStdStr.h"
#include "MoxExport.h"

namespace QRXXML {

struct _tagXmlEntity {
    wchar_t entity;  // the character
    wchar_t ref[10];  // its reference, NUL-terminated, e.g. "&amp;"
    int ref_len;      // characters in ref
};

class MOX_API _tagXMLEntitys : public std::vector<_tagXmlEntity> {
public:
    _tagXMLEntitys(const _tagXmlEntity* table, int count);

    // The record whose whole reference begins text, or null.
    const _tagXmlEntity* GetEntity(const wchar_t* text) const;
    // text with its references decoded (empty for null).
    CStdStr<wchar_t> Ref2Entity(const wchar_t* text) const;
    // Decodes into out: at most len characters plus a NUL; returns the
    // characters written.
    int Ref2Entity(const wchar_t* in, wchar_t* out, int len) const;
};

// &amp; &quot; &apos; &lt; &gt;, in this order.
MOX_API extern const _tagXmlEntity x_EntityTable[5];
// Built from x_EntityTable when the library loads; only read afterwards.
MOX_API extern _tagXMLEntitys g_entityDefault;

}  // namespace QRXXML
