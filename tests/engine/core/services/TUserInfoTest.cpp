// The user information of both generations: the cookie-string parse, Add, the
// login test, every text and byte form, the user id and nickname, and that no
// secret reaches the log at the most detailed level.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "CMoxLog.h"
#include "QRXCommon/LogTestSupport.h"
#include "engine/core/services/UserInfoTestUtil.h"

namespace {

using namespace usertest;

template <class U>
class UserInfoTest : public UserFixture<U> {};
// Every test in this suite runs once for each user class in Users.
TYPED_TEST_SUITE(UserInfoTest, Users);

// ParseAuth answers this whenever one of the four required cookies is empty after the parse. It
// reports the state of the object, not whether the string was well formed, so an empty string
// after a login still gives 0.
constexpr MoxResult kNoLogin = 0xE0000003;
// The smallest string that makes a login. HIP is left out on purpose of the required set, and
// kLoggedIn is the byte form this string leads to.
constexpr const wchar_t* kLoginText = L"HM_CU=h;TS=t;HTS=s;PROF=p";

// One parse and the state it must leave. The byte form shows nine fields, so a row also catches a
// value that landed in the wrong one of them; T_HM_CU and NETWORK are not in it and have their own
// test.
struct ParseCase {
    const char* what;
    const wchar_t* before;  // parsed first; null for a fresh object
    const wchar_t* auth;
    MoxResult rc;
    const wchar_t* form;  // the byte form afterwards
};

// An empty segment stops the parse: in HM_CU=a;;TS=b the TS is never reached. A value with a line
// break drops only its own segment, so parsing goes on: after HM_CU=a\r\nX-Injected: 1 the TS=t is
// still stored. Blanks are trimmed from values but not from names, so " TS" is an unknown name.
const ParseCase kParseCases[] = {
    {"the four required cookies make a login", nullptr, kLoginText, 0, kLoggedIn},
    {"without PROF the other three stay set", nullptr, L"HM_CU=h;TS=t;HTS=s", kNoLogin,
     L"HM_CU=h;TS=t;HTS=s;HIP=;PROF=;ZV_ID=;ZV_UID=;ZV_NICK=;NSID="},
    {"an empty segment ends the parse", nullptr, L"HM_CU=a;;TS=b", kNoLogin,
     L"HM_CU=a;TS=;HTS=;HIP=;PROF=;ZV_ID=;ZV_UID=;ZV_NICK=;NSID="},
    {"a blank before a name sets nothing", nullptr, L"HM_CU=a; TS=b", kNoLogin,
     L"HM_CU=a;TS=;HTS=;HIP=;PROF=;ZV_ID=;ZV_UID=;ZV_NICK=;NSID="},
    {"names are matched with regard to case", nullptr, L"hm_cu=a;Ts=b;PROF=p", kNoLogin,
     L"HM_CU=;TS=;HTS=;HIP=;PROF=p;ZV_ID=;ZV_UID=;ZV_NICK=;NSID="},
    {"blanks around a value go", nullptr, L"HM_CU= a b  ;PROF=\tp\v\f", kNoLogin,
     L"HM_CU=a b;TS=;HTS=;HIP=;PROF=p;ZV_ID=;ZV_UID=;ZV_NICK=;NSID="},
    {"an equals sign inside a value stays", nullptr, L"HM_CU=x=y", kNoLogin,
     L"HM_CU=x=y;TS=;HTS=;HIP=;PROF=;ZV_ID=;ZV_UID=;ZV_NICK=;NSID="},
    {"a name without a value empties its field", kLoginText, L"HM_CU=", kNoLogin,
     L"HM_CU=;TS=t;HTS=s;HIP=;PROF=p;ZV_ID=;ZV_UID=;ZV_NICK=;NSID="},
    {"an empty string keeps a login", kLoginText, L"", 0, kLoggedIn},
    {"an empty string without a login", nullptr, L"", kNoLogin, kNothing},
    {"NSID alone after a login changes only NSID", kLoginText, L"NSID=n", 0,
     L"HM_CU=h;TS=t;HTS=s;HIP=;PROF=p;ZV_ID=;ZV_UID=;ZV_NICK=;NSID=n"},
    {"the later of two values wins", nullptr, L"TS=1;TS=2", kNoLogin,
     L"HM_CU=;TS=2;HTS=;HIP=;PROF=;ZV_ID=;ZV_UID=;ZV_NICK=;NSID="},
    {"a name must be followed by '='", nullptr, L"HM_CU;HM_CUX=1;XHM_CU=2;PROFILE=3;HTS =4", kNoLogin, kNothing},
    {"a trailing separator", nullptr, L"HM_CU=h;TS=t;HTS=s;PROF=p;", 0, kLoggedIn},
    {"every name of the byte form", nullptr, L"HM_CU=1;TS=2;HTS=3;HIP=4;PROF=5;ZV_ID=6;ZV_UID=7;ZV_NICK=8;NSID=9", 0,
     L"HM_CU=1;TS=2;HTS=3;HIP=4;PROF=5;ZV_ID=6;ZV_UID=7;ZV_NICK=8;NSID=9"},
    {"relay and authentication names are not cookie names", nullptr,
     L"QRX_RELAY=r;ZVP_RELAY=r;VAUTH=v;BRENN_AUTH=b;CAST_TOKEN=c;HM_CU=h", kNoLogin,
     L"HM_CU=h;TS=;HTS=;HIP=;PROF=;ZV_ID=;ZV_UID=;ZV_NICK=;NSID="},
    {"a value holding a line break is ignored", nullptr, L"HM_CU=a\r\nX-Injected: 1;TS=t;HIP=i\n;HTS=\rs", kNoLogin,
     L"HM_CU=;TS=t;HTS=;HIP=;PROF=;ZV_ID=;ZV_UID=;ZV_NICK=;NSID="},
    {"a line break keeps the former value", kLoginText, L"PROF=q\r", 0, kLoggedIn},
};

TYPED_TEST(UserInfoTest, ParseAuthCases)
{
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.what);
        // A fresh object per row, so that only the row's own first string can leave values behind.
        TypeParam u;
        if (c.before) (void)u.ParseAuth(c.before);
        EXPECT_EQ(c.rc, u.ParseAuth(c.auth));
        EXPECT_EQ(std::wstring(c.form), ByteForm(u));
        // The result and IsEmpty must agree after each parse: 0 exactly when all four required
        // cookies are set.
        EXPECT_EQ(c.rc == 0, !u.IsEmpty());
    }
}

