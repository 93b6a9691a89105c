// Relay tokens and the authentication blob of both generations, on an
// injected clock; every digest is checked against coreutils' md5sum over the
// signing text. Also: the start messages carry the blob that the user
// information builds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ChannelMsgGolden.h"
#include "engine/core/services/UserInfoTestUtil.h"

namespace {

using namespace usertest;

// Expected tokens in this suite come from Signed, which is given the first part and a time, so
// each test compares whole tokens and not only their shape.
template <class U>
class UserAuthTest : public UserFixture<U> {
protected:
    void SetUp() override { USERTEST_NEED_MD5SUM(); }
};
// Each TYPED_TEST below runs once per type in Users. TypeParam is the user class, and X supplies
// the names and calls that differ between generations, so a test body must not spell out a relay
// cookie name itself.
TYPED_TEST_SUITE(UserAuthTest, Users);

// ReSign returns this when the token of the mode can't be signed. The tests pair it with a check
// that the stored fields are unchanged.
constexpr MoxResult kUnsigned = 0xFFFFFFFF;

// One row of the re-signing table. An empty first part doubles as the mark for "not signed", which
// works because a token with an empty first part is itself refused.
struct ReSignCase {
    const char* what;
    std::wstring token;
    MoxResult rc;
    std::wstring first;  // of the re-signed token; empty: the token stays
};

// A token is complete when its first three parts are all non-empty. Only the first survives:
// abc:1:2:fourth becomes abc, the current time and a new digest, and the old time and digest play
// no part.
TYPED_TEST(UserAuthTest, ReSigningKeepsTheFirstPartOfACompleteToken)
{
    using X = typename TestFixture::X;
    const std::wstring longFirst(300, L'x');  // no 128-byte bound
    const ReSignCase cases[] = {
        {"three parts", L"abc:1600000000:0123abcd", 0, L"abc"},
        {"a fourth part is dropped", L"abc:1:2:fourth", 0, L"abc"},
        {"so are the fifth and more", L"a:b:c:d:e", 0, L"a"},
        {"a long first part", longFirst + L":1:2", 0, longFirst},
        {"an empty second part", L"abc::2", kUnsigned, L""},
        {"an empty third part", L"abc:1:", kUnsigned, L""},
        {"an empty first part", L":1:2", kUnsigned, L""},
        {"one part", L"abc", kUnsigned, L""},
        {"two parts", L"abc:1", kUnsigned, L""},
        {"an empty token", L"", kUnsigned, L""},
    };
    // A new object for each row keeps a token signed in an earlier row from satisfying a later
    // one.
    for (const ReSignCase& c : cases) {
        SCOPED_TRACE(c.what);
        TypeParam u;
        // This object is not the fixture's u, so it needs the injected clock set by hand. Without
        // it the signed time would not be kT1 and the comparison below would fail.
        u.SetClock(&TestNow);
        u.Add(X::kRelay, c.token);
        EXPECT_EQ(c.rc, X::ReSign(u, 0));
        // For the row abc::2 the first part is empty, so the expected value is the input token
        // itself. For a:b:c:d:e it is the token signed for "a" at kT1.
        EXPECT_EQ(c.first.empty() ? c.token : Signed(c.first, this->kT1), u.FieldForTest(EField::Relay));
    }
}

TYPED_TEST(UserAuthTest, ReSigningAgainTakesTheNewTime)
{
    using X = typename TestFixture::X;
    // The fixture is a template, so its members are found only through this; a bare u would not
    // compile here.
    auto& u = this->u;
    u.Add(X::kRelay, L"tok:1:2");
    ASSERT_EQ(0u, X::ReSign(u, 0));
    const std::wstring once = u.FieldForTest(EField::Relay);
    EXPECT_EQ(Signed(L"tok", this->kT1), once);
    // Moving the clock is what makes the second signature differ, as the first part and the key
    // stay the same.
    g_now = this->kT1 + 61;
    ASSERT_EQ(0u, X::ReSign(u, 0));
    const std::wstring twice = u.FieldForTest(EField::Relay);
    EXPECT_EQ(Signed(L"tok", this->kT1 + 61), twice);
    // The offsets follow from the token's layout: "tok:" takes 4 characters, the ten-digit time
    // takes positions 4 to 13, the colon is at 14 and the digest starts at 15. Another first part
    // would shift them all.
    EXPECT_NE(once.substr(4, 10), twice.substr(4, 10));
    EXPECT_NE(once.substr(15), twice.substr(15));
    // The same as re-signing the first token at the second time.
    TypeParam fresh;
    fresh.SetClock(&TestNow);
    fresh.Add(X::kRelay, L"tok:1:2");
    ASSERT_EQ(0u, X::ReSign(fresh, 0));
    EXPECT_EQ(twice, fresh.FieldForTest(EField::Relay));
}

// Modes 1 and 2 sign the viewer's or broadcaster's token and also copy the result over the sent
// one. Mode 0 signs the sent token in place and leaves the other two alone.
TYPED_TEST(UserAuthTest, EachModeReSignsItsOwnToken)
{
    using X = typename TestFixture::X;
    // The three strings are the fields expected after the call. In mode 1 the sent token R:1:2 is
    // replaced by the signed V, while B:1:2 stays unsigned.
    struct {
        int mode;
        std::wstring relay, viewer, broadcaster;
    } const cases[] = {
        {0, Signed(L"R", this->kT1), L"V:1:2", L"B:1:2"},
        {1, Signed(L"V", this->kT1), Signed(L"V", this->kT1), L"B:1:2"},
        {2, Signed(L"B", this->kT1), L"V:1:2", Signed(L"B", this->kT1)},
        {7, Signed(L"R", this->kT1), L"V:1:2", L"B:1:2"},  // any other mode is mode 0
        {-1, Signed(L"R", this->kT1), L"V:1:2", L"B:1:2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        TypeParam u;
        u.SetClock(&TestNow);
        u.Add(X::kRelay, L"R:1:2");
        u.Add(X::kRelayVW, L"V:1:2");
        u.Add(X::kRelayBR, L"B:1:2");
        EXPECT_EQ(0u, X::ReSign(u, c.mode));
        EXPECT_EQ(c.relay, u.FieldForTest(EField::Relay));
        EXPECT_EQ(c.viewer, u.FieldForTest(EField::RelayViewer));
        EXPECT_EQ(c.broadcaster, u.FieldForTest(EField::RelayBroadcaster));
    }
    // An incomplete token of the mode leaves the sent one as it was.
    TypeParam u;
    u.SetClock(&TestNow);
    u.Add(X::kRelay, L"R:1:2");
    u.Add(X::kRelayVW, L"V:1");
    // V:1 has two parts, so nothing is signed. The mode does not fall back on the sent token
    // either, although R:1:2 could be signed.
    EXPECT_EQ(kUnsigned, X::ReSign(u, 1));
    EXPECT_EQ(L"R:1:2", u.FieldForTest(EField::Relay));
    EXPECT_EQ(L"V:1", u.FieldForTest(EField::RelayViewer));
    EXPECT_EQ(kUnsigned, X::ReSign(u, 2));  // empty
    EXPECT_EQ(L"R:1:2", u.FieldForTest(EField::Relay));
}

TYPED_TEST(UserAuthTest, TheDigestTakesTheSettingsKeyAndTheFirstPartAsUtf8)
{
    using X = typename TestFixture::X;
    auto& u = this->u;
    const char* other = "fedcba9876543210fedcba9876543210";
    // The user object already exists when the key changes, so this passes only if the key is
    // looked up after construction. The narrow copy above must hold the same characters, because
    // the expected digest is computed from bytes.
    this->settings.Set(EEngineSetting::SigningKey, L"fedcba9876543210fedcba9876543210");
    u.Add(X::kRelay, L"tok:1:2");
    ASSERT_EQ(0u, X::ReSign(u, 0));
    EXPECT_EQ(Signed(L"tok", "tok", this->kT1, other), u.FieldForTest(EField::Relay));

    // The first part is signed as the blob carries it: UTF-8, '?' from U+FFFF on.
    this->settings.Set(EEngineSetting::SigningKey, kKeyW);
    // One character of each kind: two bytes, three bytes, and one above U+FFFF that becomes a
    // single '?', six bytes in all. The token keeps the wide text unchanged; only the digest input
    // is converted.
    const std::wstring first = L"\u00e9\u20ac\U0001F600";
    u.Add(X::kRelay, first + L":1:2");
    ASSERT_EQ(0u, X::ReSign(u, 0));
    EXPECT_EQ(Signed(first, "\xC3\xA9\xE2\x82\xAC?", this->kT1), u.FieldForTest(EField::Relay));
}

TYPED_TEST(UserAuthTest, AClockBefore1970DoesNotSign)
{
    using X = typename TestFixture::X;
    auto& u = this->u;
    u.Add(X::kRelay, L"tok:1:2");
    // A negative time is refused and the token stays, while 0, tried next, is the lowest time that
    // signs.
    g_now = -5;
    EXPECT_EQ(kUnsigned, X::ReSign(u, 0));
    EXPECT_EQ(L"tok:1:2", u.FieldForTest(EField::Relay));
    g_now = 0;
    EXPECT_EQ(0u, X::ReSign(u, 0));
    EXPECT_EQ(Signed(L"tok", 0), u.FieldForTest(EField::Relay));
}

TYPED_TEST(UserAuthTest, NullBufferChangesNothing)
{
    using X = typename TestFixture::X;
    auto& u = this->u;
    // The login rules out the other early return, the one for missing login information, which
    // gives 0.
    this->Login();
    u.Add(X::kRelayVW, L"V:1:2");
    EXPECT_EQ(mox::kErrInvalidArgument, u.UpdateAuthData(1, nullptr));
    // Had the token been signed before the argument check, both fields would now hold the signed
    // V.
    EXPECT_EQ(L"V:1:2", u.FieldForTest(EField::RelayViewer));
    EXPECT_EQ(L"", u.FieldForTest(EField::Relay));
}

TYPED_TEST(UserAuthTest, WithoutLoginInformationTheBufferIsUntouched)
{
    using X = typename TestFixture::X;
    auto& u = this->u;
    // A size of 3 and a known pointer make any write to the buffer visible, including a reset to
    // empty.
    uint8_t sentinel[3] = {1, 2, 3};
    _BIN b{3, sentinel};
    // The packed record's fields are read by value.
    const auto untouched = [&b, &sentinel] { return b.size == 3u && b.data == sentinel; };
    EXPECT_EQ(0u, u.UpdateAuthData(1, &b));
    EXPECT_TRUE(untouched());

    // The test looks at the sent token, whatever the mode: a viewer's token
    // alone is no login information, and it is not re-signed.
    u.Add(X::kRelayVW, L"V:1:2");
    u.Add(X::kRelayBR, L"B:1:2");
    // With the cookies parsed next, HM_CU, TS and HTS are set but PROF is not, so the login is
    // still incomplete. HIP does not count towards it.
    u.Add(L"HIP", L"i");
    (void)u.ParseAuth(L"HM_CU=h;TS=t;HTS=s");
    for (int mode : {0, 1, 2}) {
        EXPECT_EQ(0u, u.UpdateAuthData(mode, &b));
        EXPECT_TRUE(untouched()) << mode;
    }
    EXPECT_EQ(L"V:1:2", u.FieldForTest(EField::RelayViewer));
    EXPECT_EQ(L"", u.FieldForTest(EField::Relay));
}

TYPED_TEST(UserAuthTest, AnAuthenticationCookieWithoutLoginGetsABlob)
{
    using X = typename TestFixture::X;
    // Each of these cookies is enough on its own to get a blob, even with all nine login fields
    // empty.
    for (const wchar_t* name : {L"VAUTH", L"BRENN_AUTH", X::kRelay}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
        TypeParam u;
        u.SetClock(&TestNow);
        u.Add(name, L"A");  // a one-part relay token is sent as it stands
        // Comparing with a wstring compares the text, not the pointers. Just one of the three
        // values is "A" in each round.
        const std::wstring v = name == std::wstring(L"VAUTH") ? L"A" : L"";
        const std::wstring br = name == std::wstring(L"BRENN_AUTH") ? L"A" : L"";
        const std::wstring rl = name == std::wstring(X::kRelay) ? L"A" : L"";
        // One object can serve all three modes because the one-part token can't be signed and the
        // viewer's and broadcaster's tokens are empty, so no call changes the fields.
        for (int mode : {0, 1, 2})
            EXPECT_EQ(Narrow(std::wstring(L"HM_CU=;TS=;HTS=;HIP=;PROF=;ZV_ID=;ZV_UID=;ZV_NICK=;NSID=") +
                             X::Tail(rl, v, br, L"", mode)),
                      Blob(u, mode))
                << mode;
    }
}

TYPED_TEST(UserAuthTest, TheViewerBlobCarriesTheReSignedViewerToken)
{
    using X = typename TestFixture::X;
    auto& u = this->u;
    this->Login();
    // The fourth part is dropped on signing, so the blob must carry V, the time and the digest
    // only.
    u.Add(X::kRelayVW, L"V:1:2:4");
    const std::wstring token = Signed(L"V", this->kT1);
    EXPECT_EQ(Narrow(std::wstring(kLoggedIn) + X::Tail(token, L"", L"", L"", 1)), Blob(u, 1));
    EXPECT_EQ(token, u.FieldForTest(EField::RelayViewer));
    EXPECT_EQ(token, u.FieldForTest(EField::Relay));

    // Mode 0 afterwards re-signs the sent token (now the viewer's) from itself.
    g_now = this->kT1 + 1;
    const std::wstring again = Signed(L"V", this->kT1 + 1);
    EXPECT_EQ(Narrow(std::wstring(kLoggedIn) + X::Tail(again, L"", L"", L"", 0)), Blob(u, 0));
    // Mode 0 wrote only the sent token, so the viewer's token still has the time kT1 while the
    // sent one has kT1 + 1.
    EXPECT_EQ(token, u.FieldForTest(EField::RelayViewer));
}

TYPED_TEST(UserAuthTest, AnUnsignableTokenIsSentAsItStands)
{
    using X = typename TestFixture::X;
    auto& u = this->u;
    this->Login();
    // The empty second part makes this token unsignable, and the viewer's has a single part. Mode
    // 1 therefore signs nothing, and the blob is still built with the sent token.
    u.Add(X::kRelay, L"keep::it");
    u.Add(X::kRelayVW, L"V");
    EXPECT_EQ(Narrow(std::wstring(kLoggedIn) + X::Tail(L"keep::it", L"", L"", L"", 1)), Blob(u, 1));
}

TYPED_TEST(UserAuthTest, TheBlobIsTheFullFormAsUtf8)
{
    using X = typename TestFixture::X;
    auto& u = this->u;
    this->Login();
    // The four characters take 1, 2, 3 and 1 bytes in the blob, the last being the '?' for a
    // character above U+FFFF.
    u.Add(L"HIP", L"A\u00e9\u20ac\U0001F600");
    u.Add(L"VAUTH", L"v");
    EXPECT_EQ("HM_CU=h;TS=t;HTS=s;HIP=A\xC3\xA9\xE2\x82\xAC?;PROF=p;ZV_ID=;ZV_UID=;ZV_NICK=;NSID=" +
                  Narrow(X::Tail(L"", L"v", L"", L"", 1)),
              Blob(u, 1));
}

// A channel whose user information is the real one.
template <class G, class U>
class RealUserChannel : public FakeChannelOps<G> {
public:
    // Only a reference is kept, so the user object must outlive the channel. Tokens re-signed
    // while a message is built are changed in the test's own object.
    explicit RealUserChannel(U& u) : real(u) {}
    TMsgUserInfo<G>* GetMsgUserInfo() override { return &real; }
    U& real;
};

TYPED_TEST(UserAuthTest, StartMessagesCarryTheBlob)
{
    using X = typename TestFixture::X;
    using G = typename X::G;
    using L = ChanLayout<G>;
    auto& u = this->u;
    ScopedConfig<G> config;
    typename L::Codec codec{false};
    this->Login();
    u.Add(X::kRelayVW, L"V:1:2");
    u.Add(X::kRelayBR, L"B:1:2");
    u.Add(L"CAST_TOKEN", L"ct");
    RealUserChannel<G, TypeParam> ch(u);
    ch.password = "pw";
    ch.bindPort = 12001;

    // Viewer start: the blob opens the body, a 32-bit big-endian length first.
    const std::string viewer = Narrow(std::wstring(kLoggedIn) +
                                      X::Tail(Signed(L"V", this->kT1), L"", L"", L"ct", 1));
    // The message number depends on the generation: 0x49 or 0x45 starts a viewer, 0x48 or 0x44 a
    // broadcast.
    const std::vector<unsigned char> m = BuildMsg<G>(codec, &ch, X::kQrx ? 0x49 : 0x45, nullptr);
    // The assertion must come before the indexing below, which would otherwise read past the end
    // of a short message.
    ASSERT_GE(m.size(), L::kHdr + 4 + viewer.size());
    const size_t at = L::kHdr;
    // The first byte is the most significant: 0, 0, 1, 44 reads as 300.
    EXPECT_EQ(viewer.size(), static_cast<size_t>(m[at] << 24 | m[at + 1] << 16 | m[at + 2] << 8 | m[at + 3]));
    EXPECT_EQ(viewer, std::string(m.begin() + at + 4, m.begin() + at + 4 + viewer.size()));

    // Broadcast start: after the channel id, in the broadcaster's mode.
    const std::string caster = Narrow(std::wstring(kLoggedIn) +
                                      X::Tail(Signed(L"B", this->kT1), L"", L"", L"ct", 2));
    // By now the viewer message has left the signed V as the sent token; the broadcaster's mode
    // has to replace it with the signed B.
    const std::vector<unsigned char> s = BuildMsg<G>(codec, &ch, X::kQrx ? 0x48 : 0x44, nullptr);
    const size_t bat = L::kHdr + L::kChIdW;
    ASSERT_GE(s.size(), bat + 4 + caster.size());
    EXPECT_EQ(caster.size(), static_cast<size_t>(s[bat] << 24 | s[bat + 1] << 16 | s[bat + 2] << 8 | s[bat + 3]));
    EXPECT_EQ(caster, std::string(s.begin() + bat + 4, s.begin() + bat + 4 + caster.size()));
}

}  // namespace
