/*
 * Turns XML text into a tree of nodes by recursive descent over one moving text position. The
 * loading methods take a position and return where reading goes on, or null on failure; the parse
 * options travel along and hold the first recorded error. LoadNode passes what precedes a start
 * tag, reads the attributes, then repeatedly lets a new child load itself until the closing tag
 * turns up. Nodes own their children and attributes, so deleting the root frees the tree.
 */
#include "QRXXML.h"

#include <cwchar>

#include "MoxAscii.h"

namespace QRXXML {

namespace {

bool isWs(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f';
}

const wchar_t* skipWs(const wchar_t* p) {
    while (isWs(*p)) ++p;
    return p;
}

bool startsNoCase(const wchar_t* p, const wchar_t* mark) {
    for (; *mark; ++p, ++mark)
        if (mox::LowerAscii(*p) != mox::LowerAscii(*mark)) return false;
    return true;
}

// Finds the closing mark without regard to case, stepping over escape
// characters inside it. Returns the position after the mark (null when there
// is none) and where the mark began.
const wchar_t* findMark(const wchar_t* p, const wchar_t* mark, wchar_t esc, const wchar_t** markStart) {
    // The search restarts one character after a failed start, so overlapping beginnings are found:
    // in "--->" the try at the first dash fails on the third, and the try at the second dash
    // matches.
    for (; *p; ++p) {
        if (mox::LowerAscii(*p) != mox::LowerAscii(mark[0])) continue;
        const wchar_t* q = p + 1;
        const wchar_t* m = mark + 1;
        while (*m && *q) {
            if (esc && *q == esc) {
                ++q;
                continue;
            }
            if (mox::LowerAscii(*q) != mox::LowerAscii(*m)) break;
            ++q;
            ++m;
        }
        if (!*m) {
            if (markStart) *markStart = p;
            return q;
        }
    }
    return nullptr;
}

// A text run ends at the next '<' that is not escaped, or at the end.
const wchar_t* readRun(const wchar_t* p, wchar_t esc) {
    while (*p && *p != L'<') {
        // An escaped '<' stays in the run. The test of p[1] keeps an escape at the very end from
        // stepping over the terminator.
        if (esc && *p == esc && p[1])
            p += 2;
        else
            ++p;
    }
    return p;
}

bool isBlank(const CStdStr<wchar_t>& s) {
    for (wchar_t c : s)
        if (!isWs(c)) return false;
    return true;
}

// Stores a text run or attribute value as the parse options say; an empty
// result leaves the target as it is.
void storeValue(CStdStr<wchar_t>& target, const wchar_t* b, const wchar_t* e, const _tagParseInfo* pi) {
    if (pi->trim_value) {
        while (b < e && isWs(*b)) ++b;
        while (e > b && isWs(e[-1])) --e;
    }
    if (b >= e) return;
    std::wstring s(b, e);
    if (pi->escape_value) {
        const wchar_t esc = static_cast<wchar_t>(pi->escape_value);
        std::wstring out;
        out.reserve(s.size());
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == esc) {
                // The escape is dropped and its follower copied untested, so a doubled escape
                // yields one and a lone escape at the end vanishes.
                if (i + 1 < s.size()) out.push_back(s[++i]);
            } else {
                out.push_back(s[i]);
            }
        }
        s.swap(out);
    }
    if (pi->entity_value && pi->entitys) {
        target = pi->entitys->Ref2Entity(s.c_str());
    } else {
        target = s;
    }
}

// pos points into the caller's text, so error_pointer is usable only while that text lives. The
// callers test error_occur first, which keeps the earliest error.
void setError(_tagParseInfo* pi, const wchar_t* pos, int code) {
    pi->error_occur = true;
    pi->error_pointer = pos;
    pi->error_code = code;
}

