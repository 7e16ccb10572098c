// The settings list of one COM port: NAME=VALUE lines as the port dialog writes them and
// the drivers read them. Lookup folds case with the system's 1251 table; the first line
// that carries a name wins; numbers must be plain decimal integers, anything else is
// treated as missing so that the reader takes its own default.
#include "server/PortSettings.h"

#include "common/QStrings.h"

namespace {

bool SameNameNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (UpperCaseTable1251[static_cast<unsigned char>(a[i])] !=
            UpperCaseTable1251[static_cast<unsigned char>(b[i])])
            return false;
    }
    return true;
}

// The line whose name (the text before its first "=") is `name`; nullptr when none.
const std::string* FindLine(const std::vector<std::string>& lines, std::string_view name)
{
    for (const std::string& line : lines) {
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;  // a line without "=" names nothing
        if (SameNameNoCase(std::string_view(line).substr(0, eq), name))
            return &line;
    }
    return nullptr;
}

} // namespace

void TPortSettings::SetText(std::string_view text)
{
    Lines.clear();
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            Lines.emplace_back(text.substr(start, i - start));
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    if (start < text.size())
        Lines.emplace_back(text.substr(start));
}

std::string TPortSettings::Text() const
{
    std::string result;
    for (const std::string& line : Lines) {
        result += line;
        result += "\r\n";
    }
    return result;
}

std::string TPortSettings::Value(std::string_view name) const
{
    const std::string* line = FindLine(Lines, name);
    if (!line)
        return {};
    return line->substr(line->find('=') + 1);
}

bool TPortSettings::Has(std::string_view name) const
{
    return FindLine(Lines, name) != nullptr;
}

bool TPortSettings::Flag(std::string_view name) const
{
    return Value(name) == "1";
}

std::optional<int32_t> TPortSettings::Int(std::string_view name) const
{
    return ParseStrictInt(Value(name));
}

int32_t TPortSettings::IntDef(std::string_view name, int32_t fallback) const
{
    return Int(name).value_or(fallback);
}

void TPortSettings::Add(std::string_view name, std::string_view value)
{
    std::string line(name);
    line += '=';
    line += value;
    Lines.push_back(std::move(line));
}