TYPED_TEST(UserInfoTest, ParseAuthKeepsTheCookiesOfNoForm)
{
    auto& u = this->u;
    // Both values are stored, and " th " loses its blanks, yet neither shows in the byte form.
    // Without the required cookies the result is still "no login".
    EXPECT_EQ(kNoLogin, u.ParseAuth(L"T_HM_CU= th ;NETWORK=net"));
    EXPECT_EQ(L"th", this->F(EField::T_HM_CU));
    EXPECT_EQ(L"net", this->F(EField::NETWORK));
    EXPECT_EQ(std::wstring(kNothing), ByteForm(u));
    // A null string reads as an empty one: nothing changes.
    this->Login();
    EXPECT_EQ(0u, u.ParseAuth(nullptr));
    EXPECT_EQ(std::wstring(kLoggedIn), ByteForm(u));
}

TYPED_TEST(UserInfoTest, AddTakesItsNamesWithoutRegardToCase)
{
    using X = typename TestFixture::X;
    // Pairs each name Add accepts with the field it must fill. ParseAuth matches case and Add does
    // not, so several names are written in another case here.
    struct {
        const wchar_t* name;
        EField field;
    } const names[] = {
        {L"HM_CU", EField::HM_CU},     {L"t_hm_cu", EField::T_HM_CU},         {L"Ts", EField::TS},
        {L"hts", EField::HTS},         {L"HIP", EField::HIP},                 {L"prof", EField::PROF},
        {L"nsid", EField::NSID},       {X::kRelay, EField::Relay},            {X::kRelayVW, EField::RelayViewer},
        {X::kRelayBR, EField::RelayBroadcaster}, {L"vauth", EField::VAUTH}, {L"Brenn_Auth", EField::BRENN_AUTH},
    };
    // The counter gives each name a value of its own, " v1 ", " v2 " and so on, so a value stored
    // for an earlier name can't pass for the current one. Unlike ParseAuth, Add keeps the blanks.
    int i = 0;
    for (const auto& n : names) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(n.name)));
        const std::wstring value = L" v" + std::to_wstring(++i) + L" ";  // stored as given, blanks too
        this->u.Add(n.name, value);
        EXPECT_EQ(value, this->F(n.field));
    }
    // Names Add does not know change nothing: those of ParseAuth only, the
    // other generation's relay token, and unknown ones.
    TypeParam fresh;
    for (const wchar_t* other : {L"NETWORK", L"ZV_ID", L"ZV_UID", L"ZV_NICK", X::kOtherRelay, L"HM_CU=", L"", L"X"})
        fresh.Add(other, L"x");
    // Walks the fields by number, so a field added to EField is covered too, as long as the values
    // run from 0 to kFieldCount - 1.
    for (size_t f = 0; f < userinfo::kFieldCount; ++f)
        EXPECT_EQ(L"", fresh.FieldForTest(static_cast<EField>(f))) << f;
}

