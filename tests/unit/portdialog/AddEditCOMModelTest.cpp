// The port dialog's values against the settings lists it writes and reads: the key order of
// every model, strict loading of models 0 to 4, the fallbacks of Flintec FT and RiceLake 520,
// list positions outside the list, and the two refusals of OK.
#include "server/ui/AddEditCOMModel.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

using V = TPortDialogValues;

V WithModel(int model)
{
    V v;
    v.HardwareType = model;
    return v;
}

std::string Written(const V& v) { return ControlsToConfig(v).Text(); }

V Loaded(int model, const std::string& config, V start = V{})
{
    start.HardwareType = model;
    ConfigToControls(TPortSettings(config), start);
    return start;
}

// ---- Writing: every model's keys in their order, with the initial values of a fresh dialog.

struct WriteCase {
    int model;
    const char* text;
};

class WriteFresh : public testing::TestWithParam<WriteCase> {};

TEST_P(WriteFresh, KeysInOrderWithInitialValues)
{
    EXPECT_EQ(Written(WithModel(GetParam().model)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Models, WriteFresh,
    testing::Values(
        // The filter fields are disabled on a fresh page and still written.
        WriteCase{0, "BU4253MX_TIME_OUT=5\r\nBU4253MX_INTERVAL_WEIGHT=0\r\nBU4263MX_MOTION=0\r\n"
                     "BU4253MX_ARRAY_COUNT=4\r\nBU4253MX_DIFFERENCE=150\r\nBU4253MX_FLOAT=2\r\n"},
        WriteCase{1, "WE2110_TIME_OUT=3\r\nWE2110_MOTION=0\r\nWE2110_ST_CHR=2\r\nWE2110_END_CH1=3\r\n"
                     "WE2110_END_CH2=0\r\n"},
        WriteCase{2, "CAS_TIME_OUT=3\r\nCAS_MOTION=0\r\n"},
        WriteCase{3, "MICROSIM_0601_TIME_OUT=3\r\nMICROSIM_0601_MOTION=0\r\nMICROSIM_0601_BAUD_RATE=3\r\n"},
        WriteCase{4, "TENZO_BU4263_TIME_OUT=3\r\nTENZO_BU4263_MOTION=0\r\nTENZO_BU4263_ARRAY_COUNT=4\r\n"
                     "TENZO_BU4263_DIFFERENCE=150\r\nTENZO_BU4263_FLOAT=2\r\n"},
        WriteCase{5, "FLINTEC_FT_TIME_OUT=3\r\nFLINTEC_FT_MOTION=0\r\nFLINTEC_FT_ED=0\r\n"},
        WriteCase{6, "RICELAKE_TIME_OUT=3\r\nRICELAKE_MOTION=0\r\n"},
        // No selection (and any code outside the list) writes nothing.
        WriteCase{-1, ""}, WriteCase{7, ""}));

TEST(PortDialogWrite, TickedBoxesAndChangedValues)
{
    V v = WithModel(0);
    v.BU4263MxTimeOut = 0;
    v.BU4263MxIntervalWeigh = 500;
    v.BU4263MxMotion = true;
    v.BU4263MxArrayCount = 10;
    v.BU4263MxDifference = 1000;
    v.BU4263MxFloat = 3;
    EXPECT_EQ(Written(v), "BU4253MX_TIME_OUT=0\r\nBU4253MX_INTERVAL_WEIGHT=500\r\nBU4263MX_MOTION=1\r\n"
                          "BU4253MX_ARRAY_COUNT=10\r\nBU4253MX_DIFFERENCE=1000\r\nBU4253MX_FLOAT=3\r\n");
}

// Writing a model and reading it back into a fresh dialog gives the same controls.
TEST(PortDialogWrite, EveryModelRoundTrips)
{
    V changed;
    changed.BU4263MxTimeOut = 7;
    changed.BU4263MxIntervalWeigh = 1500;
    changed.BU4263MxFloat = 1;
    changed.BU4263MxMotion = true;
    changed.BU4263MxArrayCount = 9;
    changed.BU4263MxDifference = 300;
    changed.WE2110StChr = 0;
    changed.WE2110EndCh1 = 13;
    changed.WE2110EndCh2 = 10;
    changed.WE2110TimeOut = 600;
    changed.WE2110Motion = true;
    changed.CASTimeOut = 0;
    changed.CASMotion = true;
    changed.MicrosimBaudRate = 6;
    changed.MicrosimTimeOut = 12;
    changed.MicrosimMotion = true;
    changed.TenzoTimeOut = 4;
    changed.TenzoFloat = 3;
    changed.TenzoMotion = true;
    changed.TenzoArrayCount = 2;
    changed.TenzoDifference = 50;
    changed.FlintecTimeOut = 0;
    changed.FlintecMotion = true;
    changed.FlintecED = 1;
    changed.RiceLakeTimeOut = 9;
    changed.RiceLakeMotion = true;
    for (int model = 0; model < ModelCount; ++model) {
        SCOPED_TRACE(model);
        changed.HardwareType = model;
        V back = Loaded(model, Written(changed));
        // Only the selected model's page comes back; compare it through its keys.
        EXPECT_EQ(Written(back), Written(changed));
    }
}

// ---- Reading: strict numbers for models 0 to 4, fallbacks for 5 and 6, list positions.

struct ReadCase {
    const char* name;
    int model;
    const char* config;
    std::function<void(V&)> start;    // controls before loading (a fresh dialog if empty)
    std::function<void(V&)> expect;   // what loading changes compared with `start`
};

class ReadConfig : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadConfig, SetsTheControls)
{
    const ReadCase& c = GetParam();
    V start;
    if (c.start)
        c.start(start);
    start.HardwareType = c.model;
    V expected = start;
    c.expect(expected);
    EXPECT_EQ(Loaded(c.model, c.config, start), expected);
}

const char* const FullBU =
    "BU4253MX_TIME_OUT=8\r\nBU4253MX_INTERVAL_WEIGHT=1000\r\nBU4263MX_MOTION=1\r\n"
    "BU4253MX_ARRAY_COUNT=6\r\nBU4253MX_DIFFERENCE=200\r\nBU4253MX_FLOAT=3\r\n";

INSTANTIATE_TEST_SUITE_P(
    Models, ReadConfig,
    testing::Values(
        ReadCase{"BU_All", 0, FullBU, {}, [](V& v) {
                     v.BU4263MxTimeOut = 8;
                     v.BU4263MxIntervalWeigh = 1000;
                     v.BU4263MxMotion = true;
                     v.BU4263MxFilterEnabled = true;
                     v.BU4263MxArrayCount = 6;
                     v.BU4263MxDifference = 200;
                     v.BU4263MxFloat = 3;
                 }},
        // A missing first number: nothing of the page loads, the box stays clear and the
        // filter fields disabled, although the list ticks the box.
        ReadCase{"BU_NoTimeOut", 0,
                 "BU4253MX_INTERVAL_WEIGHT=1000\r\nBU4263MX_MOTION=1\r\nBU4253MX_FLOAT=3\r\n", {},
                 [](V&) {}},
        // Keys in another order in the list still load: reading goes by name.
        ReadCase{"BU_OtherLineOrder", 0,
                 "BU4253MX_FLOAT=1\r\nBU4263MX_MOTION=1\r\nBU4253MX_TIME_OUT=0\r\n"
                 "BU4253MX_INTERVAL_WEIGHT=500\r\nBU4253MX_DIFFERENCE=100\r\nBU4253MX_ARRAY_COUNT=2\r\n",
                 {}, [](V& v) {
                     v.BU4263MxTimeOut = 0;
                     v.BU4263MxIntervalWeigh = 500;
                     v.BU4263MxMotion = true;
                     v.BU4263MxFilterEnabled = true;
                     v.BU4263MxArrayCount = 2;
                     v.BU4263MxDifference = 100;
                     v.BU4263MxFloat = 1;
                 }},
        // An unreadable number in the middle: the box before it is loaded (and enables the
        // filter fields), the number and everything after keep their values.
        ReadCase{"BU_BadArrayCount", 0,
                 "BU4253MX_TIME_OUT=8\r\nBU4253MX_INTERVAL_WEIGHT=1000\r\nBU4263MX_MOTION=1\r\n"
                 "BU4253MX_ARRAY_COUNT=6x\r\nBU4253MX_DIFFERENCE=200\r\nBU4253MX_FLOAT=3\r\n",
                 {}, [](V& v) {
                     v.BU4263MxTimeOut = 8;
                     v.BU4263MxIntervalWeigh = 1000;
                     v.BU4263MxMotion = true;
                     v.BU4263MxFilterEnabled = true;
                 }},
        ReadCase{"BU_MotionOffClearsAndDisables", 0,
                 "BU4253MX_TIME_OUT=5\r\nBU4253MX_INTERVAL_WEIGHT=0\r\nBU4263MX_MOTION=0\r\n",
                 [](V& v) { v.BU4263MxMotion = v.BU4263MxFilterEnabled = true; },
                 [](V& v) { v.BU4263MxMotion = v.BU4263MxFilterEnabled = false; }},
        ReadCase{"WE_BadStChr", 1,
                 "WE2110_TIME_OUT=10\r\nWE2110_MOTION=1\r\nWE2110_ST_CHR= 5\r\nWE2110_END_CH1=13\r\n"
                 "WE2110_END_CH2=10\r\n",
                 {}, [](V& v) {
                     v.WE2110TimeOut = 10;
                     v.WE2110Motion = true;
                 }},
        ReadCase{"WE_NoEndCh2", 1,
                 "WE2110_TIME_OUT=10\r\nWE2110_MOTION=0\r\nWE2110_ST_CHR=0\r\nWE2110_END_CH1=13\r\n",
                 {}, [](V& v) {
                     v.WE2110TimeOut = 10;
                     v.WE2110StChr = 0;
                     v.WE2110EndCh1 = 13;
                 }},
        // A stop keeps a ticked box ticked: controls after the stop are not touched.
        ReadCase{"CAS_NoTimeOutKeepsBox", 2, "CAS_MOTION=0\r\n",
                 [](V& v) { v.CASMotion = true; }, [](V&) {}},
        ReadCase{"CAS_MissingFlagClears", 2, "CAS_TIME_OUT=4\r\n",
                 [](V& v) { v.CASMotion = true; }, [](V& v) {
                     v.CASTimeOut = 4;
                     v.CASMotion = false;
                 }},
        // Микросим reads its flag first, so a missing time-out still sets the box.
        ReadCase{"MS_FlagBeforeStop", 3, "MICROSIM_0601_MOTION=1\r\nMICROSIM_0601_BAUD_RATE=0\r\n",
                 {}, [](V& v) { v.MicrosimMotion = true; }},
        ReadCase{"MS_BaudOutsideList", 3,
                 "MICROSIM_0601_TIME_OUT=3\r\nMICROSIM_0601_MOTION=0\r\nMICROSIM_0601_BAUD_RATE=9\r\n",
                 {}, [](V& v) { v.MicrosimBaudRate = -1; }},
        ReadCase{"MS_BaudNegative", 3, "MICROSIM_0601_TIME_OUT=3\r\nMICROSIM_0601_BAUD_RATE=-1\r\n",
                 {}, [](V& v) { v.MicrosimBaudRate = -1; }},
        ReadCase{"MS_LastPosition", 3, "MICROSIM_0601_TIME_OUT=3\r\nMICROSIM_0601_BAUD_RATE=6\r\n",
                 {}, [](V& v) { v.MicrosimBaudRate = 6; }},
        ReadCase{"TZ_BadFloat", 4,
                 "TENZO_BU4263_TIME_OUT=2\r\nTENZO_BU4263_MOTION=1\r\nTENZO_BU4263_ARRAY_COUNT=3\r\n"
                 "TENZO_BU4263_DIFFERENCE=250\r\nTENZO_BU4263_FLOAT=2.5\r\n",
                 {}, [](V& v) {
                     v.TenzoTimeOut = 2;
                     v.TenzoMotion = v.TenzoFilterEnabled = true;
                     v.TenzoArrayCount = 3;
                     v.TenzoDifference = 250;
                 }},
        ReadCase{"TZ_NoTimeOut", 4, "TENZO_BU4263_MOTION=1\r\nTENZO_BU4263_FLOAT=3\r\n", {},
                 [](V&) {}},
        // Flintec FT and RiceLake 520 never stop: bad numbers take 3 s and kilograms.
        ReadCase{"FT_Empty", 5, "",
                 [](V& v) {
                     v.FlintecTimeOut = 9;
                     v.FlintecMotion = true;
                     v.FlintecED = 1;
                 },
                 [](V& v) {
                     v.FlintecTimeOut = 3;
                     v.FlintecMotion = false;
                     v.FlintecED = 0;
                 }},
        ReadCase{"FT_BadTimeOutGoesOn", 5,
                 "FLINTEC_FT_TIME_OUT=abc\r\nFLINTEC_FT_MOTION=1\r\nFLINTEC_FT_ED=1\r\n", {},
                 [](V& v) {
                     v.FlintecMotion = true;
                     v.FlintecED = 1;
                 }},
        ReadCase{"FT_UnitOutsideList", 5, "FLINTEC_FT_TIME_OUT=0\r\nFLINTEC_FT_ED=2\r\n", {},
                 [](V& v) {
                     v.FlintecTimeOut = 0;
                     v.FlintecED = -1;
                 }},
        ReadCase{"FT_UnitUnreadable", 5, "FLINTEC_FT_ED=t\r\n", [](V& v) { v.FlintecED = 1; },
                 [](V& v) { v.FlintecED = 0; }},
        ReadCase{"RL_Empty", 6, "", [](V& v) { v.RiceLakeTimeOut = 20; }, [](V& v) { v.RiceLakeTimeOut = 3; }},
        ReadCase{"RL_Values", 6, "RICELAKE_TIME_OUT=0\r\nRICELAKE_MOTION=1\r\n", {},
                 [](V& v) {
                     v.RiceLakeTimeOut = 0;
                     v.RiceLakeMotion = true;
                 }},
        // A flag is on only for exactly "1".
        ReadCase{"RL_FlagNotExactlyOne", 6, "RICELAKE_MOTION=01\r\n", [](V& v) { v.RiceLakeMotion = true; },
                 [](V& v) {
                     v.RiceLakeTimeOut = 3;
                     v.RiceLakeMotion = false;
                 }},
        ReadCase{"RL_FlagWithBlank", 6, "RICELAKE_TIME_OUT=3\r\nRICELAKE_MOTION= 1\r\n", {}, [](V&) {}},
        // Values outside a spin edit's range show as its nearest limit.
        ReadCase{"RL_TimeOutAboveRange", 6, "RICELAKE_TIME_OUT=9999\r\n", {},
                 [](V& v) { v.RiceLakeTimeOut = 600; }},
        ReadCase{"BU_FloatBelowRange", 0,
                 "BU4253MX_TIME_OUT=-4\r\nBU4253MX_INTERVAL_WEIGHT=0\r\nBU4263MX_MOTION=0\r\n"
                 "BU4253MX_ARRAY_COUNT=1\r\nBU4253MX_DIFFERENCE=5000\r\nBU4253MX_FLOAT=0\r\n",
                 {}, [](V& v) {
                     v.BU4263MxTimeOut = 0;
                     v.BU4263MxArrayCount = 2;
                     v.BU4263MxDifference = 1000;
                     v.BU4263MxFloat = 1;
                 }},
        // Another model's keys are not read; no selection reads nothing.
        ReadCase{"WE_IgnoresOtherModel", 1, "RICELAKE_TIME_OUT=9\r\nWE2110_TIME_OUT=7\r\n", {},
                 [](V& v) { v.WE2110TimeOut = 7; }},
        ReadCase{"NoSelection", -1, "RICELAKE_TIME_OUT=9\r\nRICELAKE_MOTION=1\r\n", {}, [](V&) {}}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// An empty settings list: models 0 to 4 keep every initial value; Flintec FT and RiceLake 520
// show 3 s and kilograms; every box clear.
TEST(PortDialogRead, EmptyConfigGivesInitialValues)
{
    for (int model = 0; model < ModelCount; ++model) {
        SCOPED_TRACE(model);
        EXPECT_EQ(Loaded(model, ""), WithModel(model));
    }
}

// A list without selection writes -1 until a position is chosen.
TEST(PortDialogRead, ListWithoutSelectionWritesMinusOne)
{
    V v = Loaded(3, "MICROSIM_0601_TIME_OUT=3\r\nMICROSIM_0601_MOTION=0\r\nMICROSIM_0601_BAUD_RATE=9\r\n");
    EXPECT_EQ(Written(v), "MICROSIM_0601_TIME_OUT=3\r\nMICROSIM_0601_MOTION=0\r\nMICROSIM_0601_BAUD_RATE=-1\r\n");
    v = Loaded(5, "FLINTEC_FT_ED=7\r\n");
    EXPECT_EQ(Written(v), "FLINTEC_FT_TIME_OUT=3\r\nFLINTEC_FT_MOTION=0\r\nFLINTEC_FT_ED=-1\r\n");
}

// ---- Records: loading, storing, switching the model, and the checks of OK.

TEST(PortDialogRecord, LoadAndStore)
{
    V v;
    LoadFromRecord({4, 6, "RICELAKE_TIME_OUT=10\r\nRICELAKE_MOTION=1\r\n"}, v);
    EXPECT_EQ(v.COM, 4);
    EXPECT_EQ(v.HardwareType, 6);
    EXPECT_EQ(SaveToRecord(v), (TPortRecord{4, 6, "RICELAKE_TIME_OUT=10\r\nRICELAKE_MOTION=1\r\n"}));
}

// A fresh dialog with RiceLake 520 chosen: COM 1 and the two keys at their initial values.
TEST(PortDialogRecord, FreshRiceLake)
{
    EXPECT_EQ(SaveToRecord(WithModel(6)), (TPortRecord{1, 6, "RICELAKE_TIME_OUT=3\r\nRICELAKE_MOTION=0\r\n"}));
}

// Switching an edited record to another model replaces the whole list by that model's keys.
TEST(PortDialogRecord, SwitchedModelReplacesKeys)
{
    V v;
    LoadFromRecord({2, 6, "RICELAKE_TIME_OUT=10\r\nRICELAKE_MOTION=1\r\n"}, v);
    v.HardwareType = 2;
    EXPECT_EQ(SaveToRecord(v), (TPortRecord{2, 2, "CAS_TIME_OUT=3\r\nCAS_MOTION=0\r\n"}));
}

TEST(PortDialogRecord, CodesOutsideTheListLoadNoModel)
{
    for (int code : {-1, 7, 255}) {
        SCOPED_TRACE(code);
        V v;
        LoadFromRecord({3, code, "RICELAKE_TIME_OUT=10\r\n"}, v);
        EXPECT_EQ(v.HardwareType, -1);
        EXPECT_EQ(v.RiceLakeTimeOut, 3);
        EXPECT_EQ(CheckOk(v, {}, -1), TOkCheck::NoModel);
    }
}

TEST(PortDialogRecord, ComNumberHeldWithinRange)
{
    V v;
    LoadFromRecord({-1, 6, ""}, v);
    EXPECT_EQ(v.COM, 1);
    LoadFromRecord({256, 6, ""}, v);
    EXPECT_EQ(v.COM, 255);
}

TEST(PortDialogOk, Checks)
{
    const std::vector<TPortRecord> table{{1, 6, ""}, {3, 2, ""}};
    V v = WithModel(6);
    struct Case {
        int com;
        int model;
        int editIndex;
        TOkCheck result;
    } cases[] = {
        {1, 6, -1, TOkCheck::DuplicateCOM},  // add on a port the table holds
        {2, 6, -1, TOkCheck::Accept},
        {1, 6, 0, TOkCheck::Accept},          // edit keeping the record's own number
        {3, 6, 0, TOkCheck::DuplicateCOM},    // edit taking another record's number
        {1, -1, -1, TOkCheck::NoModel},       // no model is checked before the number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.com << " " << c.model << " " << c.editIndex);
        v.COM = c.com;
        v.HardwareType = c.model;
        EXPECT_EQ(CheckOk(v, table, c.editIndex), c.result);
    }
    v.COM = 1;
    v.HardwareType = 0;
    EXPECT_EQ(CheckOk(v, {}, -1), TOkCheck::Accept);
}

} // namespace
