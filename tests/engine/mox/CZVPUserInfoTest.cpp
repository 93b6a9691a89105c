// What the ZVP user information has of its own: the ZVP relay names, no cast
// token, a full form without a mode, and a singleton independent of the QRX
// one.
#include <gtest/gtest.h>

#include <string>

#include "CQRXUserInfo.h"
#include "CZVPUserInfo.h"
#include "engine/core/services/UserInfoTestUtil.h"

namespace {

using namespace usertest;

class CZVPUserInfoTest : public UserFixture<CZVPUserInfo> {};

// The C interface's mode numbers, which callers pass as plain integers;
// checked when this file compiles.
static_assert(ZVP_UPDATE_AUTH_RELAY == 0 && ZVP_UPDATE_AUTH_VIEWER == 1 && ZVP_UPDATE_AUTH_BROADCASTER == 2);

TEST(CZVPUserInfo, IndependentOfTheQrxObject)
{
    CZVPUserInfo& z = CZVPUserInfo::Instance();
    CQRXUserInfo& q = CQRXUserInfo::Instance();
    z.Clear();
    q.Clear();
    ASSERT_EQ(0u, z.ParseAuth(L"HM_CU=h;TS=t;HTS=s;PROF=p"));
    z.SetDefaultZorvID(L"zid");
    z.Add(L"VAUTH", L"v");
    EXPECT_FALSE(z.IsEmpty());
    EXPECT_TRUE(q.IsEmpty());
    EXPECT_EQ(L"", q.DefaultZorvID());
    EXPECT_EQ(L"", q.FieldForTest(EField::VAUTH));
    z.Clear();
    z.SetDefaultZorvID(nullptr);
}

TEST_F(CZVPUserInfoTest, TheFullFormHasNoModeAndNoCastToken)
{
    ASSERT_EQ(0u, u.ParseAuth(L"HM_CU=h;TS=t;HTS=s;HIP=i;PROF=p;ZV_ID=d;ZV_UID=7;ZV_NICK=n;NSID=ns"));
    u.Add(L"zvp_relay", L"r");
    u.Add(L"QRX_RELAY", L"q");  // not a ZVP name
    u.Add(L"VAUTH", L"va");
    u.Add(L"BRENN_AUTH", L"ba");
    u.Add(L"CAST_TOKEN", L"ct");  // no cast token in this generation
    CStdStrW s;
    ASSERT_EQ(0u, u.Serialize(&s));
    EXPECT_EQ(L"HM_CU=h;TS=t;HTS=s;HIP=i;PROF=p;ZV_ID=d;ZV_UID=7;ZV_NICK=n;NSID=ns;ZVP_RELAY=r;VAUTH=va;BRENN_AUTH=ba",
              s);
    EXPECT_EQ(L"", u.FieldForTest(EField::CastToken));
    EXPECT_EQ(mox::kErrInvalidArgument, u.Serialize(static_cast<CStdStrW*>(nullptr)));
}

TEST_F(CZVPUserInfoTest, BlobsOfTheThreeModes)
{
    USERTEST_NEED_MD5SUM();
    ASSERT_EQ(0u, u.ParseAuth(L"HM_CU=h;TS=t;HTS=s;HIP=i;PROF=p;ZV_ID=d;ZV_UID=7;ZV_NICK=n;NSID=ns"));
    u.Add(L"ZVP_RELAY", L"R:1:2");
    u.Add(L"ZVP_RELAY_VW", L"V:1:2");
    u.Add(L"ZVP_RELAY_BR", L"B:1:2");
    u.Add(L"VAUTH", L"va");
    u.Add(L"BRENN_AUTH", L"ba");
    const std::string head = "HM_CU=h;TS=t;HTS=s;HIP=i;PROF=p;ZV_ID=d;ZV_UID=7;ZV_NICK=n;NSID=ns;ZVP_RELAY=";
    EXPECT_EQ(head + Narrow(Signed(L"R", kT1)) + ";VAUTH=va;BRENN_AUTH=ba", Blob(u, ZVP_UPDATE_AUTH_RELAY));
    EXPECT_EQ(head + Narrow(Signed(L"V", kT1)) + ";VAUTH=va;BRENN_AUTH=ba", Blob(u, ZVP_UPDATE_AUTH_VIEWER));
    EXPECT_EQ(head + Narrow(Signed(L"B", kT1)) + ";VAUTH=va;BRENN_AUTH=ba", Blob(u, ZVP_UPDATE_AUTH_BROADCASTER));
    EXPECT_EQ(Signed(L"V", kT1), u.FieldForTest(EField::RelayViewer));
    EXPECT_EQ(0u, u.UpdateZVP_RELAY(ZVP_UPDATE_AUTH_VIEWER));
}

}  // namespace