TYPED_TEST(UserInfoTest, AddRefusesValuesThatWouldSplitAForm)
{
    auto& u = this->u;
    u.Add(L"HM_CU", L"good");
    // A semicolon would start a new pair in the text forms, and a line break would end the Cookie
    // header early. Such a value is refused whole, not cut at the bad character, so the former
    // value "good" stays.
    for (const wchar_t* bad : {L"a;TS=x", L"a\rb", L"a\nb", L";", L"\r\n"}) {
        u.Add(L"HM_CU", bad);
        EXPECT_EQ(L"good", this->F(EField::HM_CU));
    }
    // Here no former value exists, so a refusal leaves the field empty.
    u.Add(L"VAUTH", L"v\nSet-Cookie: x");
    EXPECT_EQ(L"", this->F(EField::VAUTH));
    u.Add(L"HM_CU", L"");  // an empty value is a value
    EXPECT_EQ(L"", this->F(EField::HM_CU));
}

TYPED_TEST(UserInfoTest, LoginNeedsTheFourRequiredCookies)
{
    auto& u = this->u;
    EXPECT_TRUE(u.IsEmpty());
    // These three fields hold values but don't count towards a login.
    u.Add(L"HIP", L"i");
    u.Add(L"NSID", L"n");
    u.Add(L"T_HM_CU", L"t");
    EXPECT_TRUE(u.IsEmpty());
    const wchar_t* required[] = {L"HM_CU", L"TS", L"HTS", L"PROF"};
    for (const wchar_t* r : required) {
        // Checked before each cookie goes in: the object still counts as empty with HM_CU, TS and
        // HTS set, and only PROF, the fourth, completes the login.
        EXPECT_TRUE(u.IsEmpty()) << "before " << testing::PrintToString(std::wstring(r));
        u.Add(r, L"x");
    }
    EXPECT_FALSE(u.IsEmpty());
    // Leaves out one cookie at a time, which shows that each of the four is needed, not just the
    // last one added. Comparing the pointers is enough, as both loops walk the same array.
    for (const wchar_t* r : required) {
        TypeParam v;
        for (const wchar_t* s : required)
            if (s != r) v.Add(s, L"x");
        EXPECT_TRUE(v.IsEmpty()) << "without " << testing::PrintToString(std::wstring(r));
    }
    u.Clear();
    EXPECT_TRUE(u.IsEmpty());
}

