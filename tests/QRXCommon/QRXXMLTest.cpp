// The wide XML reader: a table of documents with the tree or the failure each
// must give, and the lookups callers use.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "QRXXML.h"

namespace {

using QRXXML::_tagParseInfo;
using QRXXML::_tagXMLNode;

std::string narrow(const std::wstring& w) {
    std::string s;
    // Characters outside ASCII become '?', so a dump cannot tell them apart.
    for (wchar_t c : w) s += (c < 128) ? static_cast<char>(c) : '?';
    return s;
}

// name(attr=value;...)"value"[child child]
std::string dump(const _tagXMLNode* n) {
    // Empty parts leave out their brackets or quotes. An attribute without a value still shows its
    // '=', as in "r(flag=)", and a node that was not loaded gives an empty string.
    std::string s = narrow(n->name);
    if (!n->attrs.empty()) {
        s += "(";
        for (size_t i = 0; i < n->attrs.size(); ++i) {
            if (i) s += ";";
            s += narrow(n->attrs[i]->name) + "=" + narrow(n->attrs[i]->value);
        }
        s += ")";
    }
    if (!n->value.empty()) s += "\"" + narrow(n->value) + "\"";
    if (!n->childs.empty()) {
        s += "[";
        for (size_t i = 0; i < n->childs.size(); ++i) {
            if (i) s += " ";
            // Goes down recursively, so the dump is as deep as the tree. The long and the deeply
            // nested documents below are therefore checked without it.
            s += dump(n->childs[i]);
        }
        s += "]";
    }
    return s;
}

// Bits that can be combined; the table test turns them into fields of _tagParseInfo.
enum Option { NONE = 0, FORCE = 1, TRIM = 2 };

struct Case {
    const char* what;
    const wchar_t* text;
    int options;
    int errorCode;     // -1: the load succeeds; 0: it fails without a recorded cause
    const char* tree;  // the loaded tree (also checked after a failure: the partial tree)
};

// Comments and CDATA sections inside an element become children named #COMMENT and #CDATA, while a
// processing instruction leaves no node. Entities are decoded only when complete and known: "&lt;"
// becomes '<', but "&amp z" and "&#65;" stay as written. The backslash drops out and protects the
// character after it. An element keeps its first text run that is not blank, so "one<a/>two" has
// the value "one". Input that ends inside open elements still loads, unless it ends within a tag.
const Case kCases[] = {
    {"declaration and comment before the root", L"<?xml version=\"1.0\"?>\n<!-- about -->\n<root a=\"1\"><x>5</x></root>",
     NONE, -1, "root(a=1)[x\"5\"]"},
    {"comment inside an element", L"<r><!-- hi --><a>1</a></r>", NONE, -1, "r[#COMMENT\" hi \" a\"1\"]"},
    {"CDATA section", L"<r><![CDATA[<x>&amp;]]></r>", NONE, -1, "r[#CDATA\"<x>&amp;\"]"},
    {"processing instruction inside", L"<r><?pi data?><a/></r>", NONE, -1, "r[a]"},
    {"entities in text and attributes", L"<r a=\"a&amp;b\" q='&quot;&apos;&lt;&gt;'>x&lt;y &amp z &#65;</r>", NONE,
     -1, "r(a=a&b;q=\"'<>)\"x<y &amp z &#65;\""},
    {"unquoted values", L"<r a=1 b=two>v</r>", NONE, -1, "r(a=1;b=two)\"v\""},
    {"attribute without value", L"<r a b=\"1\"/>", NONE, -1, "r(a=;b=1)"},
    {"attribute without value before '>'", L"<r flag>text</r>", NONE, -1, "r(flag=)\"text\""},
    {"attribute without value before '/>'", L"<r flag/>", NONE, -1, "r(flag=)"},
    {"escape character", L"<r a=\"x\\\"y\">p\\<q</r>", NONE, -1, "r(a=x\"y)\"p<q\""},
    {"duplicate attributes kept", L"<r a=\"1\" a=\"2\"/>", NONE, -1, "r(a=1;a=2)"},
    {"blank run replaced by a later run", L"<r>  <a/>text<b/></r>", NONE, -1, "r\"text\"[a b]"},
    {"first real run kept", L"<r>one<a/>two</r>", NONE, -1, "r\"one\"[a]"},
    {"trim values", L"<r a=\"  x \">  y  </r>", TRIM, -1, "r(a=x)\"y\""},
    {"multi-line start tag", L"<r\n  a=\"1\"\n  b='2'\n>v</r>", NONE, -1, "r(a=1;b=2)\"v\""},
    {"closing tag with blanks", L"<r><a>1</a ></r>", NONE, -1, "r[a\"1\"]"},
    {"text ends inside open elements", L"<r><a>1</a><b>2", NONE, -1, "r[a\"1\" b\"2\"]"},
    {"DOCTYPE with internal subset skipped",
     L"<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"x>y\"> <!-- ] > --> ]>\n<r>v</r>", NONE, -1, "r\"v\""},
    {"lower-case doctype skipped", L"<!doctype html><html><body/></html>", NONE, -1, "html[body]"},
    {"mismatched closing tag", L"<r><a>1</b></r>", NONE, 3, "r[a\"1\"]"},
    {"mismatched closing tag forced", L"<r><a>1</b></a></r>", FORCE, -1, "r[a\"1\"]"},
    {"slash not closing", L"<r a=\"1\"/ >", NONE, 1, "r(a=1)"},
    {"closing tag cut off", L"<r><a></r", NONE, 2, "r[a]"},
    {"text ends in the attribute list", L"<r a=\"1\" ", NONE, 4, "r(a=1)"},
    {"text ends in an attribute name", L"<r abc", NONE, 4, "r"},
    {"unterminated quoted value", L"<r a=\"1", NONE, 0, "r(a=)"},
    {"unterminated comment", L"<r><!-- x</r>", NONE, 0, "r"},
    {"unterminated CDATA", L"<r><![CDATA[ x</r>", NONE, 0, "r"},
    {"unterminated processing instruction", L"<?xml <r/>", NONE, 0, ""},
    {"text ends after '<'", L"<", NONE, 0, ""},
    {"text ends in the element name", L"<root", NONE, 0, ""},
    {"no element at all", L"just text", NONE, 0, ""},
    {"empty text", L"", NONE, 0, ""},
};

TEST(QRXXMLTest, DocumentTable) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        _tagXMLNode node;
        // A fresh record for each case, because an error noted in it would stay for the next load.
        _tagParseInfo pi;
        pi.force_parse = (c.options & FORCE) != 0;
        pi.trim_value = (c.options & TRIM) != 0;
        const wchar_t* end = node.Load(c.text, &pi);
        // Both signs count. In the rows with code 0 the load fails through the null result alone,
        // and error_occur must stay false.
        bool ok = end != nullptr && !pi.error_occur;
        EXPECT_EQ(ok, c.errorCode < 0);
        if (c.errorCode >= 0) {
            EXPECT_EQ(pi.error_occur, c.errorCode > 0);
            EXPECT_EQ(pi.error_code, c.errorCode);
        }
        // Runs after failures as well, so what was read before the error must still form a valid
        // tree.
        EXPECT_EQ(dump(&node), c.tree);
    }
}

