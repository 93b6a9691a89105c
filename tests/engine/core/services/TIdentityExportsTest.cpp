// The identity exports of both generations through their C entry points, on
// the process's user information: cookie results, the signed cookies at a
// fixed time (digests made by coreutils' md5sum), the authentication-data
// header, the user data and its defaults, and a log that carries none of the
// secrets handed to any of these calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "engine/core/services/UserInfoTestUtil.h"
#include "support/LogCapture.h"
#include "zorvqrx/zorvqrx_channel.h"
#include "zorvqrx/zorvqrx.hpp"
#include "zorvqrx/zorvqrx_command.h"

namespace {

using namespace usertest;

// The result for null or empty cookies, for a missing channel info and for a user id that contains
// a semicolon.
constexpr uint32_t kInval = 0xE0000001;
// Reports that the cookies make no login. It is not a refusal: the fields that were given are
// stored all the same.
constexpr uint32_t kNotLoggedIn = 0xE0000003;

// One generation's entry points under common names (P: QRX or ZVP).
#define ID_EXPORTS(P)                                         \
    static constexpr auto SetCookie = &P##_SetCookie;         \
    static constexpr auto ClearCookie = &P##_ClearCookie;     \
    static constexpr auto SetAuthW = &P##_SetAuthW;           \
    static constexpr auto SetAuthA = &P##_SetAuthA;           \
    static constexpr auto ResetAuth = &P##_ResetAuth;         \
    static constexpr auto SetVAuth = &P##_SetVAuth;           \
    static constexpr auto SetBrennAuth = &P##_SetBrennAuth;   \
    static constexpr auto MakeAuthData = &P##_MakeAuthData;   \
    static constexpr auto FreeAuthData = &P##_FreeAuthData;   \
    static constexpr auto SetUserInfo = &P##_SetUserInfo;     \
    static constexpr auto SetDefaultZorvID = &P##_SetDefaultZorvID; \
    static constexpr auto GetDefaultZorvID = &P##_GetDefaultZorvID; \
    static constexpr auto SetDefaultNickname = &P##_SetDefaultNickname; \
    static constexpr auto GetDefaultNickname = &P##_GetDefaultNickname;
// Gathers one generation's functions, user class and exported default texts. The globals are
// returned by reference, so a test sees their current content at each call.
struct QrxIds {
    using User = CQRXUserInfo;
    ID_EXPORTS(QRX)
    static CStdStrW& IdGlobal() { return g_defaultZorvID; }
    static CStdStrW& NicknameGlobal() { return g_defaultNickname; }
};
struct ZvpIds {
    using User = CZVPUserInfo;
    ID_EXPORTS(ZVP)
    static CStdStrW& IdGlobal() { return g_zvp_defaultZorvID; }
    // The ZVP defaults are separate objects from the QRX ones, so a setter of one generation has
    // to update its own pair.
    static CStdStrW& NicknameGlobal() { return g_zvp_defaultNickname; }
};
#undef ID_EXPORTS

// "a:b|b:T:digest", the digest md5sum's over the text with the constant.
std::wstring SignedCookie(const std::string& a, const std::string& b, int64_t t)
{
    // For "alice", "room-9" and 1700000123 the text is "alice:room-9|room-9:1700000123". The
    // constant is appended for the digest alone and does not appear in the cookie value.
    const std::string text = a + ":" + b + "|" + b + ":" + std::to_string(t);
    const std::string digest = Md5sum::Of(text + ":" + kKey);
    EXPECT_EQ(32u, digest.size()) << "md5sum failed";
    const std::string all = text + ":" + digest;
    return std::wstring(all.begin(), all.end());
}

// The process's user information of the generation, empty, on the test
// clock and signing constant; emptied again afterwards.
template <class A>
class IdentityExports : public ::testing::Test {
protected:
    static constexpr int64_t kT = 1700000123;
    svctest::ScopedSettings settings;
    typename A::User& u = A::User::Instance();

