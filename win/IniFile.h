// INI files through the Win32 private-profile functions. Section, key and value texts are
// Windows-1251 byte strings (what the system stores); the file name is wide. Every call
// opens and reads the file anew, as the profile functions do; a missing file reads empty.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// An optionally signed decimal integer that fills the whole text (blanks around it
// allowed) and fits 32 bits.
std::optional<int32_t> ParseIniInteger(std::string_view text);

class TIniFile {
public:
    explicit TIniFile(std::wstring fileName) : FFileName(std::move(fileName)) {}
    const std::wstring& FileName() const { return FFileName; }

    // The default when the key is missing or its text is not such an integer.
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
    // At most 2047 characters; the default when the key is missing.
    std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
    bool WriteInteger(std::string_view section, std::string_view key, int32_t value);
    bool WriteString(std::string_view section, std::string_view key, std::string_view value);
    // True when the section holds at least one key.
    bool SectionExists(std::string_view section) const;
    // The names of every section of the file.
    std::vector<std::string> ReadSections() const;
    // Writes cached changes to disk.
    void UpdateFile();

private:
    std::wstring FFileName;
};