TYPED_TEST(UserInfoTest, ClearEmptiesEveryField)
{
    using X = typename TestFixture::X;
    auto& u = this->u;
    (void)u.ParseAuth(L"HM_CU=1;T_HM_CU=2;TS=3;HTS=4;HIP=5;PROF=6;ZV_ID=7;ZV_UID=8;ZV_NICK=9;NETWORK=10;NSID=11");
    // ParseAuth does not know these names, so they have to come through Add. Together with the
    // string above they give every field named in these tests a value before Clear.
    for (const wchar_t* n : {X::kRelay, X::kRelayVW, X::kRelayBR, L"VAUTH", L"BRENN_AUTH", L"CAST_TOKEN"})
        u.Add(n, L"x");
    u.SetDefaultZorvID(L"d");
    u.Clear();
    // Going over all field numbers catches a field that Clear forgets.
    for (size_t f = 0; f < userinfo::kFieldCount; ++f)
        EXPECT_EQ(L"", u.FieldForTest(static_cast<EField>(f))) << f;
    EXPECT_EQ(L"d", u.DefaultZorvID());  // the defaults belong to the interface
}

// Every field with a value of its own.
template <class U>
void FillAll(U& u)
{
    using X = Gen<U>;
    // The number in each value tells the fields apart, so two swapped fields show up in the
    // comparison. A failed assertion returns from this helper only; the calling test goes on with
    // the later fields unset.
    ASSERT_EQ(0u, u.ParseAuth(L"HM_CU=h1;T_HM_CU=t0;TS=t2;HTS=h3;HIP=i4;PROF=p5;ZV_ID=d6;ZV_UID=u7;ZV_NICK=n8;"
                              L"NETWORK=w9;NSID=s10"));
    u.Add(X::kRelay, L"r11");
    u.Add(X::kRelayVW, L"rv12");
    u.Add(X::kRelayBR, L"rb13");
    u.Add(L"VAUTH", L"v14");
    u.Add(L"BRENN_AUTH", L"b15");
    u.Add(L"CAST_TOKEN", L"c16");
}

// The bytes of a wide text as the byte forms write it: each character as a
// 4-byte host-order integer.
std::string HostOrder(const std::wstring& w)
{
    std::string out;
    for (wchar_t c : w) {
        // Copying the integer's own bytes gives the host's order: 'H' is 48 00 00 00 on a
        // little-endian machine.
        const uint32_t v = static_cast<uint32_t>(c);
        char b[4];
        std::memcpy(b, &v, 4);
        out.append(b, 4);
    }
    return out;
}

TYPED_TEST(UserInfoTest, TextForms)
{
    using X = typename TestFixture::X;
    auto& u = this->u;
    FillAll(u);
    // The old text shows that each call replaces the string instead of appending to it; the same
    // string is reused for all three forms.
    CStdStrW s = L"old";
    ASSERT_EQ(0u, u.SerializeForHeader(&s));
    // The three text forms hold the same six cookies and differ in the separator: "; " for the
    // header, which also gets the name in front and a line break at the end, "&" for the post form
    // and ";" for the data form. The ZV_ fields appear only in the byte form and the full one.
    EXPECT_EQ(L"Cookie: HM_CU=h1; TS=t2; HTS=h3; HIP=i4; PROF=p5; NSID=s10\r\n", s);
    ASSERT_EQ(0u, u.SerializeForPost(&s));
    EXPECT_EQ(L"HM_CU=h1&TS=t2&HTS=h3&HIP=i4&PROF=p5&NSID=s10", s);
    ASSERT_EQ(0u, u.SerializeForData(&s));
    EXPECT_EQ(L"HM_CU=h1;TS=t2;HTS=h3;HIP=i4;PROF=p5;NSID=s10", s);
    const std::wstring nine = L"HM_CU=h1;TS=t2;HTS=h3;HIP=i4;PROF=p5;ZV_ID=d6;ZV_UID=u7;ZV_NICK=n8;NSID=s10";
    EXPECT_EQ(nine, ByteForm(u));
    // The full form is the byte form plus a tail that depends on the mode. The relay token in it
    // is the sent one, r11, even in modes 1 and 2; rv12 and rb13 do not appear.
    for (int mode : {0, 1, 2})
        EXPECT_EQ(nine + X::Tail(L"r11", L"v14", L"b15", L"c16", mode), X::Full(u, mode)) << mode;

    // SerializeForHeader has overloads for a string and for a buffer, so a bare nullptr would be
    // ambiguous. The other two calls need no cast.
    EXPECT_EQ(mox::kErrInvalidArgument, u.SerializeForHeader(static_cast<CStdStrW*>(nullptr)));
    EXPECT_EQ(mox::kErrInvalidArgument, u.SerializeForPost(nullptr));
    EXPECT_EQ(mox::kErrInvalidArgument, u.SerializeForData(nullptr));
}

