// TIniFile over GetPrivateProfileStringW / WritePrivateProfileStringW.
#include "win/IniFile.h"
#include "common/NumberText.h"
#include "win/WinText.h"
#include <windows.h>

std::optional<int32_t> ParseIniInteger(std::string_view text)
{
    // The profile functions hand back a value with the blanks around it; the number
    // inside follows the same rule as a port setting's.
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return ParseStrictInt(text);
}

int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) const
{
    std::string text = ReadString(section, key, "");
    return ParseIniInteger(text).value_or(def);
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const
{
    wchar_t buffer[2048];
    std::wstring s = W(section), k = W(key), d = W(def);
    DWORD n = GetPrivateProfileStringW(s.c_str(), k.c_str(), d.c_str(), buffer, 2048, FFileName.c_str());
    return A(std::wstring_view(buffer, n));
}

bool TIniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value)
{
    return WriteString(section, key, std::to_string(value));
}

bool TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    std::wstring s = W(section), k = W(key), v = W(value);
    return WritePrivateProfileStringW(s.c_str(), k.c_str(), v.c_str(), FFileName.c_str()) != FALSE;
}

bool TIniFile::SectionExists(std::string_view section) const
{
    // The key names of the section, each ended by a zero; an empty list means none.
    wchar_t buffer[16];
    std::wstring s = W(section);
    DWORD n = GetPrivateProfileStringW(s.c_str(), nullptr, L"", buffer, 16, FFileName.c_str());
    return n > 0;
}

void TIniFile::UpdateFile()
{
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, FFileName.c_str());
}

std::vector<std::string> TIniFile::ReadSections() const
{
    // Names each ended by a zero, the list by a second zero; a full buffer means "grow".
    std::vector<wchar_t> buffer(4096);
    DWORD n;
    for (;;) {
        n = GetPrivateProfileSectionNamesW(buffer.data(), static_cast<DWORD>(buffer.size()), FFileName.c_str());
        if (n < buffer.size() - 2 || buffer.size() >= (1u << 24))
            break;
        buffer.resize(buffer.size() * 4);
    }
    std::vector<std::string> names;
    const wchar_t* p = buffer.data();
    const wchar_t* end = p + n;
    while (p < end && *p) {
        std::wstring_view name(p);
        names.push_back(A(name));
        p += name.size() + 1;
    }
    return names;
}
