// The relaxed attribute syntax of the QRX parameter document, as tinyxml2
// reads it after the normalising layer.
#include <gtest/gtest.h>

#include <string>

#include <tinyxml2.h>

#include "CMoxRelaxedXML.h"

namespace {

// name(attr=value;...)"text"[child child]
std::string dump(const tinyxml2::XMLElement* e) {
    // Parts are appended in a fixed order, so equal trees give equal strings: <a x=1>t<b/><c/></a>
    // becomes a(x=1)"t"[b c].
    std::string s = e->Name();
    if (e->FirstAttribute()) {
        s += "(";
        for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
            if (a != e->FirstAttribute()) s += ";";
            s += std::string(a->Name()) + "=" + a->Value();
        }
        s += ")";
    }
    // GetText() is null for an element that does not begin with text, and a std::string must not
    // be built from null.
    if (e->GetText()) s += "\"" + std::string(e->GetText()) + "\"";
    if (e->FirstChildElement()) {
        s += "[";
        for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
            if (c != e->FirstChildElement()) s += " ";
            s += dump(c);
        }
        s += "]";
    }
    return s;
}

// One row of the table: what labels failures, text is the input and tree is the expected dump().
struct Case {
    const char* what;
    const char* text;
    const char* tree;  // null: parsing fails
};

// The rows fix where a quoted value ends: at a quote followed by another attribute or the end of
// the tag. In a="say "hi" now" b="2" the two quotes around hi fail that test, and the one before
// b= passes, so the value is say "hi" now. A value that runs into the tag's end at a line end
// comes out empty, and the elements after it are still read.
const Case kCases[] = {
    {"stock attributes", "<r a=\"1\" b='2'/>", "r(a=1;b=2)"},
    {"attribute without value", "<r flag b=\"1\"/>", "r(flag=;b=1)"},
    {"attribute without value before '/>'", "<r flag/>", "r(flag=)"},
    {"attribute without value before '>'", "<r flag>t</r>", "r(flag=)\"t\""},
    {"blanks around '='", "<r a = \"1\"\n\tb\n=\n'2'/>", "r(a=1;b=2)"},
    {"unquoted values", "<r a=1 b=two/>", "r(a=1;b=two)"},
    {"unquoted value before '>'", "<r a=x>t</r>", "r(a=x)\"t\""},
    {"empty unquoted value", "<r a=>t</r>", "r(a=)\"t\""},
    {"inner double quotes before another attribute", "<r a=\"say \"hi\" now\" b=\"2\"/>", "r(a=say \"hi\" now;b=2)"},
    {"inner double quotes before the end of the tag", "<r a=\"say \"hi\"\"/>", "r(a=say \"hi\")"},
    {"single inner quote", "<r a=\"x\"y\" b=\"1\"/>", "r(a=x\"y;b=1)"},
    {"inner single quotes", "<r a='it's' b='2'/>", "r(a=it's;b=2)"},
    {"both quote kinds inside", "<r a=\"it's \"x\"\" b=\"1\"/>", "r(a=it's \"x\";b=1)"},
    {"value runs into '>' at a line end", "<p><r a=\"oops>\n<c>1</c>\n</r></p>", "p[r(a=)[c\"1\"]]"},
    {"value runs into '/>' at a CRLF line end", "<p><r a=\"oops/>\r\n<c/></p>", "p[r(a=) c]"},
    {"entities decoded as stock", "<r a=\"a&amp;b\" b=c&lt;d/>", "r(a=a&b;b=c<d)"},
    {"'>' inside a quoted value", "<r a=\"x>y\"/>", "r(a=x>y)"},
    {"comment, declaration and CDATA untouched",
     "<?xml version=\"1.0\"?><!-- <x a=1> --><r><![CDATA[<y b>]]></r>", "r\"<y b>\""},
    {"nested elements and text", "<cfg ver=2><item id=a>1</item><item id=b>2</item></cfg>",
     "cfg(ver=2)[item(id=a)\"1\" item(id=b)\"2\"]"},
    {"text ends in a quoted value", "<r a=\"abc", nullptr},
    {"text ends in an unquoted value", "<r a=abc", nullptr},
    {"text ends after '='", "<r a=", nullptr},
    {"stock errors stay errors", "<r a=\"1\"></x>", nullptr},
    {"junk in the tag stays an error", "<r \"a\"=1/>", nullptr},
};

