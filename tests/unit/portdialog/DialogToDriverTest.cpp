// What the port dialog stores must be what the drivers read: each model's page, with
// values other than the initial ones, goes through the record, the one-line "Config"
// value of the file and its decoding, and then configures the model's protocol.
#include "server/DMUConfig.h"
#include "server/drivers/CommHardBU4263MxT.h"
#include "server/drivers/CommHardFlintecT.h"
#include "server/drivers/CommHardMicrosimT.h"
#include "server/drivers/CommHardRiceLakeT.h"
#include "server/drivers/CommHardTenzoT.h"
#include "server/drivers/CommHardWE2110T.h"
#include "server/drivers/CommHardCasCIT.h"
#include "server/ui/AddEditCOMModel.h"

#include <gtest/gtest.h>

namespace {

// The dialog's record of `values`, saved to the file and loaded by the server.
template <class Protocol>
std::unique_ptr<Protocol> Configured(int model, TPortDialogValues values)
{
    values.HardwareType = model;
    const TPortRecord record = SaveToRecord(values);
    const std::string fileValue = EncodeConfigText(record.Config);
    const TPortSettings loaded(DecodeConfigText(fileValue));
    std::unique_ptr<IFrameProtocol> protocol = CreateFrameProtocol(record.HardwareType, loaded);
    auto* typed = dynamic_cast<Protocol*>(protocol.get());
    EXPECT_NE(typed, nullptr) << "model " << model;
    if (!typed)
        return nullptr;
    protocol.release();
    return std::unique_ptr<Protocol>(typed);
}

TEST(DialogToDriver, BU4263Mx)
{
    TPortDialogValues v;
    v.BU4263MxTimeOut = 7;
    v.BU4263MxIntervalWeigh = 1500;
    v.BU4263MxFloat = 1;
    v.BU4263MxMotion = true;
    v.BU4263MxArrayCount = 9;
    v.BU4263MxDifference = 300;
    auto p = Configured<TBU4263MxProtocol>(0, v);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->TimeOutMs(), 7000u);
    EXPECT_EQ(p->RequestPeriodMs(), 1500u);
    EXPECT_EQ(p->Divider(), 10);
    EXPECT_TRUE(p->MotionFilter().FEnabled);
    EXPECT_EQ(p->MotionFilter().FArrayCount, 9);
    EXPECT_EQ(p->MotionFilter().FDifference, 300);
}

// With the filter off the dialog still writes the two filter fields, and the driver reads them.
TEST(DialogToDriver, BU4263MxFilterOffKeepsFields)
{
    auto p = Configured<TBU4263MxProtocol>(0, TPortDialogValues{});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->TimeOutMs(), 5000u);
    EXPECT_EQ(p->RequestPeriodMs(), 0u);
    EXPECT_EQ(p->Divider(), 100);
    EXPECT_FALSE(p->MotionFilter().FEnabled);
    EXPECT_EQ(p->MotionFilter().FArrayCount, 4);
    EXPECT_EQ(p->MotionFilter().FDifference, 150);
}

TEST(DialogToDriver, WE2110)
{
    TPortDialogValues v;
    v.WE2110TimeOut = 600;
    v.WE2110Motion = true;
    v.WE2110StChr = 0;
    v.WE2110EndCh1 = 13;
    v.WE2110EndCh2 = 10;
    auto p = Configured<TWE2110Protocol>(1, v);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->TimeOutMs(), 600000u);
    EXPECT_TRUE(p->MotionEnabled());
    EXPECT_EQ(p->StartChars(), "");
    EXPECT_EQ(p->EndChars(), "\r\n");
}

TEST(DialogToDriver, CasCI)
{
    TPortDialogValues v;
    v.CASTimeOut = 0;
    v.CASMotion = true;
    auto p = Configured<TCasCIProtocol>(2, v);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->TimeOutMs(), 0u);
    EXPECT_TRUE(p->MotionEnabled());
}

TEST(DialogToDriver, MicrosimEveryBaudRate)
{
    const uint32_t rates[] = {1200, 2400, 4800, 9600, 14400, 19200, 38400};
    for (int position = 0; position < 7; ++position) {
        TPortDialogValues v;
        v.MicrosimBaudRate = position;
        v.MicrosimTimeOut = 12;
        v.MicrosimMotion = true;
        auto p = Configured<TMicrosimProtocol>(3, v);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->BaudRate(), rates[position]);
        EXPECT_EQ(p->TimeOutMs(), 12000u);
        EXPECT_TRUE(p->MotionEnabled());
    }
}

TEST(DialogToDriver, Tenzo)
{
    TPortDialogValues v;
    v.TenzoTimeOut = 4;
    v.TenzoFloat = 3;
    v.TenzoMotion = true;
    v.TenzoArrayCount = 2;
    v.TenzoDifference = 50;
    auto p = Configured<TTenzoProtocol>(4, v);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->TimeOutMs(), 4000u);
    EXPECT_EQ(p->Divider(), 1000);
    EXPECT_TRUE(p->MotionFilter().FEnabled);
    EXPECT_EQ(p->MotionFilter().FArrayCount, 2);
    EXPECT_EQ(p->MotionFilter().FDifference, 50);
}

TEST(DialogToDriver, Flintec)
{
    TPortDialogValues v;
    v.FlintecTimeOut = 0;
    v.FlintecMotion = true;
    v.FlintecED = 1;
    auto p = Configured<TFlintecProtocol>(5, v);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->TimeOutMs(), 0u);
    EXPECT_TRUE(p->MotionEnabled());
    EXPECT_EQ(p->WeightUnit(), 1);
}

TEST(DialogToDriver, RiceLake)
{
    TPortDialogValues v;
    v.RiceLakeTimeOut = 9;
    v.RiceLakeMotion = true;
    auto p = Configured<TRiceLakeProtocol>(6, v);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->TimeOutMs(), 9000u);
    EXPECT_TRUE(p->MotionEnabled());
    // The fresh page: 3 s and no motion.
    p = Configured<TRiceLakeProtocol>(6, TPortDialogValues{});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->TimeOutMs(), 3000u);
    EXPECT_FALSE(p->MotionEnabled());
}

// The "Config" value that a fresh RiceLake 520 port gets in the file.
TEST(DialogToDriver, RiceLakeFileValue)
{
    TPortDialogValues v;
    v.HardwareType = 6;
    EXPECT_EQ(EncodeConfigText(SaveToRecord(v).Config), "RICELAKE_TIME_OUT=3;RICELAKE_MOTION=0;");
}

} // namespace