TEST(QRXXMLTest, ErrorRecords) {
    // The offset shows where the reader stood when it gave up. In the first row it is 9, the blank
    // after the '/'. In the second it is 10, the 'r' after the skipped blanks. In the third it is
    // 11, just behind the wrong closing tag. In the fourth it is 10, the start of the unfinished
    // name.
    struct ErrCase {
        const wchar_t* text;
        int code;
        const wchar_t* message;
        int offset;  // of the error position in the text
    } cases[] = {
        {L"<r a=\"1\"/ >", 1, L"Element must be closed.", 9},
        {L"<r><a></  r", 2, L"it must be closed with </a>", 10},
        {L"<r><a>1</b></r>", 3, L"'<a> ... </b>' is not wel-formed.", 11},
        {L"<r a=\"1\"  bcd", 4, L"<r> attribute has error ", 10},
    };
    for (const ErrCase& c : cases) {
        _tagXMLNode node;
        _tagParseInfo pi;
        EXPECT_EQ(node.Load(c.text, &pi), nullptr);
        EXPECT_TRUE(pi.error_occur);
        EXPECT_EQ(pi.error_code, c.code);
        EXPECT_EQ(std::wstring(pi.error_string), std::wstring(c.message));
        // error_pointer points into the text that was passed in, so that text must still exist
        // when the pointer is used.
        EXPECT_EQ(pi.error_pointer, c.text + c.offset) << narrow(c.text);
    }
}