TYPED_TEST(UserInfoTest, ByteFormsAreFourByteHostOrderCharacters)
{
    // With a null buffer these calls return the number of bytes needed, and with a real one they
    // return 0. The nine names have 39 characters, with 9 equals signs and 8 semicolons that makes
    // 56, at 4 bytes each 224.
    auto& u = this->u;
    // An empty object: nine empty pairs, 56 characters.
    EXPECT_EQ(224, u.Serialize(static_cast<_BIN*>(nullptr)));
    const std::wstring header = L"Cookie: HM_CU=; TS=; HTS=; HIP=; PROF=; NSID=\r\n";
    // 47 characters give 188 bytes. No terminating zero is counted.
    EXPECT_EQ(static_cast<int>(4 * header.size()), u.SerializeForHeader(static_cast<_BIN*>(nullptr)));

    FillAll(u);
    // Replaces i4 from FillAll. Here the characters stay whole, unlike in the authentication blob,
    // where they become UTF-8 and the last one a '?'.
    u.Add(L"HIP", L"\u00e9\u20ac\U0001F600");  // characters above 0xFF keep all four bytes
    const std::wstring nine =
        L"HM_CU=h1;TS=t2;HTS=h3;HIP=\u00e9\u20ac\U0001F600;PROF=p5;ZV_ID=d6;ZV_UID=u7;ZV_NICK=n8;NSID=s10";
    _BIN b{};
    ASSERT_EQ(0, u.Serialize(&b));
    EXPECT_EQ(HostOrder(nine), BytesOf(b));
    // The filled buffer is left to the caller, so it is reset before the next call fills it again.
    BINReset(&b);
    // The size counts characters, not UTF-8 bytes: each of the three non-ASCII ones adds 4.
    EXPECT_EQ(static_cast<int>(4 * nine.size()), u.Serialize(static_cast<_BIN*>(nullptr)));

    const std::wstring cookie = L"Cookie: HM_CU=h1; TS=t2; HTS=h3; HIP=\u00e9\u20ac\U0001F600; PROF=p5; NSID=s10\r\n";
    ASSERT_EQ(0, u.SerializeForHeader(&b));
    EXPECT_EQ(HostOrder(cookie), BytesOf(b));
    BINReset(&b);
}

