// The portable half of the data module: the shared weighing state record, the one-line
// encoding of a port's settings under the key "Config", and the port loader's walk over
// the sections of PonderixSrv.conf, written against a small INI-reader interface so that
// its rules run without Windows.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TPortSettings;

struct RBlockControl {
    int32_t Count = 0;
    double Weight = 0.0;
    std::vector<double> Weights;
    std::vector<unsigned char> Connected;   // bytes, not vector<bool>: driver threads write
    bool AllConnected = false;              // different slots at the same time
    bool AnyMotion = false;
    std::vector<unsigned char> Motions;
};

// List text (lines ending in CR LF) -> one line: every LF becomes ";", CR and LF go.
std::string EncodeConfigText(std::string_view text);
// One line -> list text: every ";" becomes CR LF.
std::string DecodeConfigText(std::string_view value);

// What the loader reads from PonderixSrv.conf.
class TConfigReader {
public:
    virtual ~TConfigReader() = default;
    virtual int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const = 0;
    virtual std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const = 0;
    virtual bool SectionExists(std::string_view section) const = 0;
    // The names of all sections in the file, in any order.
    virtual std::vector<std::string> SectionNames() const = 0;
};

// One port section of the file as written: ComPort and HardwareType (-1 when missing) and
// the decoded Config list text. The settings dialog edits these records as they stand.
struct TPortRecord {
    int32_t COM = 0;
    int32_t HardwareType = 0;
    std::string Config;   // CR LF lines, Windows-1251

    bool operator==(const TPortRecord&) const = default;
};

// The one walk over the port sections: the sections "0" .. ComCount - 1 that exist, in
// ascending order, each read as it stands (no check of its values).
std::vector<TPortRecord> ReadPortRecords(const TConfigReader& ini);

// The port section numbers to visit for a ComCount of `count`: those below `count` that
// name a section of the file, ascending. Walking only the names the file holds keeps a
// huge ComCount from costing billions of look-ups.
std::vector<int32_t> PortSectionNumbers(const TConfigReader& ini, int32_t count);

// Creates the driver of a model 0 to 6 for a slot and opens its port; returns whether the
// port opened, or nothing when no driver could be created for the model. The settings are
// valid only during the call.
using TDriverStarter =
    std::function<std::optional<bool>(int model, int32_t index, uint8_t comNumber, const TPortSettings& config)>;

struct TLoadResult {
    bool Opened = false;        // the loader's result: some port opened and none failed
    int FailedPort = 0;         // the port number whose opening failed, 0 when none
};

// The port loader's walk: gives every used section a new zeroed slot (Count and the three
// arrays are replaced, so nothing of the previous run remains in them), then starts one
// driver per known model, in section order, and stops at the first port that fails to open.
// The totals are not touched: they belong to the drivers' publish step.
TLoadResult LoadPortSections(const TConfigReader& ini, RBlockControl& block, const TDriverStarter& startDriver);
