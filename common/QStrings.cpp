// Byte-string routines over Windows-1251 text for the drivers, the configuration code and
// the add-in's framing. Positions are 1-based, 0 means "not found", and no routine throws:
// odd arguments (empty texts, positions out of range) simply find nothing or change nothing.
// The searches and the in-place routines work on the caller's bytes and allocate nothing.
#include "common/QStrings.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr std::array<unsigned char, 256> MakeUpperCaseTable()
{
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[c] = static_cast<unsigned char>(c);
    for (int c = 0x61; c <= 0x7A; ++c)   // a-z
        table[c] = static_cast<unsigned char>(c - 0x20);
    for (int c = 0xE0; c <= 0xFF; ++c)   // а-я
        table[c] = static_cast<unsigned char>(c - 0x20);
    // The Cyrillic letters outside the two alphabets: lower-case byte, upper-case byte.
    constexpr unsigned char Extra[15][2] = {
        {0x90, 0x80}, {0x83, 0x81}, {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9D, 0x8D},
        {0x9E, 0x8E}, {0x9F, 0x8F}, {0xA2, 0xA1}, {0xBC, 0xA3}, {0xB4, 0xA5},
        {0xB8, 0xA8}, {0xBA, 0xAA}, {0xBF, 0xAF}, {0xB3, 0xB2}, {0xBE, 0xBD},
    };
    for (const auto& pair : Extra)
        table[pair[0]] = pair[1];
    return table;
}

constexpr std::array<unsigned char, 256> UpperTable = MakeUpperCaseTable();

// Positions and counts are 32-bit; a text longer than that is searched only as far as a
// 32-bit position reaches, so every answer fits.
int64_t ClampedLength(std::string_view text)
{
    return static_cast<int64_t>(std::min<std::size_t>(text.size(), INT32_MAX));
}

unsigned char Upper(char c)
{
    return UpperTable[static_cast<unsigned char>(c)];
}

// Candidates first..last are 0-based start indices in text. The first character is
// scanned four candidates a pass; the rest of a candidate is compared from its end.
template <typename Equal>
int32_t FindFrom(std::string_view sub, std::string_view text, int32_t startPos, Equal equal)
{
    const int64_t textLength = ClampedLength(text);
    const int64_t subLength = static_cast<int64_t>(sub.size());
    if (subLength == 0 || textLength == 0)
        return 0;
    const int64_t first = std::max<int64_t>(startPos, 1) - 1;
    const int64_t last = textLength - subLength;
    if (first > last)
        return 0;
    const char head = sub[0];
    auto matchesRest = [&](int64_t at) {
        for (int64_t k = subLength - 1; k >= 1; --k)
            if (!equal(text[at + k], sub[k]))
                return false;
        return true;
    };
    int64_t at = first;
    for (; at + 3 <= last; at += 4) {
        for (int64_t j = 0; j < 4; ++j)
            if (equal(text[at + j], head) && matchesRest(at + j))
                return static_cast<int32_t>(at + j + 1);
    }
    for (; at <= last; ++at)
        if (equal(text[at], head) && matchesRest(at))
            return static_cast<int32_t>(at + 1);
    return 0;
}

bool EqualNoCase(char a, char b)
{
    return a == b || Upper(a) == Upper(b);
}

bool EqualExact(char a, char b)
{
    return a == b;
}

}  // namespace

const unsigned char UpperCaseTable1251[256] = {
#define PX_ROW(r) UpperTable[r + 0], UpperTable[r + 1], UpperTable[r + 2], UpperTable[r + 3], \
    UpperTable[r + 4], UpperTable[r + 5], UpperTable[r + 6], UpperTable[r + 7]
    PX_ROW(0x00), PX_ROW(0x08), PX_ROW(0x10), PX_ROW(0x18), PX_ROW(0x20), PX_ROW(0x28),
    PX_ROW(0x30), PX_ROW(0x38), PX_ROW(0x40), PX_ROW(0x48), PX_ROW(0x50), PX_ROW(0x58),
    PX_ROW(0x60), PX_ROW(0x68), PX_ROW(0x70), PX_ROW(0x78), PX_ROW(0x80), PX_ROW(0x88),
    PX_ROW(0x90), PX_ROW(0x98), PX_ROW(0xA0), PX_ROW(0xA8), PX_ROW(0xB0), PX_ROW(0xB8),
    PX_ROW(0xC0), PX_ROW(0xC8), PX_ROW(0xD0), PX_ROW(0xD8), PX_ROW(0xE0), PX_ROW(0xE8),
    PX_ROW(0xF0), PX_ROW(0xF8),
#undef PX_ROW
};