TYPED_TEST(UserInfoTest, LargeCookiesAreSerialisedWhole)
{
    using X = typename TestFixture::X;
    auto& u = this->u;
    // A 4 KiB cookie set: six login cookies of 700 characters each.
    std::wstring expected = L"Cookie: ";
    const wchar_t* names[] = {L"HM_CU", L"TS", L"HTS", L"HIP", L"PROF", L"NSID"};
    // Each cookie is filled with its own letter, 'a' to 'f', so a value that is cut or swapped
    // changes the text. The header comes to 6 times 700 plus 47 characters, 4247 in all, and 16988
    // bytes in the byte form.
    for (int i = 0; i < 6; ++i) {
        const std::wstring value = std::wstring(700, static_cast<wchar_t>(L'a' + i));
        u.Add(names[i], value);
        expected += std::wstring(i ? L"; " : L"") + names[i] + L"=" + value;
    }
    expected += L"\r\n";
    CStdStrW s;
    ASSERT_EQ(0u, u.SerializeForHeader(&s));
    EXPECT_EQ(expected, s);
    EXPECT_EQ(static_cast<int>(4 * expected.size()), u.SerializeForHeader(static_cast<_BIN*>(nullptr)));

    // A 2047-byte auth cookie reaches the blob whole.
    const std::wstring auth(2047, L'A');
    u.Add(L"VAUTH", auth);
    const std::string blob = Blob(u, 1);
    // Searching with the neighbouring names on both sides fixes the length: one character missing
    // or added and the text is not found.
    EXPECT_NE(std::string::npos, blob.find(";VAUTH=" + std::string(2047, 'A') + ";BRENN_AUTH="));
    // With no relay token set there is nothing to sign, so building the blob changes no field and
    // it must equal the full form.
    EXPECT_EQ(Narrow(X::Full(u, 1)), blob);
}

TYPED_TEST(UserInfoTest, UserIdAndNicknameFallBackOnTheDefaults)
{
    auto& u = this->u;
    // The old text shows that a missing default empties the output rather than leaving it as it
    // was.
    CStdStrW out = L"old";
    u.GetZorvID(&out, false);
    EXPECT_EQ(L"", out);  // no default set
    // A null output is accepted for both calls; the test only needs them to return.
    u.GetZorvID(nullptr, true);
    u.GetNickname(nullptr, false);

    u.SetDefaultZorvID(L"Zo\u00eb \u03a9");
    u.SetDefaultNickname(L"n+1");
    u.GetZorvID(&out, false);
    EXPECT_EQ(L"Zo\u00eb \u03a9", out);
    // The second argument asks for the percent-encoded text. The default is kept plain and encoded
    // on the way out: UTF-8 bytes in lower-case hex, and a space as %20.
    u.GetZorvID(&out, true);
    EXPECT_EQ(L"Zo%c3%ab%20%ce%a9", out);
    u.GetNickname(&out, true);
    // The plus sign has to be encoded, because decoding turns a bare '+' into a space.
    EXPECT_EQ(L"n%2b1", out);
    u.GetNickname(&out, false);
    EXPECT_EQ(L"n+1", out);

    // A logged-in user answers its own id and nickname, stored encoded.
    ASSERT_EQ(0u, u.ParseAuth(L"HM_CU=h;TS=t;HTS=s;PROF=p;ZV_ID=%ec%95%88+x;ZV_NICK=Zo%c3%ab"));
    // For a logged-in user the direction is reversed: the encoded text is returned exactly as
    // stored, its '+' included, and the plain one is decoded, %ec%95%88 to U+C548 and '+' to a
    // space.
    u.GetZorvID(&out, true);
    EXPECT_EQ(L"%ec%95%88+x", out);
    u.GetZorvID(&out, false);
    EXPECT_EQ(L"\uc548 x", out);
    u.GetNickname(&out, true);
    EXPECT_EQ(L"Zo%c3%ab", out);
    u.GetNickname(&out, false);
    EXPECT_EQ(L"Zo\u00eb", out);

    // Not logged in any more: the defaults again; null empties them.
    u.Add(L"PROF", L"");
    // Emptying PROF ended the login, so the stored ZV_ID is no longer used although it is still
    // set. Clearing the id default does not touch the nickname default.
    u.SetDefaultZorvID(nullptr);
    u.GetZorvID(&out, true);
    EXPECT_EQ(L"", out);
    u.GetNickname(&out, false);
    EXPECT_EQ(L"n+1", out);
}