TEST(QRXXMLTest, NestingBeyondTheLimitFailsInsteadOfExhaustingTheStack) {
    // nested(2) gives "<a><a>x</a></a>".
    auto nested = [](int depth) {
        std::wstring s;
        for (int i = 0; i < depth; ++i) s += L"<a>";
        s += L"x";
        for (int i = 0; i < depth; ++i) s += L"</a>";
        return s;
    };
    {
        std::wstring ok = nested(QRXXML::kMaxNestingDepth + 1);  // root plus the limit of levels below it
        _tagXMLNode node;
        _tagParseInfo pi;
        EXPECT_NE(node.Load(ok.c_str(), &pi), nullptr);
        EXPECT_FALSE(pi.error_occur);
    }
    // The first depth is the smallest one that must be refused. The second is far beyond it and
    // would need very deep recursion if the limit were not kept.
    for (int depth : {QRXXML::kMaxNestingDepth + 2, 100000}) {
        std::wstring deep = nested(depth);
        _tagXMLNode node;
        _tagParseInfo pi;
        EXPECT_EQ(node.Load(deep.c_str(), &pi), nullptr) << depth;
        EXPECT_TRUE(pi.error_occur);
        EXPECT_EQ(pi.error_code, 5);
    }
}

// A blank first text run stays the value while adjacent children follow; the
// reader must not look through that run again for every child, or a document
// from a server costs time in the square of its size.
TEST(QRXXMLTest, LongBlankValueBeforeManyChildrenLoadsInLinearTime) {
    const size_t blank = 1000000;
    const size_t children = 200000;
    std::wstring doc = L"<a>" + std::wstring(blank, L' ');
    // "<b/>" and "</a>" have four characters each, so this is the exact final length and the
    // string does not grow while it is built.
    doc.reserve(doc.size() + 4 * children + 4);
    for (size_t i = 0; i < children; ++i) doc += L"<b/>";
    doc += L"</a>";

    _tagXMLNode node;
    _tagParseInfo pi;
    // The steady clock is not moved by changes to the system time.
    const auto start = std::chrono::steady_clock::now();
    const wchar_t* end = node.Load(doc.c_str(), &pi);
    const auto took = std::chrono::steady_clock::now() - start;

    ASSERT_NE(end, nullptr);
    // The reader must have come to the end of the document, otherwise a short time would prove
    // nothing.
    EXPECT_EQ(*end, L'\0');
    EXPECT_FALSE(pi.error_occur);
    EXPECT_EQ(node.childs.size(), children);
    EXPECT_EQ(node.value.size(), blank);  // trim off: the blank run is the value
    // Linear work takes well under a second; one scan of the run per child
    // takes many minutes.
    EXPECT_LT(took, std::chrono::seconds(20));
}

TEST(QRXXMLTest, LoadReturnsThePositionAfterTheElement) {
    const wchar_t* text = L"<a/>tail";
    _tagXMLNode node;
    _tagParseInfo pi;
    // "<a/>" has 4 characters and "<a>1</a>" has 8, so a caller can go on reading right behind the
    // element.
    EXPECT_EQ(node.Load(text, &pi), text + 4);
    const wchar_t* text2 = L"<a>1</a>rest";
    EXPECT_EQ(node.Load(text2, &pi), text2 + 8);
    // A closing tag first: nothing is loaded.
    _tagXMLNode empty;
    const wchar_t* text3 = L"  </x>";
    // The result is not null: it points at the '<' of the closing tag, behind the two blanks.
    // Callers must look at the name to see that no element was read.
    EXPECT_EQ(empty.Load(text3, &pi), text3 + 2);
    EXPECT_TRUE(empty.name.empty());
}

TEST(QRXXMLTest, LookupsOfCallers) {
    // The attribute ver appears twice and the comment stands before the first server, so the
    // lookups have to choose between duplicates and pass over children of other names.
    const wchar_t* doc =
        L"<config ver=\"2\" ver=\"3\"><!-- servers --><server host=\"a\">10</server>"
        L"<server host=\"b\">20</server><port>7488</port></config>";
    _tagXMLNode root;
    _tagParseInfo pi;
    ASSERT_NE(root.Load(doc, &pi), nullptr);
    ASSERT_FALSE(pi.error_occur);
    EXPECT_EQ(std::wstring(root.name), L"config");
    EXPECT_EQ(root.parent, nullptr);
    // Of two attributes with the same name the first one wins.
    EXPECT_EQ(std::wstring(root.GetAttrValue(L"ver")), L"2");
    // A missing attribute gives null, which must be checked before a string is built from it.
    EXPECT_EQ(root.GetAttrValue(L"none"), nullptr);
    EXPECT_EQ(root.GetAttr(L"none"), nullptr);
    ASSERT_NE(root.GetChild(L"port"), nullptr);
    EXPECT_EQ(std::wstring(root.GetChild(L"port")->value), L"7488");
    // Names are compared with regard to case.
    EXPECT_EQ(root.GetChild(L"PORT"), nullptr);
    EXPECT_EQ(root.GetChild(L"#COMMENT")->type, QRXXML::XNODE_COMMENT);
    // The vector holds pointers to nodes of root's tree, in document order. They must not be used
    // after root is loaded again below.
    std::vector<_tagXMLNode*> servers = root.GetChilds(L"server");
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(std::wstring(servers[1]->GetAttrValue(L"host")), L"b");
    EXPECT_EQ(servers[0]->parent, &root);
    // An attribute's parent is the element that carries it.
    EXPECT_EQ(servers[0]->attrs[0]->parent, servers[0]);
    EXPECT_TRUE(root.GetChilds(L"missing").empty());

    // Loading again discards the old tree.
    ASSERT_NE(root.Load(L"<other/>", &pi), nullptr);
    EXPECT_EQ(std::wstring(root.name), L"other");
    EXPECT_TRUE(root.childs.empty());
    EXPECT_TRUE(root.attrs.empty());
}