TCharSet MakeCharSet(std::string_view chars)
{
    TCharSet set;
    for (char c : chars)
        set.set(static_cast<unsigned char>(c));
    return set;
}

int32_t FindNoCase(std::string_view subText, std::string_view text, int32_t startPos)
{
    return FindFrom(subText, text, startPos, EqualNoCase);
}

int32_t FindForward(std::string_view subText, std::string_view text, int32_t startPos)
{
    return FindFrom(subText, text, startPos, EqualExact);
}

int32_t FindLastBefore(std::string_view subText, std::string_view text, int32_t beforePos)
{
    const int64_t subLength = static_cast<int64_t>(subText.size());
    if (subLength == 0 || text.empty() || beforePos <= 1)
        return 0;
    const int64_t limit = std::min<int64_t>(int64_t{beforePos} - 1, ClampedLength(text));
    // 0-based start indices 0..limit-subLength: the occurrence ends at or before limit.
    for (int64_t at = limit - subLength; at >= 0; --at) {
        if (text[at] != subText[0])
            continue;
        int64_t k = subLength - 1;
        while (k >= 1 && text[at + k] == subText[k])
            --k;
        if (k == 0)
            return static_cast<int32_t>(at + 1);
    }
    return 0;
}

// Counts the occurrences first, then builds the result in one allocation of its final size.
std::string ReplaceAllNoCase(std::string_view text, std::string_view findText, std::string_view replaceText)
{
    const int64_t findLength = static_cast<int64_t>(findText.size());
    // The next search starts right after an occurrence, so occurrences never overlap.
    auto next = [&](int32_t pos) -> int32_t {
        const int64_t start = int64_t{pos} + findLength;
        return start > INT32_MAX ? 0 : FindNoCase(findText, text, static_cast<int32_t>(start));
    };
    int64_t count = 0;
    for (int32_t pos = FindNoCase(findText, text, 1); pos != 0; pos = next(pos))
        ++count;
    if (count == 0)
        return std::string(text);
    const int64_t newLength = static_cast<int64_t>(text.size()) +
                              count * (static_cast<int64_t>(replaceText.size()) - findLength);
    if (newLength <= 0)
        return std::string();

    std::string result(static_cast<std::size_t>(newLength), '\0');
    char* out = result.data();
    std::size_t copied = 0;   // bytes of text already taken over
    for (int32_t pos = FindNoCase(findText, text, 1); pos != 0; pos = next(pos)) {
        const std::size_t at = static_cast<std::size_t>(pos) - 1;
        out = std::copy(text.data() + copied, text.data() + at, out);
        out = std::copy(replaceText.begin(), replaceText.end(), out);
        copied = at + findText.size();
    }
    std::copy(text.data() + copied, text.data() + text.size(), out);
    return result;
}

int32_t ReplaceCharInPlace(std::string& text, char oldChar, char newChar)
{
    int32_t count = 0;
    for (char& c : text) {
        if (c == oldChar) {
            c = newChar;
            if (count < INT32_MAX)
                ++count;
        }
    }
    return count;
}

std::string RemoveChar(std::string_view text, char ch)
{
    std::string result(text.size(), '\0');
    std::size_t kept = 0;
    for (char c : text)
        if (c != ch)
            result[kept++] = c;
    result.resize(kept);
    return result;
}

void RemoveCharsInSet(std::string& text, const TCharSet& charSet)
{
    std::size_t kept = 0;
    for (char c : text)
        if (!charSet.test(static_cast<unsigned char>(c)))
            text[kept++] = c;
    text.resize(kept);
}

void KeepCharsInSet(std::string& text, const TCharSet& charSet)
{
    std::size_t kept = 0;
    for (char c : text)
        if (charSet.test(static_cast<unsigned char>(c)))
            text[kept++] = c;
    text.resize(kept);
}
