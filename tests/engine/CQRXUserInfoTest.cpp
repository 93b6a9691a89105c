// What the QRX user information has of its own: the QRX relay names, the
// cast token (in Add, and after "CAST_TOKEN=" of the full form in the
// broadcaster's mode only), the blobs of modes 0, 1 and 2, and its singleton.
#include <gtest/gtest.h>

#include <string>

#include "CQRXUserInfo.h"
#include "CZVPUserInfo.h"
#include "engine/core/services/UserInfoTestUtil.h"

namespace {

using namespace usertest;

class CQRXUserInfoTest : public UserFixture<CQRXUserInfo> {};

// The C interface's mode numbers, which callers pass as plain integers;
// checked when this file compiles.
static_assert(QRX_UPDATE_AUTH_RELAY == 0 && QRX_UPDATE_AUTH_VIEWER == 1 && QRX_UPDATE_AUTH_BROADCASTER == 2);

TEST_F(CQRXUserInfoTest, TheCastTokenGoesOnlyWithTheBroadcasterMode)
{
    u.Add(L"cast_token", L"ct");
    u.Add(L"QRX_RELAY", L"r");
    u.Add(L"ZVP_RELAY", L"z");  // not a QRX name
    const std::wstring head = L"HM_CU=;TS=;HTS=;HIP=;PROF=;ZV_ID=;ZV_UID=;ZV_NICK=;NSID=;QRX_RELAY=r;VAUTH=;BRENN_AUTH=";
    CStdStrW s;
    ASSERT_EQ(0u, u.Serialize(&s, QRX_UPDATE_AUTH_RELAY));
    EXPECT_EQ(head + L";CAST_TOKEN=", s);
    ASSERT_EQ(0u, u.Serialize(&s, QRX_UPDATE_AUTH_VIEWER));
    EXPECT_EQ(head + L";CAST_TOKEN=", s);
    ASSERT_EQ(0u, u.Serialize(&s, static_cast<ENUM_QRX_UPDATE_AUTH_MODE>(9)));
    EXPECT_EQ(head + L";CAST_TOKEN=", s);
    ASSERT_EQ(0u, u.Serialize(&s, QRX_UPDATE_AUTH_BROADCASTER));
    EXPECT_EQ(head + L";CAST_TOKEN=ct", s);
    EXPECT_EQ(mox::kErrInvalidArgument, u.Serialize(static_cast<CStdStrW*>(nullptr), QRX_UPDATE_AUTH_BROADCASTER));
}

TEST_F(CQRXUserInfoTest, BlobsOfTheThreeModes)
{
    USERTEST_NEED_MD5SUM();
    ASSERT_EQ(0u, u.ParseAuth(L"HM_CU=h;TS=t;HTS=s;HIP=i;PROF=p;ZV_ID=d;ZV_UID=7;ZV_NICK=n;NSID=ns"));
    u.Add(L"QRX_RELAY", L"R:1:2");
    u.Add(L"QRX_RELAY_VW", L"V:1:2");
    u.Add(L"QRX_RELAY_BR", L"B:1:2");
    u.Add(L"VAUTH", L"va");
    u.Add(L"BRENN_AUTH", L"ba");
    u.Add(L"CAST_TOKEN", L"ct");
    const std::string head = "HM_CU=h;TS=t;HTS=s;HIP=i;PROF=p;ZV_ID=d;ZV_UID=7;ZV_NICK=n;NSID=ns;QRX_RELAY=";
    EXPECT_EQ(head + Narrow(Signed(L"R", kT1)) + ";VAUTH=va;BRENN_AUTH=ba;CAST_TOKEN=", Blob(u, 0));
    EXPECT_EQ(head + Narrow(Signed(L"V", kT1)) + ";VAUTH=va;BRENN_AUTH=ba;CAST_TOKEN=", Blob(u, 1));
    EXPECT_EQ(head + Narrow(Signed(L"B", kT1)) + ";VAUTH=va;BRENN_AUTH=ba;CAST_TOKEN=ct", Blob(u, 2));
    EXPECT_EQ(Signed(L"V", kT1), u.FieldForTest(EField::RelayViewer));
    EXPECT_EQ(Signed(L"B", kT1), u.FieldForTest(EField::RelayBroadcaster));
}

TEST_F(CQRXUserInfoTest, ACastTokenAloneIsLoginInformation)
{
    u.Add(L"CAST_TOKEN", L"ct");
    const std::string empty = "HM_CU=;TS=;HTS=;HIP=;PROF=;ZV_ID=;ZV_UID=;ZV_NICK=;NSID=;QRX_RELAY=;VAUTH=;BRENN_AUTH=";
    EXPECT_EQ(empty + ";CAST_TOKEN=ct", Blob(u, 2));
    EXPECT_EQ(empty + ";CAST_TOKEN=", Blob(u, 0));
}

}  // namespace