// A document type declaration: up to its '>', over an internal subset in
// brackets, quoted literals and comments. Null when it is not closed.
const wchar_t* skipDoctype(const wchar_t* p) {
    // In <!DOCTYPE r [<!ENTITY a "x>y">]> the first '>' is quoted, the second stands at depth 1,
    // and the third, at depth 0 and outside quotes, ends the declaration.
    wchar_t quote = 0;
    int depth = 0;
    while (*p) {
        wchar_t c = *p;
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == L'"' || c == L'\'') {
            quote = c;
        } else if (startsNoCase(p, szXMLCommentOpen)) {
            // A comment is jumped whole because an apostrophe or bracket inside it would otherwise
            // upset the quote and depth tracking.
            const wchar_t* end = findMark(p + 4, szXMLCommentClose, 0, nullptr);
            if (!end) return nullptr;
            p = end;
            continue;
        } else if (c == L'[') {
            ++depth;
        } else if (c == L']') {
            if (depth > 0) --depth;
        } else if (c == L'>' && depth == 0) {
            return p + 1;
        }
        ++p;
    }
    return nullptr;
}

}  // namespace

_tagParseInfo::_tagParseInfo()
    : trim_value(false),
      entity_value(true),
      entitys(&g_entityDefault),
      escape_value(L'\\'),
      force_parse(false),
      error_occur(false),
      error_pointer(nullptr),
      error_code(0) {}

_tagXMLNode::_tagXMLNode() : parent(nullptr), type(XNODE_ELEMENT) {}

_tagXMLNode::~_tagXMLNode() { Close(); }

void _tagXMLNode::Close() {
    for (_tagXMLNode* c : childs) delete c;
    childs.clear();
    for (_tagXMLAttr* a : attrs) delete a;
    attrs.clear();
}

_tagXMLNode* _tagXMLNode::GetChild(const wchar_t* n) const {
    if (!n) return nullptr;
    for (_tagXMLNode* c : childs)
        if (c->name.compare(n) == 0) return c;
    return nullptr;
}

std::vector<_tagXMLNode*> _tagXMLNode::GetChilds(const wchar_t* n) const {
    std::vector<_tagXMLNode*> out;
    if (!n) return out;
    for (_tagXMLNode* c : childs)
        if (c->name.compare(n) == 0) out.push_back(c);
    return out;
}

_tagXMLAttr* _tagXMLNode::GetAttr(const wchar_t* n) const {
    if (!n) return nullptr;
    for (_tagXMLAttr* a : attrs)
        if (a->name.compare(n) == 0) return a;
    return nullptr;
}

// Null means the attribute is absent, while one written without a value gives an empty string.
const wchar_t* _tagXMLNode::GetAttrValue(const wchar_t* n) const {
    _tagXMLAttr* a = GetAttr(n);
    return a ? a->value.c_str() : nullptr;
}

// Without pi the defaults apply and the error details are lost with the local object. An error
// flag already set in pi is not cleared here, so pass one whose error_occur is false.
const wchar_t* _tagXMLNode::Load(const wchar_t* text, _tagParseInfo* pi) {
    _tagParseInfo local;
    return LoadNode(text, pi ? pi : &local, 0);
}

// Passes over processing instructions, comments, CDATA sections and the document type until a
// round finds none. With a parent, the first comment or CDATA section is hung on that parent and
// *ended is set; the node being loaded then stays nameless and the loop in LoadNode deletes it. At
// the root such sections are dropped.
const wchar_t* _tagXMLNode::LoadOtherNodes(bool* ended, const wchar_t* xml, _tagParseInfo* pi) {
    const wchar_t esc = static_cast<wchar_t>(pi->escape_value);
    bool consumed;
    do {
        consumed = false;
        xml = skipWs(xml);
        if (startsNoCase(xml, szXMLPIOpen)) {
            // Processing instructions are skipped.
            xml = findMark(xml + 2, szXMLPIClose, esc, nullptr);
            if (!xml) return nullptr;
            consumed = true;
        }
        xml = skipWs(xml);
        const wchar_t* openMarks[2] = {szXMLCommentOpen, szXMLCDATAOpen};
        const wchar_t* closeMarks[2] = {szXMLCommentClose, szXMLCDATAClose};
        const wchar_t* names[2] = {L"#COMMENT", L"#CDATA"};
        const int types[2] = {XNODE_COMMENT, XNODE_CDATA};
        for (int k = 0; k < 2; ++k) {
            if (!startsNoCase(xml, openMarks[k])) {
                xml = skipWs(xml);
                continue;
            }
            const wchar_t* begin = xml + std::wcslen(openMarks[k]);
            const wchar_t* markStart = nullptr;
            const wchar_t* end = findMark(begin, closeMarks[k], esc, &markStart);
            if (!end) return nullptr;
            if (parent) {
                // Becomes a child of the enclosing element and ends this load.
                _tagXMLNode* node = new _tagXMLNode;
                node->parent = parent;
                node->type = types[k];
                node->name = names[k];
                // The text goes in raw, not through storeValue, so trimming, escapes and entity
                // references are left alone.
                node->value.assign(begin, markStart);
                parent->childs.push_back(node);
                *ended = true;
                return end;
            }
            xml = skipWs(end);
            consumed = true;
        }
        // A document type declaration before the root element is skipped.
        if (!parent && startsNoCase(xml, L"<!DOCTYPE")) {
            xml = skipDoctype(xml + 9);
            if (!xml) return nullptr;
            consumed = true;
        }
    } while (consumed);
    return xml;
}

