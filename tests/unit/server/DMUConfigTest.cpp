// The one-line Config encoding and the port loader's walk over PonderixSrv.conf sections,
// run against an in-memory INI file.
#include "server/DMUConfig.h"
#include "server/PortSettings.h"
#include <gtest/gtest.h>
#include <cctype>
#include <map>

namespace {

std::string Lower(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// Sections and keys as the profile service sees them: names without regard to case,
// integers optionally signed decimal, anything else the default.
class FakeIni : public TConfigReader {
public:
    FakeIni& Set(const std::string& section, const std::string& key, const std::string& value)
    {
        auto& sec = Sections[Lower(section)];
        sec.name = section;
        sec.keys[Lower(key)] = value;
        return *this;
    }
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const override
    {
        auto v = Find(section, key);
        if (!v)
            return def;
        auto n = ParseStrictInt(*v);
        return n ? *n : def;
    }
    std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const override
    {
        auto v = Find(section, key);
        return v ? *v : std::string(def);
    }
    bool SectionExists(std::string_view section) const override
    {
        auto it = Sections.find(Lower(section));
        return it != Sections.end() && !it->second.keys.empty();
    }
    std::vector<std::string> SectionNames() const override
    {
        std::vector<std::string> names;
        for (auto& [k, s] : Sections)
            names.push_back(s.name);
        return names;
    }
    mutable int Lookups = 0;

private:
    std::optional<std::string> Find(std::string_view section, std::string_view key) const
    {
        ++Lookups;
        auto s = Sections.find(Lower(section));
        if (s == Sections.end())
            return std::nullopt;
        auto k = s->second.keys.find(Lower(key));
        if (k == s->second.keys.end())
            return std::nullopt;
        return k->second;
    }
    struct Section {
        std::string name;
        std::map<std::string, std::string> keys;
    };
    std::map<std::string, Section> Sections;
};

struct Started {
    int model;
    int32_t index;
    int com;
    std::vector<std::string> lines;
};

// Runs the loader; ports listed in `failing` do not open.
struct LoaderRun {
    RBlockControl block;
    std::vector<Started> started;
    TLoadResult result;
    LoaderRun(const FakeIni& ini, std::vector<int> failing = {})
    {
        result = LoadPortSections(ini, block, [&](int model, int32_t index, uint8_t com, const TPortSettings& cfg) {
            started.push_back({model, index, com, cfg.Lines});
            return std::optional<bool>(std::find(failing.begin(), failing.end(), com) == failing.end());
        });
    }
};

FakeIni Port(FakeIni ini, const std::string& section, const std::string& com, const std::string& hw,
             const std::string& config = "")
{
    if (!com.empty())
        ini.Set(section, "ComPort", com);
    if (!hw.empty())
        ini.Set(section, "HardwareType", hw);
    ini.Set(section, "Config", config);
    return ini;
}

} // namespace

TEST(ConfigText, EncodeAndDecode)
{
    EXPECT_EQ(EncodeConfigText(""), "");
    EXPECT_EQ(EncodeConfigText("A=1\r\nB=2\r\n"), "A=1;B=2;");
    EXPECT_EQ(EncodeConfigText("A=1\rB=2\n"), "A=1B=2;");     // lone CR goes, lone LF counts
    EXPECT_EQ(DecodeConfigText(""), "");
    EXPECT_EQ(DecodeConfigText("A=1;B=2;"), "A=1\r\nB=2\r\n");
    EXPECT_EQ(DecodeConfigText(";"), "\r\n");
    std::string list = "RICELAKE_TIME_OUT=3\r\nRICELAKE_MOTION=0\r\n";
    EXPECT_EQ(DecodeConfigText(EncodeConfigText(list)), list);
}

TEST(ConfigText, DecodedListSplitsLines)
{
    TPortSettings s(DecodeConfigText("A=1;;B=2;"));
    ASSERT_EQ(s.Lines.size(), 3u);
    EXPECT_EQ(s.Lines[1], "");
    EXPECT_EQ(s.Value("a"), "1");
    EXPECT_EQ(s.Value("B"), "2");
}

TEST(PortLoader, NoComCountOrZeroStartsNothing)
{
    for (const char* count : {"", "0", "-5", "abc"}) {
        FakeIni ini = Port(FakeIni(), "0", "1", "6");
        if (*count)
            ini.Set("Setting", "ComCount", count);
        LoaderRun run(ini);
        EXPECT_TRUE(run.started.empty()) << count;
        EXPECT_FALSE(run.result.Opened);
        EXPECT_EQ(run.block.Count, 0);
    }
}

TEST(PortLoader, MissingSectionUsesUpItsNumber)
{
    FakeIni ini = Port(Port(FakeIni(), "0", "1", "6"), "2", "3", "5", "FLINTEC_FT_ED=1;");
    ini.Set("Setting", "ComCount", "3");
    LoaderRun run(ini);
    ASSERT_EQ(run.started.size(), 2u);
    EXPECT_EQ(run.started[0].com, 1);
    EXPECT_EQ(run.started[0].index, 0);
    EXPECT_EQ(run.started[1].com, 3);
    EXPECT_EQ(run.started[1].index, 1);
    EXPECT_EQ(run.started[1].model, 5);
    EXPECT_EQ(run.started[1].lines, std::vector<std::string>{"FLINTEC_FT_ED=1"});
    EXPECT_TRUE(run.result.Opened);
    EXPECT_EQ(run.block.Count, 2);
    EXPECT_EQ(run.block.Weights.size(), 2u);
}

TEST(PortLoader, SectionsBeyondComCountAreNeverRead)
{
    FakeIni ini = Port(Port(Port(FakeIni(), "0", "1", "6"), "1", "2", "6"), "2", "3", "6");
    ini.Set("Setting", "ComCount", "2");
    LoaderRun run(ini);
    ASSERT_EQ(run.started.size(), 2u);
    EXPECT_EQ(run.started[1].com, 2);
}

TEST(PortLoader, SkippedSectionsGetNoSlot)
{
    struct Case {
        const char* com;
        const char* hw;
    } cases[] = {{"0", "6"}, {"", "6"}, {"1", ""}, {"256", "6"}, {"-1", "6"}, {"1", "-3"}, {"x1", "6"}};
    for (auto c : cases) {
        FakeIni ini = Port(FakeIni(), "0", c.com, c.hw);
        ini.Set("Setting", "ComCount", "1");
        LoaderRun run(ini);
        EXPECT_TRUE(run.started.empty()) << c.com << "/" << c.hw;
        EXPECT_EQ(run.block.Count, 0) << c.com << "/" << c.hw;
    }
}

TEST(PortLoader, LowEightBitsOfPortAndModel)
{
    FakeIni ini = Port(Port(FakeIni(), "0", "257", "6"), "1", "2", "260");   // 260 & 255 = 4
    ini.Set("Setting", "ComCount", "2");
    LoaderRun run(ini);
    ASSERT_EQ(run.started.size(), 2u);
    EXPECT_EQ(run.started[0].com, 1);
    EXPECT_EQ(run.started[1].model, 4);
}

TEST(PortLoader, UnknownModelKeepsSlotWithoutDriver)
{
    FakeIni only = Port(FakeIni(), "0", "1", "7");
    only.Set("Setting", "ComCount", "1");
    LoaderRun alone(only);
    EXPECT_TRUE(alone.started.empty());
    EXPECT_FALSE(alone.result.Opened);
    EXPECT_EQ(alone.block.Count, 1);
    EXPECT_EQ(alone.block.Connected.size(), 1u);

    FakeIni mixed = Port(Port(FakeIni(), "0", "1", "7"), "1", "2", "6");
    mixed.Set("Setting", "ComCount", "2");
    LoaderRun run(mixed);
    ASSERT_EQ(run.started.size(), 1u);
    EXPECT_EQ(run.started[0].index, 1);     // the unknown model holds slot 0
    EXPECT_TRUE(run.result.Opened);
    EXPECT_EQ(run.block.Count, 2);
}

TEST(PortLoader, FailedPortStopsTheLoop)
{
    FakeIni ini = Port(Port(Port(FakeIni(), "0", "1", "6"), "1", "2", "6"), "2", "3", "6");
    ini.Set("Setting", "ComCount", "3");
    LoaderRun run(ini, {2});
    ASSERT_EQ(run.started.size(), 2u);       // the third section's driver is never started
    EXPECT_FALSE(run.result.Opened);
    EXPECT_EQ(run.result.FailedPort, 2);
    EXPECT_EQ(run.block.Count, 3);           // its slot stays empty, as the failed port's does
}

TEST(PortLoader, SettingsListIsRefilledPerSection)
{
    FakeIni ini = Port(Port(FakeIni(), "0", "1", "6", "RICELAKE_MOTION=1;"), "1", "2", "6");
    ini.Set("Setting", "ComCount", "2");
    LoaderRun run(ini);
    ASSERT_EQ(run.started.size(), 2u);
    EXPECT_EQ(run.started[0].lines, std::vector<std::string>{"RICELAKE_MOTION=1"});
    EXPECT_TRUE(run.started[1].lines.empty());
}

TEST(PortLoader, EveryRunStartsFromNewEmptySlots)
{
    // What the previous run's drivers left: a RiceLake on slot 0 with 1.5 t, connected.
    struct Case {
        const char* name;
        FakeIni ini;
        int32_t count;
    };
    FakeIni unknownFirst = Port(Port(FakeIni(), "0", "1", "7"), "1", "2", "6");
    unknownFirst.Set("Setting", "ComCount", "2");
    FakeIni none;
    FakeIni fewer = Port(FakeIni(), "0", "1", "6");
    fewer.Set("Setting", "ComCount", "1");
    const Case cases[] = {
        {"an unknown model where a driver was", unknownFirst, 2},
        {"no section at all", none, 0},
        {"fewer sections", fewer, 1},
    };
    for (const Case& c : cases) {
        RBlockControl block;
        block.Count = 3;
        block.Weights = {1.5, 2.5, 3.5};
        block.Connected = {1, 1, 1};
        block.Motions = {1, 0, 1};
        LoadPortSections(c.ini, block, [](int, int32_t, uint8_t, const TPortSettings&) { return std::optional<bool>(true); });
        EXPECT_EQ(block.Count, c.count) << c.name;
        EXPECT_EQ(block.Weights, std::vector<double>(c.count, 0.0)) << c.name;
        EXPECT_EQ(block.Connected, std::vector<unsigned char>(c.count, 0)) << c.name;
        EXPECT_EQ(block.Motions, std::vector<unsigned char>(c.count, 0)) << c.name;
    }
}

TEST(PortLoader, AllSlotsExistBeforeTheFirstDriverStarts)
{
    // A started driver writes its slot from its own thread: the arrays must neither grow
    // nor move while the later sections are loaded.
    FakeIni ini = Port(Port(Port(FakeIni(), "0", "1", "6"), "1", "2", "7"), "2", "3", "2");
    ini.Set("Setting", "ComCount", "3");
    RBlockControl block;
    std::vector<const double*> buffers;
    std::vector<size_t> sizes;
    LoadPortSections(ini, block, [&](int, int32_t, uint8_t, const TPortSettings&) {
        buffers.push_back(block.Weights.data());
        sizes.push_back(block.Connected.size() + block.Motions.size() + block.Weights.size());
        return std::optional<bool>(true);
    });
    ASSERT_EQ(buffers.size(), 2u);
    EXPECT_EQ(buffers[0], buffers[1]);
    EXPECT_EQ(buffers[1], block.Weights.data());
    EXPECT_EQ(sizes, (std::vector<size_t>{9, 9}));
    EXPECT_EQ(block.Count, 3);
}

TEST(PortLoader, HugeComCountCostsOnlyTheSectionsPresent)
{
    FakeIni ini = Port(Port(FakeIni(), "5", "1", "6"), "007", "2", "6");   // "007" is not "7"
    ini.Set("Setting", "ComCount", "2147483647").Set("other", "x", "1");
    LoaderRun run(ini);
    ASSERT_EQ(run.started.size(), 1u);
    EXPECT_EQ(run.started[0].com, 1);
    EXPECT_LT(ini.Lookups, 20);
}

TEST(PortLoader, OnlySectionNamesTheLoopWouldWriteAreVisited)
{
    FakeIni ini;
    for (const char* name : {"+1", "-0", "01", " 3 ", "x4", "4e1", "2147483648", "2147483646", "2", "0", ""})
        ini.Set(name, "ComPort", "1");
    EXPECT_EQ(PortSectionNumbers(ini, INT32_MAX), (std::vector<int32_t>{0, 2, 3, 2147483646}));
    EXPECT_EQ(PortSectionNumbers(ini, 3), (std::vector<int32_t>{0, 2}));
}
