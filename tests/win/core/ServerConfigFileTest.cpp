// PonderixSrv.conf through the real profile functions: damaged, huge and hostile files give
// the readers' defaults and never crash or hang the loader; the label's number format.
#include <windows.h>
#include <gtest/gtest.h>
#include <fstream>
#include <random>
#include "server/DMU.h"
#include "server/PortSettings.h"
#include "win/WinText.h"

namespace {

std::wstring ConfPath()
{
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    return std::wstring(dir) + L"px_h3_conf_test.conf";
}

void Write(const std::string& bytes)
{
    std::ofstream f(A(ConfPath()), std::ios::binary | std::ios::trunc);
    f << bytes;
}

struct LoaderRun {
    RBlockControl block;
    std::vector<int> ports;
    std::vector<size_t> configSizes;
    TLoadResult result;
    LoaderRun()
    {
        TIniConfigReader ini(ConfPath());
        result = LoadPortSections(ini, block, [&](int, int32_t, uint8_t com, const TPortSettings& cfg) {
            ports.push_back(com);
            configSizes.push_back(cfg.Text().size());
            return std::optional<bool>(true);
        });
    }
};

} // namespace

TEST(ServerConfigFile, RandomBytesGiveDefaults)
{
    std::mt19937 rng(1234);
    for (int round = 0; round < 20; ++round) {
        std::string bytes(4096, '\0');
        for (char& c : bytes)
            c = static_cast<char>(rng());
        Write(bytes);
        LoaderRun run;
        EXPECT_TRUE(run.ports.empty());
        EXPECT_EQ(run.block.Count, 0);
    }
}

TEST(ServerConfigFile, HugeNegativeAndLongValues)
{
    Write("[Setting]\r\nComCount=99999999999999\r\n[0]\r\nComPort=1\r\nHardwareType=6\r\n");
    EXPECT_TRUE(LoaderRun().ports.empty());                 // overflow reads as the default 0

    Write("[Setting]\r\nComCount=-2147483648\r\n[0]\r\nComPort=1\r\nHardwareType=6\r\n");
    EXPECT_TRUE(LoaderRun().ports.empty());

    // The largest count: only the sections present are visited, at once.
    Write("[Setting]\r\nComCount=2147483647\r\n[7]\r\nComPort=-1\r\nHardwareType=6\r\n[9]\r\nComPort=4\r\n"
          "HardwareType=6\r\nConfig=" + std::string(3000, 'A') + ";\r\n");
    ULONGLONG start = GetTickCount64();
    LoaderRun big;
    EXPECT_LT(GetTickCount64() - start, 10000u);
    ASSERT_EQ(big.ports, std::vector<int>{4});
    EXPECT_EQ(big.configSizes[0], 2047u + 2u);         // cut to 2047 characters, then CR LF

    Write("[Setting]\r\nComCount=3\r\n[0]\r\nComPort=-300\r\nHardwareType=6\r\n[1]\r\nComPort=513\r\n"
          "HardwareType=-1\r\n[2]\r\nComPort= 2 \r\nHardwareType=+6\r\n");
    LoaderRun mixed;
    EXPECT_EQ(mixed.ports, std::vector<int>{2});
}

TEST(ServerConfigFile, FormatWeightUsesTheSystemSeparator)
{
    wchar_t sep[8] = {};
    ASSERT_GT(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, sep, 8), 1);
    TDM::RefreshDecimalSeparator();
    std::string s = A(std::wstring_view(sep, 1));
    EXPECT_EQ(TDM::FormatWeight(0.0), "0" + s + "00");
    EXPECT_EQ(TDM::FormatWeight(12.5), "12" + s + "50");
    EXPECT_EQ(TDM::FormatWeight(-1234.567), "-1234" + s + "57");
    DeleteFileW(ConfPath().c_str());
}
