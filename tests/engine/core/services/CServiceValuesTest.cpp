// The numeric values of both generations' service records, as their exports
// answer them: the initial values (one table, the two columns differing only
// in the peer-to-peer-mode word and send_status), the setters, and
// ResetForTest bringing every value back.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "CQRXServiceInfo.h"
#include "CZVPServiceInfo.h"
#include "zorvqrx/zorvqrx_service.h"

namespace {

// Each row pairs one value's reader for both generations with the initial value expected from it.
// The readers are called at the moment of each check, so one table serves before a change, after
// it and after the reset. The records are process-wide, so both tests reset them at the start and
// again at the end.
struct Row {
    const char* name;
    std::function<double()> qrx;
    std::function<double()> zvp;
    double qrxInitial;
    double zvpInitial;
};

CQRXServiceInfo& Qrx() { return CQRXServiceInfo::Instance(); }
CZVPServiceInfo& Zvp() { return CZVPServiceInfo::Instance(); }

const std::vector<Row>& Rows()
{
    // Results are compared as double, which holds every 32-bit integer and 1.5 exactly, so no
    // tolerance is needed.
    static const std::vector<Row> rows = {
        {"redirection port", [] { return QRX_GetRedirServerDefaultPort(); },
         [] { return Zvp().GetRedirServerDefaultPort(); }, 3300, 3300},
        {"media port", [] { return QRX_GetMediaServerDefaultPort(); },
         [] { return Zvp().GetMediaServerDefaultPort(); }, 3300, 3300},
        {"max relays", [] { return GetMaxRelays(); }, [] { return ZVP_GetMaxRelays(); }, 5, 5},
        {"factor", [] { return GetBandwidthWeightingFactor(); }, [] { return ZVP_GetBandwidthWeightingFactor(); },
         1.5, 1.5},
        {"p2p mode", [] { return QRX_GetP2PMode(); }, [] { return ZVP_GetP2PMode(); }, 0x03B1011F, 0x01B3011F},
        {"send log", [] { return DoWeSendLog(); }, [] { return ZVP_DoWeSendLog(); }, 0, 0},
        {"send status", [] { return QRX_DoWeSendStatus(); }, [] { return ZVP_DoWeSendStatus(); }, 0, 1},
        {"upload size", [] { return GetPayloadSizeForUpload(); }, [] { return ZVP_GetPayloadSizeForUpload(); },
         0x80000, 0x80000},
        {"op mode", [] { return GetOpMode(); }, [] { return ZVP_GetOpMode(); }, 0, 0},
    };
    return rows;
}

void ExpectInitial()
{
    for (const Row& r : Rows()) {
        EXPECT_EQ(r.qrxInitial, r.qrx()) << "QRX " << r.name;
        EXPECT_EQ(r.zvpInitial, r.zvp()) << "ZVP " << r.name;
    }
}

// Takes the common base so that one list of setters serves both records. Each value must differ
// from the initial one of either generation, or the inequality check after it fails; a new row in
// the table needs a setter here too.
void ChangeEverything(CServiceValues& v)
{
    v.SetRedirServerDefaultPort(1);
    v.SetMediaServerDefaultPort(65535);
    v.SetMaxRelays(9);
    v.SetBandwidthWeightingFactor(2.25f);
    v.SetP2PMode(0xFFFFFFFF);
    v.SetSendLog(1);
    // The initial send status is 0 for QRX and 1 for ZVP, so no fixed choice of 0 or 1 would
    // change both: 0 becomes 7 and 1 becomes 0.
    v.SetSendStatus(v.GetSendStatus() ? 0 : 7);
    v.SetPayloadSizeForUpload(1);
    v.SetOpMode(0x80000000);
}

TEST(ServiceValuesTest, InitialValuesOfBothGenerationsAndReset)
{
    Qrx().ResetForTest();
    Zvp().ResetForTest();
    ExpectInitial();
    ChangeEverything(Qrx());
    ChangeEverything(Zvp());
    // Proves that each value really moved; otherwise the final check would pass even if the reset
    // did nothing.
    for (const Row& r : Rows()) {
        EXPECT_NE(r.qrxInitial, r.qrx()) << "QRX " << r.name;
        EXPECT_NE(r.zvpInitial, r.zvp()) << "ZVP " << r.name;
    }
    Qrx().ResetForTest();
    Zvp().ResetForTest();
    ExpectInitial();
}

TEST(ServiceValuesTest, SettersStoreAsGiven)
{
    Qrx().ResetForTest();
    Zvp().ResetForTest();
    SetOpMode(static_cast<int>(0xC0000005u));  // a negative int is the same word
    EXPECT_EQ(0xC0000005u, GetOpMode());
    ZVP_SetOpMode(0x40000001u);
    EXPECT_EQ(0x40000001u, ZVP_GetOpMode());
    EXPECT_EQ(0xC0000005u, GetOpMode());  // the records are separate
    for (uint16_t port : {uint16_t{0}, uint16_t{80}, uint16_t{65535}}) {
        QRX_SetRedirServerDefaultPort(port);
        // Flipping the lowest bit gives the media port a different value, such as 81 beside 80, so
        // mixing up the two ports would show.
        QRX_SetMediaServerDefaultPort(static_cast<uint16_t>(port ^ 1));
        EXPECT_EQ(port, QRX_GetRedirServerDefaultPort());
        EXPECT_EQ(port ^ 1, QRX_GetMediaServerDefaultPort());
    }
    // -1 checks that a nonzero value other than 1 also reads as true, while the QRX switch stays
    // off.
    Zvp().SetSendLog(-1);
    EXPECT_TRUE(ZVP_DoWeSendLog());
    EXPECT_FALSE(DoWeSendLog());
    Qrx().ResetForTest();
    Zvp().ResetForTest();
}

}  // namespace
