// The settings dialog's reading and writing of PonderixSrv.conf and its grid texts, over an
// in-memory INI file that behaves as the profile service does (names without regard to
// case, integers strictly decimal, sections kept in the order written).
#include "server/ui/frConfigModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

namespace {

std::string Lower(std::string_view s)
{
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

std::optional<int32_t> StrictInt(const std::string& s)
{
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    if (i == s.size()) return std::nullopt;
    long long v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        v = v * 10 + (s[i] - '0');
        if (v > 0x80000000LL) return std::nullopt;
    }
    v = negative ? -v : v;
    if (v > 0x7FFFFFFFLL) return std::nullopt;
    return static_cast<int32_t>(v);
}

class MemoryIni : public TConfigReader, public TConfigWriter {
public:
    MemoryIni& Set(const std::string& section, const std::string& key, const std::string& value)
    {
        Put(section, key, value);
        return *this;
    }
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const override
    {
        auto v = Find(section, key);
        auto n = v ? StrictInt(*v) : std::nullopt;
        return n ? *n : def;
    }
    std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const override
    {
        auto v = Find(section, key);
        return v ? *v : std::string(def);
    }
    bool SectionExists(std::string_view section) const override
    {
        for (auto& s : Sections)
            if (Lower(s.Name) == Lower(section)) return true;
        return false;
    }
    std::vector<std::string> SectionNames() const override
    {
        std::vector<std::string> names;
        for (auto& s : Sections) names.push_back(s.Name);
        return names;
    }
    bool WriteInteger(const std::string& section, const std::string& key, int32_t value) override
    {
        return Write(section, key, std::to_string(value));
    }
    bool WriteString(const std::string& section, const std::string& key, const std::string& value) override
    {
        return Write(section, key, value);
    }

    // Every write in order, as "section/key=value".
    std::vector<std::string> Log;
    // Refuse the write with this index (0-based), and every later one.
    int RefuseFrom = -1;

private:
    struct Section {
        std::string Name;
        std::vector<std::pair<std::string, std::string>> Keys;
    };
    bool Write(const std::string& section, const std::string& key, const std::string& value)
    {
        if (RefuseFrom >= 0 && static_cast<int>(Log.size()) >= RefuseFrom) return false;
        Log.push_back(section + "/" + key + "=" + value);
        Put(section, key, value);
        return true;
    }
    void Put(const std::string& section, const std::string& key, const std::string& value)
    {
        auto it = std::find_if(Sections.begin(), Sections.end(),
                               [&](const Section& s) { return Lower(s.Name) == Lower(section); });
        if (it == Sections.end()) it = Sections.insert(Sections.end(), Section{section, {}});
        for (auto& kv : it->Keys)
            if (Lower(kv.first) == Lower(key)) { kv.second = value; return; }
        it->Keys.emplace_back(key, value);
    }
    std::optional<std::string> Find(std::string_view section, std::string_view key) const
    {
        for (auto& s : Sections)
            if (Lower(s.Name) == Lower(section))
                for (auto& kv : s.Keys)
                    if (Lower(kv.first) == Lower(key)) return kv.second;
        return std::nullopt;
    }
    std::vector<Section> Sections;
};

TPortRecord Rec(int32_t com, int32_t type, std::string config)
{
    TPortRecord r;
    r.COM = com;
    r.HardwareType = type;
    r.Config = std::move(config);
    return r;
}

}  // namespace

TEST(ReadConfigData, MissingFileOffersPort1901AndNoPorts)
{
    MemoryIni ini;
    TConfigData data = ReadConfigData(ini);
    EXPECT_EQ(data.TCPServerPort, 1901);
    EXPECT_TRUE(data.Records.empty());
}

TEST(ReadConfigData, ReadsSectionsInNumberOrderAndDecodesConfig)
{
    MemoryIni ini;
    ini.Set("Setting", "TCPServerPort", "2100").Set("Setting", "ComCount", "3");
    // Written out of order on purpose: the dialog walks "0", "1", "2".
    ini.Set("2", "ComPort", "7").Set("2", "HardwareType", "1").Set("2", "Config", "WE2110_TIME_OUT=3;");
    ini.Set("0", "ComPort", "1").Set("0", "HardwareType", "6").Set("0", "Config",
                                                                   "RICELAKE_TIME_OUT=3;RICELAKE_MOTION=0;");
    TConfigData data = ReadConfigData(ini);
    EXPECT_EQ(data.TCPServerPort, 2100);
    ASSERT_EQ(data.Records.size(), 2u);
    EXPECT_EQ(data.Records[0], Rec(1, 6, "RICELAKE_TIME_OUT=3\r\nRICELAKE_MOTION=0\r\n"));
    EXPECT_EQ(data.Records[1], Rec(7, 1, "WE2110_TIME_OUT=3\r\n"));
}

