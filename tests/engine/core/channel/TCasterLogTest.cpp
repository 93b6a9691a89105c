// No secret of a broadcast reaches the log at the most detailed level: a
// whole broadcast with marker values as the entry password and the cast token
// (start, broadcast information at the start and again, units, a reconnect
// after a cut-down, the stop), each generation in a child process of its own.
#include <gtest/gtest.h>

#include <string>

#include "CasterTestUtil.h"
#include "QRXCommon/LogTestSupport.h"

namespace {

using namespace castertest;

template <class G>
class CasterLog : public ::testing::Test {};
TYPED_TEST_SUITE(CasterLog, Generations);

TYPED_TEST(CasterLog, NoSecretReachesTheLog)
{
    using G = TypeParam;
    logtest::RunIsolated([] {
        logtest::TempDir dir;
        const std::string path = dir.file("log.txt");
        g_pLog->openFile(logtest::Widen(path).c_str());
        g_pLog->setLevel(MOX_LOG_DBGX);
        {
            ScopedConfig<G> config;
            ScopedTimings timings;
            testsvc::CTestService svc(ServiceConfig<G>());
            ASSERT_EQ(0u, svc.Start());
            typename Gen<G>::Channel ch;
            FixedUserInfo<G> user;
            user.blob = "MkAuthBlob";
            ch.SetUserInfo(&user);
            Description desc;
            desc.info.bropt = ZORVQRX_BROPT_INFO_AT_START;
            ASSERT_EQ(0u, ch.StartCast(Wide(svc.Host()).c_str(), nullptr, svc.Port(), &desc.info, "MkPwd77",
                                       nullptr, nullptr, "MkCastToken"));
            auto* caster = dynamic_cast<typename Gen<G>::Caster*>(ch.GetMsgCaster());
            ASSERT_NE(nullptr, caster);
            caster->UpdateBroadcastInfo();
            Unit<G> unit(MOX_MEDIA_VIDEO, 100);
            ASSERT_EQ(0u, ch.AddMediaData(&unit.u));
            ch.CutDown(0);
            ASSERT_EQ(0u, ch.AddMediaData(&unit.u));
            ASSERT_TRUE(testsvc::CTestService::WaitUntil(
                [&] { return svc.Requests(Gen<G>::kStart).size() == 2; }, 10000));
            ASSERT_EQ(0u, ch.AddMediaData(&unit.u));
            ASSERT_TRUE(testsvc::CTestService::WaitUntil([&] { return svc.Channel(1000).casterLastSeq == 3; }, 5000));
            ch.SetCastStopError(0xE0000042);
            ch.Close();
            ASSERT_TRUE(testsvc::CTestService::WaitUntil([&] { return svc.Channel(1000).stopped; }, 5000));
            // The secrets did travel.
            EXPECT_EQ("MkPwd77", svc.Requests(Gen<G>::kStart).at(0).texts.at("password"));
            EXPECT_EQ("MkCastToken", svc.Requests(Gen<G>::kStart).at(0).texts.at("extdata"));
            EXPECT_NE(std::string::npos, svc.Requests(0x38).at(0).texts.at("text").find("PWD=MkPwd77"));
        }
        g_pLog->flush();
        const std::string log = logtest::ReadFile(path);
        // The labels show that the operations did log.
        for (const char* label : {"start([127.0.0.1()]", "resolved server info", "extended data", "seq=1,info=",
                                  "seq=2,info=", "forced connection down", "retrying", "stopError=0xE0000042",
                                  "stop:i got it"})
            EXPECT_NE(std::string::npos, log.find(label)) << label;
        for (const char* secret : {"MkPwd77", "MkCastToken", "MkAuthBlob"})
            EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
    });
}

}  // namespace