TYPED_TEST(UserInfoTest, UserDataOfTheInterface)
{
    auto& u = this->u;
    this->Login();
    // The id and the number are stored as given, while the nickname is percent-encoded first, in
    // the form GetNickname expects to decode.
    ASSERT_EQ(0u, u.SetUser(L"\uc548", L"42", L"Zo\u00eb \u03a9"));
    EXPECT_EQ(L"\uc548", this->F(EField::ZV_ID));
    EXPECT_EQ(L"42", this->F(EField::ZV_UID));
    EXPECT_EQ(L"Zo%c3%ab%20%ce%a9", this->F(EField::ZV_NICK));
    CStdStrW out;
    u.GetNickname(&out, false);
    EXPECT_EQ(L"Zo\u00eb \u03a9", out);
    u.GetZorvID(&out, false);  // an id stored as given reads back as given
    EXPECT_EQ(L"\uc548", out);

    EXPECT_EQ(mox::kErrInvalidArgument, u.SetUser(L"a;TS=x", L"1", L"n"));
    // The id "a" is valid here and only the number is bad, yet the checks below find the former
    // id. The arguments are all checked before any is stored, so a refused call changes nothing.
    EXPECT_EQ(mox::kErrInvalidArgument, u.SetUser(L"a", L"1\r\n", L"n"));
    EXPECT_EQ(L"\uc548", this->F(EField::ZV_ID));
    EXPECT_EQ(L"42", this->F(EField::ZV_UID));

    // Null arguments are not an error: they empty the fields.
    ASSERT_EQ(0u, u.SetUser(nullptr, nullptr, nullptr));
    EXPECT_EQ(L"", this->F(EField::ZV_ID));
    EXPECT_EQ(L"", this->F(EField::ZV_NICK));
}