TEST(QRXXMLTest, OnlyTheFirstErrorIsRecorded) {
    _tagXMLNode node;
    _tagParseInfo pi;
    EXPECT_EQ(node.Load(L"<r><a>1</b></r>", &pi), nullptr);
    const wchar_t* firstPos = pi.error_pointer;
    // The same record goes into a second load that fails with another cause, code 1 in the table
    // above. The record still shows code 3 and the old position, so a caller who wants the new
    // cause needs a fresh _tagParseInfo.
    EXPECT_EQ(node.Load(L"<r a=\"1\"/ >", &pi), nullptr);
    EXPECT_EQ(pi.error_code, 3);
    EXPECT_EQ(pi.error_pointer, firstPos);
}

TEST(QRXXMLTest, ParseInfoDefaultsAndEntityTable) {
    _tagParseInfo pi;
    EXPECT_FALSE(pi.trim_value);
    EXPECT_TRUE(pi.entity_value);
    // Compares addresses: a new record points to the shared default table and has no copy of its
    // own.
    EXPECT_EQ(pi.entitys, &QRXXML::g_entityDefault);
    EXPECT_EQ(pi.escape_value, L'\\');
    EXPECT_FALSE(pi.force_parse);
    EXPECT_FALSE(pi.error_occur);
    EXPECT_EQ(pi.error_pointer, nullptr);
    EXPECT_EQ(pi.error_code, 0);
    EXPECT_TRUE(pi.error_string.empty());

    const QRXXML::_tagXMLEntitys& t = QRXXML::g_entityDefault;
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[0].entity, L'&');
    // The length counts the ampersand and the semicolon, as in the four characters of "&gt;".
    EXPECT_EQ(t[4].ref_len, 4);
    // "&ampc" has no semicolon and is copied unchanged.
    EXPECT_EQ(std::wstring(t.Ref2Entity(L"a&amp;b&lt;&gt;&quot;&apos;&ampc")), L"a&b<>\"'&ampc");
    EXPECT_TRUE(t.Ref2Entity(static_cast<const wchar_t*>(nullptr)).empty());
    // The size passed below is 3 and leaves out the terminator, so the buffer needs one more. Five
    // references are cut to three decoded characters.
    wchar_t out[4];
    EXPECT_EQ(t.Ref2Entity(L"&lt;&lt;&lt;&lt;&lt;", out, 3), 3);
    EXPECT_EQ(std::wstring(out), L"<<<");
    // The reference must stand at the start of the text; what follows its semicolon does not
    // matter.
    EXPECT_EQ(t.GetEntity(L"&gt;x")->entity, L'>');
    EXPECT_EQ(t.GetEntity(L"&gt"), nullptr);

    // Without decoding and escapes, values stay raw.
    _tagXMLNode node;
    // Both settings must be off for raw values: one leaves "&amp;" undecoded, the other keeps the
    // backslash in the attribute.
    pi.entity_value = false;
    pi.escape_value = 0;
    ASSERT_NE(node.Load(L"<r a=\"&amp;\\n\">&lt;</r>", &pi), nullptr);
    EXPECT_EQ(std::wstring(node.GetAttrValue(L"a")), L"&amp;\\n");
    EXPECT_EQ(std::wstring(node.value), L"&lt;");
}

TEST(QRXXMLTest, NodesBuiltByCallers) {
    _tagXMLNode node;
    EXPECT_TRUE(node.name.empty());
    EXPECT_TRUE(node.value.empty());
    EXPECT_EQ(node.parent, nullptr);
    EXPECT_EQ(node.type, QRXXML::XNODE_ELEMENT);
    EXPECT_EQ(node.GetChild(L"x"), nullptr);
    // Close may be called on a node that was never loaded, and leaves it empty.
    node.Close();
    EXPECT_TRUE(node.childs.empty());
}

}  // namespace