// Each row gets its own document, so an error from one row cannot show up in the next.
TEST(CMoxRelaxedXMLTest, DocumentTable) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        tinyxml2::XMLDocument doc;
        tinyxml2::XMLError err = CMoxRelaxedXML::Parse(doc, c.text);
        if (!c.tree) {
            // A failure has to show in both places, the returned code and the document's own
            // state, since callers may look at either.
            EXPECT_NE(err, tinyxml2::XML_SUCCESS);
            EXPECT_TRUE(doc.Error());
            continue;
        }
        ASSERT_EQ(err, tinyxml2::XML_SUCCESS) << doc.ErrorStr();
        // FirstChildElement() passes over declarations and comments, so rows that begin with them
        // still dump the root element.
        ASSERT_NE(doc.FirstChildElement(), nullptr);
        EXPECT_EQ(dump(doc.FirstChildElement()), c.tree);
    }
}

// Checks the rewritten text itself, before tinyxml2 sees it. Values come out in double quotes, or
// in single quotes when they hold a double one: a="x"y" turns into a='x"y'. Blanks and line ends
// between attributes stay, and comments, processing instructions and end tags pass through as they
// are.
TEST(CMoxRelaxedXMLTest, NormalisedText) {
    struct N {
        const char* in;
        const char* out;
    } cases[] = {
        {"<r flag>", "<r flag=\"\">"},
        {"<r a=1 b='x'/>", "<r a=\"1\" b=\"x\"/>"},
        {"<r a=\"x\"y\">", "<r a='x\"y'>"},
        {"<r\n a=1\n>", "<r\n a=\"1\"\n>"},
        {"text <!-- <r a> --> <?pi a?> </r >", "text <!-- <r a> --> <?pi a?> </r >"},
    };
    for (const N& c : cases) {
        std::string out;
        // The largest size_t sets no limit of its own, so the terminating NUL ends the text.
        EXPECT_TRUE(CMoxRelaxedXML::Normalise(c.in, static_cast<size_t>(-1), out)) << c.in;
        EXPECT_EQ(out, c.out);
    }
    std::string out;
    EXPECT_FALSE(CMoxRelaxedXML::Normalise("<r a='open", static_cast<size_t>(-1), out));
    // Like tinyxml2, the rewrite ends at a NUL.
    const char withNul[] = "<r a/>\0<x b='open";
    // The size leaves out the literal's own terminator but counts the NUL in the middle. The open
    // quote behind that NUL would make the call fail, as the one above does, if it were read.
    EXPECT_TRUE(CMoxRelaxedXML::Normalise(withNul, sizeof(withNul) - 1, out));
    // out is reused from the failed call, so this also shows that old contents are replaced.
    EXPECT_EQ(out, "<r a=\"\"/>");
}

TEST(CMoxRelaxedXMLTest, ParameterDocumentReading) {
    // How the engine reads its parameter document: first child element,
    // element value, integer text.
    const char* text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<QRXParam version=1.2 debug>\r\n"
        "  <Server addr=\"10.0.0.1\" note=\"the \"main\" one\"/>\r\n"
        "  <Port>7488</Port>\r\n"
        "  <Timeout>5</Timeout>\r\n"
        "</QRXParam>\r\n";
    // The document mixes stock syntax with an unquoted value, a bare attribute and inner quotes,
    // so it can be read only through the relaxed parser.
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(CMoxRelaxedXML::Parse(doc, text), tinyxml2::XML_SUCCESS) << doc.ErrorStr();
    tinyxml2::XMLElement* root = doc.FirstChildElement("QRXParam");
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->Attribute("version"), "1.2");
    // A bare attribute reads as an empty string, while an absent one gives null, so a flag can be
    // tested by its presence.
    EXPECT_STREQ(root->Attribute("debug"), "");
    tinyxml2::XMLElement* server = root->FirstChildElement("Server");
    ASSERT_NE(server, nullptr);
    tinyxml2::XMLElement* port = root->FirstChildElement("Port");
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->IntText(), 7488);
    EXPECT_STREQ(server->Attribute("note"), "the \"main\" one");
    ASSERT_NE(root->FirstChildElement("Timeout"), nullptr);
    EXPECT_EQ(root->FirstChildElement("Timeout")->IntText(), 5);
}

}  // namespace