// Every operation at the most detailed level, with marker values: none of
// them, nor the signing constant, a re-signed token or a blob, reaches the log.
TYPED_TEST(UserInfoTest, NoSecretReachesTheLog)
{
    using X = typename TestFixture::X;
    using U = TypeParam;
    // The body redirects the global g_pLog to a file and raises its level, which would otherwise
    // carry over into other tests.
    logtest::RunIsolated([] {
        logtest::TempDir dir;
        const std::string path = dir.file("log.txt");
        g_pLog->openFile(logtest::Widen(path).c_str());
        g_pLog->setLevel(MOX_LOG_DBGX);
        svctest::ScopedSettings settings;
        const wchar_t* key = L"5eed5eed5eed5eed5eed5eed5eed5eed";
        settings.Set(EEngineSetting::SigningKey, key);

        // Collects everything that must not be found in the log. The signing key comes first;
        // markers, blobs and re-signed tokens follow as they arise.
        std::vector<std::string> secrets = {Narrow(key)};
        std::vector<std::string> labels;
        U u;
        u.SetClock(&TestNow);
        (void)u.ParseAuth(L"HM_CU=MkHmcu;T_HM_CU=MkThmcu;TS=MkTs;HTS=MkHts;HIP=MkHip;PROF=MkProf;ZV_ID=MkZvid;"
                          L"ZV_UID=MkZvuid;ZV_NICK=MkNick;NETWORK=MkNet;NSID=MkNsid");
        (void)u.ParseAuth(L"HM_CU=MkBreak\r\n;TS=MkBreak2\n");
        // The relay markers share the prefix MkRelay. That lets one search cover all three tokens,
        // and the last loop picks out the re-signed ones by it.
        u.Add(X::kRelay, L"MkRelay:1:2");
        u.Add(X::kRelayVW, L"MkRelayVw:1:2");
        u.Add(X::kRelayBR, L"MkRelayBr:1:2");
        u.Add(L"VAUTH", L"MkVauth");
        u.Add(L"BRENN_AUTH", L"MkBrenn");
        u.Add(L"CAST_TOKEN", L"MkCast");
        u.Add(L"HM_CU", L"MkRefused;x");
        u.Add(L"VAUTH", L"MkRefusedToo\n");
        (void)u.SetUser(L"MkBadId;", L"1", L"x");
        (void)u.SetUser(L"MkUserId", L"MkUserNo", L"MkUserNick");
        u.SetDefaultZorvID(L"MkDefId");
        u.SetDefaultNickname(L"MkDefNick");
        // Some markers stand for several values: MkBreak also matches MkBreak2, and MkRefused
        // matches MkRefusedToo. Refused values are listed too, since a message about a refusal
        // could easily quote them.
        secrets.insert(secrets.end(), {"MkHmcu", "MkThmcu", "MkTs", "MkHts", "MkHip", "MkProf", "MkZvid", "MkZvuid",
                                       "MkNick", "MkNet", "MkNsid", "MkBreak", "MkRelay", "MkVauth", "MkBrenn",
                                       "MkCast", "MkRefused", "MkBadId", "MkUserId", "MkUserNo", "MkUserNick",
                                       "MkDefId", "MkDefNick"});

        CStdStrW s;
        _BIN b{};
        // Mode 5 takes the path of mode 0 and signs the sent token, which mode 2 has just set to
        // the broadcaster's.
        for (int mode : {0, 1, 2, 5}) {
            secrets.push_back(Blob(u, mode));
            // Must follow the Blob call, which is what signs the token and stores it.
            secrets.push_back(Narrow(u.FieldForTest(EField::Relay)));  // the re-signed token
            // A later time gives each round a token and a digest of its own to search for.
            g_now += 1;
        }
        (void)X::ReSign(u, 1);
        secrets.push_back(Narrow(u.FieldForTest(EField::Relay)));
        (void)u.UpdateAuthData(1, nullptr);
        (void)X::Full(u, 2);
        (void)u.Serialize(&b);
        BINReset(&b);
        (void)u.SerializeForHeader(&b);
        BINReset(&b);
        (void)u.SerializeForHeader(&s);
        (void)u.SerializeForPost(&s);
        (void)u.SerializeForData(&s);
        for (bool enc : {false, true}) {
            u.GetZorvID(&s, enc);
            u.GetNickname(&s, enc);
        }
        // Clearing ends the login, so the getters now take the path of the defaults, and the last
        // UpdateAuthData call finds no login information.
        u.Clear();
        for (bool enc : {false, true}) {
            u.GetZorvID(&s, enc);
            u.GetNickname(&s, enc);
        }
        (void)u.UpdateAuthData(1, &b);  // no login information
        // Buffered lines must be in the file before it is read; otherwise a leak could go unseen.
        g_pLog->flush();

        const std::string log = logtest::ReadFile(path);
        // The labels show that the operations did log.
        for (const char* label : {"authentication string arrived", "line break in value(HM_CU)",
                                  "refused value(HM_CU)", "refused value(VAUTH)", "refused value(ZV_ID)", "mode=1",
                                  "error:invalid argument(null)", "no login information"})
            EXPECT_NE(std::string::npos, log.find(label)) << label;
        for (const std::string& secret : secrets) {
            // An empty text is found in any string at position 0, so the next check would fail
            // without a real leak. This assertion names the actual cause, a blob or token that was
            // not built.
            ASSERT_FALSE(secret.empty());
            EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
        }
        // The digests of the re-signed tokens, on their own.
        for (const std::string& secret : secrets) {
            // A re-signed token ends in its digest, after the last colon. The plain marker MkRelay
            // has no colon and the blobs start with HM_CU, so both are passed over.
            const size_t colon = secret.rfind(':');
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test.
            if (secret.rfind("MkRelay", 0) == 0 && colon != std::string::npos) {
                EXPECT_EQ(std::string::npos, log.find(secret.substr(colon + 1))) << secret;
            }
        }
    });
}

}  // namespace
