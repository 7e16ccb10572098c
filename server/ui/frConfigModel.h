// The portable half of the configuration frame: the port table as the settings dialog
// loads it from PonderixSrv.conf and writes it back (keys in the writer's fixed order),
// and the texts of the table's two grid columns. Windows reading and writing go through
// the small reader and writer interfaces, so these rules run and are tested natively.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>
#include "server/DMUConfig.h"
#include "server/ui/AddEditCOMModel.h"

// The settings dialog's offer when the file names no TCP port.
inline constexpr int32_t DefaultTCPServerPort = 1901;

struct TConfigData {
    int32_t TCPServerPort = DefaultTCPServerPort;
    std::vector<TPortRecord> Records;   // file order
};

// Reads the file as the dialog does: the port, then the port records (ReadPortRecords).
TConfigData ReadConfigData(const TConfigReader& ini);

// Where the writer puts keys; false when the platform refused the write.
class TConfigWriter {
public:
    virtual ~TConfigWriter() = default;
    virtual bool WriteInteger(const std::string& section, const std::string& key, int32_t value) = 0;
    virtual bool WriteString(const std::string& section, const std::string& key, const std::string& value) = 0;
};

// Writes Setting/TCPServerPort, Setting/ComCount, then one section per record named by its
// position: ComPort, HardwareType, Config (encoded). Stops at the first refused write and
// returns false.
bool WriteConfigData(TConfigWriter& out, int32_t tcpPort, std::span<const TPortRecord> records);

// Cell texts of the grid: "COM" and the number; the model's name, empty outside 0 to 6.
std::wstring ComCellText(int32_t com);
std::wstring HardwareTypeCellText(int32_t hardwareType);