TEST(ReadConfigData, EdgeValuesGoIntoTheTableUnchanged)
{
    // The loader would skip these; the dialog shows them as they stand.
    MemoryIni ini;
    ini.Set("Setting", "ComCount", "4");
    ini.Set("0", "HardwareType", "2");                           // no ComPort -> -1
    ini.Set("1", "ComPort", "256").Set("1", "HardwareType", "7");
    ini.Set("2", "ComPort", "abc").Set("2", "HardwareType", "-5");
    ini.Set("3", "ComPort", "3");                                // no HardwareType, no Config
    TConfigData data = ReadConfigData(ini);
    ASSERT_EQ(data.Records.size(), 4u);
    EXPECT_EQ(data.Records[0], Rec(-1, 2, ""));
    EXPECT_EQ(data.Records[1], Rec(256, 7, ""));
    EXPECT_EQ(data.Records[2], Rec(-1, -5, ""));
    EXPECT_EQ(data.Records[3], Rec(3, -1, ""));
}

TEST(ReadConfigData, SectionsAtOrBeyondComCountAreNotRead)
{
    struct Case { const char* comCount; size_t expected; };
    for (Case c : {Case{"2", 1u}, Case{"0", 0u}, Case{"-3", 0u}, Case{"x", 0u}, Case{"2147483647", 2u}}) {
        MemoryIni ini;
        ini.Set("Setting", "ComCount", c.comCount);
        ini.Set("0", "ComPort", "1").Set("5", "ComPort", "2");
        EXPECT_EQ(ReadConfigData(ini).Records.size(), c.expected) << "ComCount " << c.comCount;
    }
}

TEST(ReadConfigData, PortTextThatIsNoNumberGivesTheDialogDefault)
{
    MemoryIni ini;
    ini.Set("Setting", "TCPServerPort", "19x01");
    EXPECT_EQ(ReadConfigData(ini).TCPServerPort, 1901);
}

TEST(WriteConfigData, KeysInTheWritersOrderAndSectionsRenumbered)
{
    MemoryIni out;
    std::vector<TPortRecord> table = {Rec(1, 6, "RICELAKE_TIME_OUT=3\r\nRICELAKE_MOTION=0\r\n"),
                                      Rec(256, 7, ""), Rec(-1, -1, "A=1\r\n")};
    ASSERT_TRUE(WriteConfigData(out, 1901, table));
    std::vector<std::string> expected = {
        "Setting/TCPServerPort=1901", "Setting/ComCount=3",
        "0/ComPort=1", "0/HardwareType=6", "0/Config=RICELAKE_TIME_OUT=3;RICELAKE_MOTION=0;",
        "1/ComPort=256", "1/HardwareType=7", "1/Config=",
        "2/ComPort=-1", "2/HardwareType=-1", "2/Config=A=1;",
    };
    EXPECT_EQ(out.Log, expected);
}

TEST(WriteConfigData, WhatIsWrittenReadsBackAsTheSameTable)
{
    MemoryIni file;
    std::vector<TPortRecord> table = {Rec(3, 0, "BU4253MX_TIME_OUT=5\r\nBU4253MX_INTERVAL_WEIGHT=0\r\n"),
                                      Rec(4, 5, "FLINTEC_FT_TIME_OUT=3\r\nFLINTEC_FT_MOTION=1\r\nFLINTEC_FT_ED=1\r\n")};
    ASSERT_TRUE(WriteConfigData(file, 65535, table));
    TConfigData back = ReadConfigData(file);
    EXPECT_EQ(back.TCPServerPort, 65535);
    EXPECT_EQ(back.Records, table);
}

TEST(WriteConfigData, RefusedWriteStopsAndReportsFailure)
{
    for (int refuse : {0, 1, 2, 4, 7}) {
        MemoryIni out;
        out.RefuseFrom = refuse;
        std::vector<TPortRecord> table = {Rec(1, 6, ""), Rec(2, 6, "")};
        EXPECT_FALSE(WriteConfigData(out, 1901, table)) << refuse;
        EXPECT_EQ(static_cast<int>(out.Log.size()), refuse) << "nothing is written after a refusal";
    }
}

TEST(GridText, ComColumn)
{
    EXPECT_EQ(ComCellText(1), L"COM1");
    EXPECT_EQ(ComCellText(256), L"COM256");
    EXPECT_EQ(ComCellText(-1), L"COM-1");
}

TEST(GridText, HardwareTypeColumn)
{
    const wchar_t* expected[] = {
        L"Модуль весов БУ-4263-М(1,2,3)", L"Модуль весов WE2110", L"Модуль весов CAS CI-XXXX",
        L"Модуль весов Микросим 0601-Б", L"Модуль весов Тензо-Измеритель БУ 4263",
        L"Модуль весов Flintec FT-XX", L"Модуль весов RiceLake 520-XX",
    };
    for (int code = 0; code < 7; ++code) EXPECT_EQ(HardwareTypeCellText(code), expected[code]) << code;
    for (int code : {-1, 7, 255, 1000000}) EXPECT_EQ(HardwareTypeCellText(code), L"") << code;
}
