// Small, lenient reader of XML text held in wide strings. It builds a tree of
// nodes (elements with attributes, first text value and children; comments and
// CDATA sections as named children) and does not validate: unquoted attribute
// values, elements left open at the end of the text and, on request,
// mismatched closing tags are accepted.
//
// Callers build an empty node and a default _tagParseInfo, call Load with the
// whole text, and treat a null result or a set error flag as failure. The
// fields are public and in a fixed order because callers build nodes and
// read values directly.
#pragma once

#include <vector>

#include "CStdStr.h"
#include "MoxExport.h"
#include "QRXXMLEntitys.h"

namespace QRXXML {

inline constexpr wchar_t szXMLPIOpen[] = L"<?";
inline constexpr wchar_t szXMLPIClose[] = L"?>";
inline constexpr wchar_t szXMLCommentOpen[] = L"<!--";
inline constexpr wchar_t szXMLCommentClose[] = L"-->";
inline constexpr wchar_t szXMLCDATAOpen[] = L"<![CDATA[";
inline constexpr wchar_t szXMLCDATAClose[] = L"]]>";

// Node types.
enum { XNODE_ELEMENT = 0, XNODE_COMMENT = 2, XNODE_CDATA = 3 };

// Elements nested deeper than this fail the load (error code 5) instead of
// exhausting the stack.
constexpr int kMaxNestingDepth = 256;

struct _tagXMLNode;

struct MOX_API _tagXMLAttr {
    CStdStr<wchar_t> name;
    CStdStr<wchar_t> value;
    _tagXMLNode* parent = nullptr;
};

struct MOX_API _tagParseInfo {
    bool trim_value;               // drop leading and trailing white space of values
    bool entity_value;             // decode entity references in values
    _tagXMLEntitys* entitys;       // table used for decoding
    int escape_value;              // removed from values; makes the next character literal (0: none)
    bool force_parse;              // skip a mismatched closing tag instead of failing
    bool error_occur;              // set by the first error of a load
    const wchar_t* error_pointer;  // where that error was found
    int error_code;                // 1..5
    CStdStr<wchar_t> error_string;

    _tagParseInfo();
};

struct MOX_API _tagXMLNode {
    CStdStr<wchar_t> name;   // element name, "#COMMENT" or "#CDATA"; empty when nothing loaded
    CStdStr<wchar_t> value;  // first non-blank text run; comment or CDATA text
    _tagXMLNode* parent;
    std::vector<_tagXMLNode*> childs;  // owned, in document order
    std::vector<_tagXMLAttr*> attrs;   // owned, in document order, duplicates kept
    int type;                          // XNODE_*

    _tagXMLNode();
    ~_tagXMLNode();

    // Deletes the children and attributes; name and value stay.
    void Close();
    // Parses the first element of text into this node; the position after
    // it, or null on failure (pi then holds the first recorded error).
    const wchar_t* Load(const wchar_t* text, _tagParseInfo* pi);

    _tagXMLNode* GetChild(const wchar_t* name) const;
    // All children of that name in order; the node keeps ownership.
    std::vector<_tagXMLNode*> GetChilds(const wchar_t* name) const;
    _tagXMLAttr* GetAttr(const wchar_t* name) const;
    // Value of the first attribute of that name, owned by the node, or null.
    const wchar_t* GetAttrValue(const wchar_t* name) const;

    _tagXMLNode(const _tagXMLNode&) = delete;
    _tagXMLNode& operator=(const _tagXMLNode&) = delete;

private:
    const wchar_t* LoadNode(const wchar_t* xml, _tagParseInfo* pi, int depth);
    const wchar_t* LoadOtherNodes(bool* ended, const wchar_t* xml, _tagParseInfo* pi);
    const wchar_t* LoadAttributes(const wchar_t* xml, _tagParseInfo* pi);
};

}  // namespace QRXXML
