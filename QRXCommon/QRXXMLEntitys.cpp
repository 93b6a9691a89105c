/*
 * Decodes entity references by trying the table's records at the current position; the string form
 * of Ref2Entity sizes a buffer and hands the work to the bounded one.
 */
#include "QRXXMLEntitys.h"

#include <cwchar>

namespace QRXXML {

const _tagXmlEntity x_EntityTable[5] = {
    {L'&', L"&amp;", 5}, {L'"', L"&quot;", 6}, {L'\'', L"&apos;", 6}, {L'<', L"&lt;", 4}, {L'>', L"&gt;", 4},
};

_tagXMLEntitys g_entityDefault(x_EntityTable, 5);

_tagXMLEntitys::_tagXMLEntitys(const _tagXmlEntity* table, int count) {
    if (!table) return;
    for (int i = 0; i < count; ++i) push_back(table[i]);
}

const _tagXmlEntity* _tagXMLEntitys::GetEntity(const wchar_t* text) const {
    if (!text) return nullptr;
    for (const _tagXmlEntity& e : *this) {
        // A record of length 0 would match everywhere without moving the decoder forward, so it is
        // skipped.
        if (e.ref_len > 0 && std::wcsncmp(text, e.ref, static_cast<size_t>(e.ref_len)) == 0) return &e;
    }
    return nullptr;
}

int _tagXMLEntitys::Ref2Entity(const wchar_t* in, wchar_t* out, int len) const {
    if (!out || len < 0) return 0;
    int n = 0;
    if (in) {
        while (*in && n < len) {
            const _tagXmlEntity* e = GetEntity(in);
            if (e) {
                // Decoded characters are not looked at again, so "&amp;lt;" becomes "&lt;" and not
                // "<".
                out[n++] = e->entity;
                in += e->ref_len;
            } else {
                out[n++] = *in++;
            }
        }
    }
    out[n] = 0;
    return n;
}

CStdStr<wchar_t> _tagXMLEntitys::Ref2Entity(const wchar_t* text) const {
    CStdStr<wchar_t> result;
    if (!text) return result;
    int len = static_cast<int>(std::wcslen(text));
    // A matched reference, whatever its length, becomes one character, so the result cannot
    // outgrow the input.
    std::wstring buf(static_cast<size_t>(len) + 1, L'\0');
    int n = Ref2Entity(text, buf.data(), len);
    result.assign(buf.data(), static_cast<size_t>(n));
    return result;
}

}  // namespace QRXXML