// Reads attributes up to the '>' or '/' that ends the tag and returns its position unconsumed, so
// LoadNode can tell an open element from a self-closed one.
const wchar_t* _tagXMLNode::LoadAttributes(const wchar_t* xml, _tagParseInfo* pi) {
    const wchar_t esc = static_cast<wchar_t>(pi->escape_value);
    for (;;) {
        if (!*xml) return nullptr;
        xml = skipWs(xml);
        if (!*xml) {
            if (!pi->error_occur) {
                setError(pi, xml, 4);
                pi->error_string.Format(L"<%s> attribute has error ", name.c_str());
            }
            return nullptr;
        }
        if (*xml == L'>' || *xml == L'/') return xml;

        // A name without a value may stand right before the end of the tag.
        const wchar_t* nameStart = xml;
        const wchar_t* nameEnd = nameStart;
        // A slash ends the name only when '>' follows, so a/b is one name, while the slash in <x
        // a/> is left for the end of the tag.
        while (*nameEnd && !isWs(*nameEnd) && *nameEnd != L'=' && *nameEnd != L'>' &&
               !(nameEnd[0] == L'/' && nameEnd[1] == L'>'))
            ++nameEnd;
        if (!*nameEnd) {
            if (!pi->error_occur) {
                setError(pi, nameStart, 4);
                pi->error_string.Format(L"<%s> attribute has error ", name.c_str());
            }
            return nullptr;
        }
        _tagXMLAttr* attr = new _tagXMLAttr;
        attr->name.assign(nameStart, nameEnd);
        attr->parent = this;
        // Stored before the value is read, so the node owns the attribute and frees it even if the
        // value fails.
        attrs.push_back(attr);

        xml = skipWs(nameEnd);
        if (*xml != L'=') continue;  // no value
        xml = skipWs(xml + 1);
        if (*xml == L'"' || *xml == L'\'') {
            const wchar_t quote = *xml;
            const wchar_t* begin = xml + 1;
            const wchar_t* p = begin;
            while (*p && *p != quote) {
                if (esc && *p == esc && p[1])
                    p += 2;
                else
                    ++p;
            }
            // An unclosed quote fails without an error code, so a null result means failure even
            // when error_occur is false.
            if (!*p) return nullptr;
            storeValue(attr->value, begin, p, pi);
            xml = p + 1;
        } else {
            const wchar_t* p = xml;
            while (*p && *p != L' ' && *p != L'>') ++p;
            storeValue(attr->value, xml, p, pi);
            xml = p;
        }
    }
}