    void SetUp() override
    {
        // The constant must be in place before a cookie is signed, since the expected digests are
        // made with the same one.
        settings.Set(EEngineSetting::SigningKey, kKeyW);
        g_now = kT;
        u.SetClock(&TestNow);
        A::ClearCookie();
    }
    void TearDown() override
    {
        A::ClearCookie();
        // Clearing the cookies is not relied on to reset the default id and nickname; they are
        // process-wide too, and a later test expects them to start empty.
        A::SetDefaultZorvID(nullptr);
        A::SetDefaultNickname(nullptr);
        u.SetClock(nullptr);
    }
    std::wstring F(EField f) const { return u.FieldForTest(f); }
};
using Ids = ::testing::Types<QrxIds, ZvpIds>;
TYPED_TEST_SUITE(IdentityExports, Ids);

TYPED_TEST(IdentityExports, SetCookieResults)
{
    using A = TypeParam;
    // The third row is the one to remember: without PROF the call returns an error code, yet HM_CU
    // reads "h" afterwards. Each row starts from cleared cookies, so that value cannot come from
    // another row.
    struct Case {
        const char* what;
        const wchar_t* cookies;
        uint32_t rc;
        const wchar_t* hmcu;  // HM_CU afterwards
    } const cases[] = {
        {"null", nullptr, kInval, L""},
        {"empty", L"", kInval, L""},
        {"no PROF: not a login, the rest is kept", L"HM_CU=h;TS=t;HTS=s", kNotLoggedIn, L"h"},
        {"a login", L"HM_CU=h2;TS=t;HTS=s;PROF=p", 0, L"h2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        A::ClearCookie();
        EXPECT_EQ(c.rc, A::SetCookie(c.cookies));
        EXPECT_EQ(c.hmcu, this->F(EField::HM_CU));
    }
    // The last row was a login, so there is something for ResetAuth to remove.
    EXPECT_FALSE(this->u.IsEmpty());
    A::ResetAuth();
    EXPECT_TRUE(this->u.IsEmpty());
    // The result-less forms: the A form reads UTF-8, null is ignored.
    A::SetAuthA("HM_CU=\xC3\xA9;TS=t;HTS=s;PROF=p");
    EXPECT_EQ(L"\u00e9", this->F(EField::HM_CU));
    // A second call adds to what is stored: HIP is set while HM_CU keeps the value from the call
    // before.
    A::SetAuthW(L"HIP=i");
    A::SetAuthW(nullptr);
    A::SetAuthA(nullptr);
    EXPECT_EQ(L"i", this->F(EField::HIP));
    EXPECT_EQ(L"\u00e9", this->F(EField::HM_CU));
}

TYPED_TEST(IdentityExports, SignedCookiesAtAFixedTime)
{
    USERTEST_NEED_MD5SUM();
    using A = TypeParam;
    // Both signed cookies share one format, so the same steps run over a table of setter and
    // field.
    struct Case {
        const char* what;
        void (*set)(const char*, const char*);
        EField field;
    } const cases[] = {{"VAUTH", A::SetVAuth, EField::VAUTH}, {"BRENN_AUTH", A::SetBrennAuth, EField::BRENN_AUTH}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.set("alice", "room-9");
        const std::wstring value = SignedCookie("alice", "room-9", this->kT);
        EXPECT_EQ(value, this->F(c.field));
        // A null argument leaves the cookie as it was.
        g_now = this->kT + 5;
        // The clock has moved on by 5 s, so a cookie signed again by mistake would have a
        // different value. Either argument being null is enough to leave the old one in place.
        c.set(nullptr, "x");
        c.set("x", nullptr);
        EXPECT_EQ(value, this->F(c.field));
        // Empty strings are not treated like null: they are signed, giving ":|:1700000128:" and
        // the digest.
        c.set("", "");
        EXPECT_EQ(SignedCookie("", "", this->kT + 5), this->F(c.field));
        g_now = this->kT;
    }
    // The other cookie is not touched by either.
    A::ClearCookie();
    A::SetVAuth("a", "b");
    EXPECT_EQ(L"", this->F(EField::BRENN_AUTH));
}

TEST(ZvpIdentityExports, VAuthOrgEqualsVAuthWithLongArguments)
{
    USERTEST_NEED_MD5SUM();
    svctest::ScopedSettings settings;
    settings.Set(EEngineSetting::SigningKey, kKeyW);
    auto& u = CZVPUserInfo::Instance();
    u.SetClock(&TestNow);
    g_now = 1700000999;
    // Two arguments of 300 characters each; the different last character of the second makes a cut
    // at the end visible.
    const std::string a(300, 'a'), b = std::string(299, 'b') + "!";
    ZVP_SetVAuth(a.c_str(), b.c_str());
    const std::wstring plain = u.FieldForTest(EField::VAUTH);
    // Cleared in between, so that the equality below cannot be met by the value the first call
    // left behind.
    ZVP_ClearCookie();
    ZVP_SetVAuth_Org(a.c_str(), b.c_str());
    EXPECT_EQ(plain, u.FieldForTest(EField::VAUTH));
    EXPECT_EQ(SignedCookie(a, b, 1700000999), plain);
    ZVP_SetVAuth_Org(nullptr, b.c_str());
    EXPECT_EQ(plain, u.FieldForTest(EField::VAUTH));
    ZVP_ClearCookie();
    u.SetClock(nullptr);
}

TEST(QrxIdentityExports, CastTokenIsStored)
{
    auto& u = CQRXUserInfo::Instance();
    // The bytes are UTF-8: E2 82 AC is the single character U+20AC in the stored wide text.
    QRX_SetCastToken("tok-\xE2\x82\xAC");
    EXPECT_EQ(L"tok-\u20ac", u.FieldForTest(EField::CastToken));
    QRX_SetCastToken(nullptr);
    EXPECT_EQ(L"tok-\u20ac", u.FieldForTest(EField::CastToken));
    // The cast token is cleared together with the cookies, although it is set by a call of its
    // own.
    QRX_ClearCookie();
    EXPECT_EQ(L"", u.FieldForTest(EField::CastToken));
}

TYPED_TEST(IdentityExports, AuthDataHeader)
{
    using A = TypeParam;
    _CHANNEL_INFO info;
    std::memset(&info, 0, sizeof info);
    // Marks a field outside the authentication header, to show at the end that neither call
    // touches it.
    std::strcpy(info.title, "stays");
    unsigned char callers[4] = {1, 2, 3, 4};  // not the engine's to free
    // The blob points at an array on the stack. MakeAuthData must forget the pointer without
    // freeing it, so whoever owns a blob has to release it before this call.
    info.authBlob.size = sizeof callers;
    info.authBlob.data = callers;
    std::strcpy(info.entrypwd, "old");
    EXPECT_EQ(0u, A::MakeAuthData(nullptr, nullptr, nullptr, nullptr, "0123456789abcdefghij", &info));
    EXPECT_EQ(0u, info.authBlob.size);
    EXPECT_EQ(nullptr, info.authBlob.data);
    // The 20 characters are cut to 11 and a terminator, filling the 12 bytes of entrypwd.
    // Comparing the whole array also checks that terminator, which a string comparison would not
    // reach safely if it were absent.
    EXPECT_EQ(std::string("0123456789a") + std::string(1, '\0'), std::string(info.entrypwd, sizeof info.entrypwd));
    // No password: entrypwd stays.
    EXPECT_EQ(0u, A::MakeAuthData(nullptr, nullptr, nullptr, nullptr, nullptr, &info));
    EXPECT_STREQ("0123456789a", info.entrypwd);
    EXPECT_EQ(kInval, A::MakeAuthData(nullptr, nullptr, nullptr, nullptr, "pw", nullptr));

    // The free releases the blob (the sanitizer build sees a leak otherwise)
    // and zeroes the header alone.
    const unsigned char bytes[3] = {7, 8, 9};
    // From here on the blob owns its memory, as opposed to the borrowed array above, so
    // FreeAuthData may release it.
    ASSERT_EQ(0, BINSet(&info.authBlob, bytes, sizeof bytes));
    info.reserved0 = 5;
    info.reserved1[3] = 6;
    A::FreeAuthData(&info);
    EXPECT_EQ(0u, info.authBlob.size);
    EXPECT_EQ(nullptr, info.authBlob.data);
    EXPECT_EQ(0u, info.reserved0);
    EXPECT_EQ(0, info.reserved1[3]);
    EXPECT_STREQ("", info.entrypwd);
    EXPECT_STREQ("stays", info.title);
    A::FreeAuthData(nullptr);
}

TYPED_TEST(IdentityExports, UserInfoStoresTheNicknameEncoded)
{
    using A = TypeParam;
    EXPECT_EQ(0u, A::SetUserInfo(L"id-1", L"77", L"J\u00e9 \u20ac"));
    EXPECT_EQ(L"id-1", this->F(EField::ZV_ID));
    EXPECT_EQ(L"77", this->F(EField::ZV_UID));
    // The nickname is stored as percent-encoded UTF-8 with lower-case digits: U+00E9 becomes
    // %c3%a9, the space %20 and U+20AC %e2%82%ac.
    EXPECT_EQ(L"J%c3%a9%20%e2%82%ac", this->F(EField::ZV_NICK));
    // Null is accepted here and empties the fields, unlike the signed cookies, where null leaves
    // the old value.
    EXPECT_EQ(0u, A::SetUserInfo(nullptr, nullptr, nullptr));
    EXPECT_EQ(L"", this->F(EField::ZV_ID));
    EXPECT_EQ(L"", this->F(EField::ZV_NICK));
    // An id that would split the cookie form is refused.
    EXPECT_EQ(kInval, A::SetUserInfo(L"a;b", L"1", L"n"));
    EXPECT_EQ(L"", this->F(EField::ZV_ID));
}

TYPED_TEST(IdentityExports, DefaultsAreCopiesPerThreadAndNeverNull)
{
    using A = TypeParam;
    struct Case {
        const char* what;
        void (*set)(const wchar_t*);
        const wchar_t* (*get)();
    } const cases[] = {{"id", A::SetDefaultZorvID, A::GetDefaultZorvID},
                       {"nickname", A::SetDefaultNickname, A::GetDefaultNickname}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.set(L"first");
        const wchar_t* mine = c.get();
        std::wstring seenThere;
        // Joined at once, so the order is fixed: the other thread has changed the default and read
        // it before this thread looks at its earlier pointer.
        std::thread([&] {
            c.set(L"second");
            seenThere = c.get();
        }).join();
        EXPECT_EQ(L"second", seenThere);
        EXPECT_STREQ(L"first", mine);  // this thread's copy is its own
        // A new call refreshes this thread's copy. The text got earlier should not be used after
        // this, which is why it is checked first.
        EXPECT_STREQ(L"second", c.get());
        c.set(nullptr);
        const wchar_t* none = c.get();
        // After a null the getter still returns a valid empty text, so callers need no null check.
        ASSERT_NE(nullptr, none);
        EXPECT_STREQ(L"", none);
    }
    // The user information falls back on them while nobody is logged in.
    A::SetDefaultZorvID(L"guest");
    CStdStrW id;
    this->u.GetZorvID(&id, false);
    EXPECT_EQ(L"guest", std::wstring(id.c_str()));
}

// The exported default texts follow every change the setters make, and the
// user information falls back on the same values.
TYPED_TEST(IdentityExports, TheExportedDefaultsFollowTheSetters)
{
    using A = TypeParam;
    struct Case {
        const char* what;
        void (*set)(const wchar_t*);
        CStdStrW& (*global)();
        void (A::User::*fallback)(CStdStrW*, bool) const;
    } const cases[] = {{"id", A::SetDefaultZorvID, &A::IdGlobal, &A::User::GetZorvID},
                       {"nickname", A::SetDefaultNickname, &A::NicknameGlobal, &A::User::GetNickname}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Holds because TearDown resets the defaults after each test of this fixture.
        EXPECT_EQ(L"", std::wstring(c.global().c_str()));
        // The empty text comes last, after two others, so it has to replace a real value to pass.
        for (const wchar_t* value : {L"guest", L"g\u00e4st \u20ac", L""}) {
            c.set(value);
            EXPECT_EQ(std::wstring(value), std::wstring(c.global().c_str()));
            CStdStrW seen;
            (this->u.*c.fallback)(&seen, false);
            EXPECT_EQ(std::wstring(value), std::wstring(seen.c_str()));
        }
        c.set(L"x");
        // A value is set first, so that the null has something to clear.
        c.set(nullptr);
        EXPECT_EQ(L"", std::wstring(c.global().c_str()));
    }
}

// Marker secrets through every export of the identity and command
// interface of both generations: none reaches the log.
TEST(IdentityExportsLog, NoSecretReachesTheLog)
{
    USERTEST_NEED_MD5SUM();
    svctest::ScopedSettings settings;
    settings.Set(EEngineSetting::SigningKey, kKeyW);
    testlog::LogCapture log;
    // Each marker is a text that would not occur in a log line by chance, and the signing constant
    // is on the list as well. A new export that takes a secret should get its own marker here.
    const char* const secrets[] = {"mkHmcu", "mkTs", "mkHts", "mkProf", "mkAuthA", "mkVa", "mkVb",
                                   "mkBa", "mkBb", "mkCast", "mkEntry", "mkCmdAuth", "mkCmdPw", "mkCmdCast", kKey};
    QRX_SetCookie(L"HM_CU=mkHmcu;TS=mkTs;HTS=mkHts;PROF=mkProf");
    ZVP_SetCookie(L"HM_CU=mkHmcu;TS=mkTs;HTS=mkHts;PROF=mkProf");
    // Without PROF this takes the path that returns an error, where a message about the rejected
    // input would be most likely to quote it.
    QRX_SetCookie(L"HM_CU=mkHmcu");
    QRX_SetAuthW(L"NSID=mkTs");
    ZVP_SetAuthW(L"NSID=mkTs");
    QRX_SetAuthA("HIP=mkAuthA");
    ZVP_SetAuthA("HIP=mkAuthA");
    QRX_SetVAuth("mkVa", "mkVb");
    ZVP_SetVAuth("mkVa", "mkVb");
    ZVP_SetVAuth_Org("mkVa", "mkVb");
    QRX_SetBrennAuth("mkBa", "mkBb");
    ZVP_SetBrennAuth("mkBa", "mkBb");
    QRX_SetCastToken("mkCast");
    _CHANNEL_INFO info;
    std::memset(&info, 0, sizeof info);
    QRX_MakeAuthData(nullptr, nullptr, nullptr, nullptr, "mkEntry", &info);
    ZVP_MakeAuthData(nullptr, nullptr, nullptr, nullptr, "mkEntry", &info);
    QRX_FreeAuthData(&info);
    ZVP_FreeAuthData(&info);
    // The values that the signed cookies hold (their digests) are secret too.
    const std::wstring vauth = CQRXUserInfo::Instance().FieldForTest(EField::VAUTH);
    const std::wstring brenn = CZVPUserInfo::Instance().FieldForTest(EField::BRENN_AUTH);

    _QRX_COMMAND q;
    std::memset(&q, 0, sizeof q);
    _ZVP_COMMAND z;
    std::memset(&z, 0, sizeof z);
    char buf[8192];
    // The command texts carry the same kinds of secrets under their own names, and set, update,
    // get and reset each handle them.
    EXPECT_EQ(0u, QRX_SetCommand("auth=mkCmdAuth&password=mkCmdPw&cast_token=mkCmdCast", &q));
    EXPECT_EQ(0u, QRX_UpdateCommand("auth=mkCmdAuth&password=mkCmdPw&cast_token=mkCmdCast", &q));
    QRX_GetCommand(&q, buf, sizeof buf);
    EXPECT_EQ(0u, QRX_ResetCommand(&q));
    EXPECT_EQ(0u, ZVP_SetCommand("auth=mkCmdAuth&entrypwd=mkCmdPw", &z));
    ZVP_GetCommand(&z, buf, sizeof buf);
    EXPECT_EQ(0u, ZVP_ResetCommand(&z));
    QRX_ClearCookie();
    ZVP_ClearCookie();

    const std::string lines = log.Added();
    // Shows that the capture works. With an empty log the checks below would pass without testing
    // anything.
    ASSERT_NE(std::string::npos, lines.find("authData")) << "the log was not captured";
    for (const char* s : secrets) EXPECT_EQ(std::string::npos, lines.find(s)) << s << "\n" << lines;
    for (const std::wstring& v : {vauth, brenn}) {
        // Also guards the next line: for a shorter value, size() - 32 would wrap around and substr
        // would throw.
        ASSERT_GT(v.size(), 32u);
        // The last 32 characters are the digest, the part of a signed cookie that cannot be told
        // from its arguments and the time alone.
        EXPECT_EQ(std::string::npos, lines.find(Narrow(v.substr(v.size() - 32)))) << lines;
    }
}

}  // namespace