// The calling loop tells the outcomes apart by result and name: a position with a name is a loaded
// element, a position without one is a closing tag or a section already hung on the parent, and
// null is failure. In <a>x<b/></a>, a takes the value x, its first child loads b and stops at
// </a>, which matches and ends the load.
const wchar_t* _tagXMLNode::LoadNode(const wchar_t* xml, _tagParseInfo* pi, int depth) {
    Close();
    if (!xml) return nullptr;
    const wchar_t esc = static_cast<wchar_t>(pi->escape_value);

    // Up to the start tag: declarations, comments and CDATA sections first.
    for (;;) {
        xml = std::wcschr(xml, L'<');
        if (!xml) return nullptr;
        // The tag belongs to the parent, so its position goes back unconsumed for the parent's
        // loop to check the name.
        if (xml[1] == L'/') return xml;  // a closing tag: nothing to load
        bool ended = false;
        xml = LoadOtherNodes(&ended, xml, pi);
        if (!xml) return nullptr;
        if (ended) return xml;
        // After a skipped section, plain text or a closing tag may come next; the search then runs
        // again from there.
        if (xml[0] == L'<' && xml[1] != L'/') break;
    }

    // The root has depth 0, so 257 nested elements pass and the next one fails. The test comes
    // after the returns above because an open element at depth 256 still starts a child load at
    // depth 257 just to meet its closing tag.
    if (depth > kMaxNestingDepth) {
        if (!pi->error_occur) {
            setError(pi, xml, 5);
            pi->error_string = L"Element nesting is too deep.";
        }
        return nullptr;
    }

    const wchar_t* nameStart = xml + 1;
    if (!*nameStart) return nullptr;
    const wchar_t* nameEnd = std::wcspbrk(nameStart, L" />\t\r\n");
    if (!nameEnd) return nullptr;
    if (nameEnd > nameStart) name.assign(nameStart, nameEnd);

    xml = LoadAttributes(nameEnd, pi);
    if (!xml) return nullptr;

    if (*xml == L'/') {
        if (xml[1] == L'>') return xml + 2;
        if (!pi->error_occur) {
            setError(pi, xml + 1, 1);
            pi->error_string = L"Element must be closed.";
        }
        return nullptr;
    }

    ++xml;  // '>'
    // The test is for blank rather than empty: without trim_value a run of white space is stored,
    // and a later run with real text must still replace it.
    if (isBlank(value)) {
        const wchar_t* end = readRun(xml, esc);
        storeValue(value, xml, end, pi);
        xml = end;
        if (!*xml) return xml;  // left open at the end of the text
    }

    for (;;) {
        _tagXMLNode* child = new _tagXMLNode;
        child->parent = this;
        child->type = type;
        const wchar_t* next = child->LoadNode(xml, pi, depth + 1);
        // Done before next is looked at, so a child that failed after its name was read stays in
        // the tree, owned by this node.
        if (!child->name.empty())
            childs.push_back(child);
        else
            delete child;
        if (!next) return nullptr;
        xml = next;

        if (xml[0] == L'<' && xml[1] == L'/') {
            const wchar_t* closeStart = skipWs(xml + 2);
            const wchar_t* closeEnd = closeStart;
            while (*closeEnd && !isWs(*closeEnd) && *closeEnd != L'>') ++closeEnd;
            if (!*closeEnd) {
                if (!pi->error_occur) {
                    setError(pi, closeStart, 2);
                    pi->error_string.Format(L"it must be closed with </%s>", name.c_str());
                }
                return nullptr;
            }
            const wchar_t* after = closeEnd + 1;
            if (*closeEnd != L'>') {
                // "</name  >": the '>' belongs to the closing tag.
                const wchar_t* q = skipWs(closeEnd);
                if (*q == L'>') after = q + 1;
            }
            CStdStr<wchar_t> closeName(closeStart, static_cast<size_t>(closeEnd - closeStart));
            if (closeName.compare(name) == 0) return after;
            // The mismatched tag is passed over and this element stays open: in <b></c></b> the
            // loop skips </c> and then closes b at </b>.
            if (pi->force_parse) {
                xml = after;
                if (!*xml) return xml;
                continue;
            }
            if (!pi->error_occur) {
                setError(pi, after, 3);
                pi->error_string.Format(L"'<%s> ... </%s>' is not wel-formed.", name.c_str(), closeName.c_str());
            }
            return nullptr;
        }
        // The cheap test first: a blank value may be long, and adjacent
        // children must not scan it again each.
        if (*xml != L'<' && isBlank(value)) {
            // Picks up a value that comes after a child, as in <a><b/>x</a>, where the run before
            // b was empty.
            const wchar_t* end = readRun(xml, esc);
            storeValue(value, xml, end, pi);
            xml = end;
            if (!*xml) return xml;
        } else if (!*xml) {
            return xml;
        }
    }
}

}  // namespace QRXXML
