// QStrings: the documented edge cases as tables, then each routine against a few-line
// reference over random Windows-1251 texts.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>

#include "common/QStrings.h"

namespace {

const int32_t WholeText = 2147483647;

// Upper-case by the table's own definition: the two alphabets and fifteen Cyrillic extras.
unsigned char ReferenceUpper(unsigned char c)
{
    if (c >= 'a' && c <= 'z')
        return static_cast<unsigned char>(c - 0x20);
    if (c >= 0xE0)
        return static_cast<unsigned char>(c - 0x20);
    const std::string lower = "ђѓљњќћџўјґёєїіѕ";
    const std::string upper = "ЂЃЉЊЌЋЏЎЈҐЁЄЇІЅ";
    const auto at = lower.find(static_cast<char>(c));
    return at == std::string::npos ? c : static_cast<unsigned char>(upper[at]);
}

int32_t ReferenceFind(const std::string& sub, const std::string& text, int32_t start, bool noCase)
{
    if (sub.empty())
        return 0;
    for (int64_t at = std::max(start, 1) - 1; at + static_cast<int64_t>(sub.size()) <= static_cast<int64_t>(text.size()); ++at) {
        bool match = true;
        for (std::size_t k = 0; k < sub.size() && match; ++k) {
            const auto a = static_cast<unsigned char>(text[at + k]);
            const auto b = static_cast<unsigned char>(sub[k]);
            match = noCase ? ReferenceUpper(a) == ReferenceUpper(b) : a == b;
        }
        if (match)
            return static_cast<int32_t>(at + 1);
    }
    return 0;
}

int32_t ReferenceLastBefore(const std::string& sub, const std::string& text, int32_t before)
{
    int32_t found = 0;
    for (std::size_t at = 0; !sub.empty() && at + sub.size() <= text.size(); ++at)
        if (text.compare(at, sub.size(), sub) == 0 && int64_t(at + sub.size()) <= int64_t{before} - 1)
            found = static_cast<int32_t>(at + 1);
    return found;
}

std::string ReferenceReplaceAll(const std::string& text, const std::string& find, const std::string& by)
{
    std::string result;
    std::size_t from = 0;
    for (int32_t at; !find.empty() && (at = ReferenceFind(find, text, static_cast<int32_t>(from) + 1, true)) != 0;) {
        result += text.substr(from, at - 1 - from) + by;
        from = at - 1 + find.size();
    }
    return result + text.substr(from);
}

// Short texts over a small alphabet, so that matches, near misses and case pairs are common.
class RandomText {
public:
    explicit RandomText(uint32_t seed) : FGenerator(seed) {}
    std::string Next(int maxLength)
    {
        static const std::string alphabet = "aAbB,;\r\n ёЁеЕяЯђЂіІµ\xFF\x98" + std::string(1, '\0');
        std::string text(FGenerator() % (maxLength + 1), ' ');
        for (char& c : text)
            c = alphabet[FGenerator() % alphabet.size()];
        return text;
    }
    int32_t Position(int32_t limit) { return static_cast<int32_t>(FGenerator() % (limit + 3)) - 1; }

private:
    std::mt19937 FGenerator;
};

}  // namespace

TEST(QStrings, UpperCaseTableChangesExactlyTheLowerCaseLetters)
{
    int changed = 0;
    for (int c = 0; c < 256; ++c) {
        EXPECT_EQ(UpperCaseTable1251[c], ReferenceUpper(static_cast<unsigned char>(c))) << c;
        changed += UpperCaseTable1251[c] != c;
    }
    EXPECT_EQ(changed, 73);
    EXPECT_EQ(UpperCaseTable1251[0xB5], 0xB5);   // µ has no upper-case partner here
    EXPECT_EQ(UpperCaseTable1251[0xB8], 0xA8);   // ё -> Ё
    EXPECT_EQ(UpperCaseTable1251[0xC0], 0xC0);
}

TEST(QStrings, Searches)
{
    struct Case {
        const char* routine;
        std::string sub, text;
        int32_t pos;
        int32_t expected;
    };
    const Case cases[] = {
        {"FindNoCase", "ab", "xAB", 1, 2},
        {"FindNoCase", "ab", "xAB", 3, 0},
        {"FindNoCase", "ab", "xAB", 2, 2},
        {"FindNoCase", "", "xAB", 1, 0},
        {"FindNoCase", "ab", "", 1, 0},
        {"FindNoCase", "abcd", "abc", 1, 0},
        {"FindNoCase", "ЁЖ", "ёжик", 1, 1},
        {"FindNoCase", "е", "ёЁЕ", 1, 3},
        {"FindNoCase", "ab", "ABab", 0, 1},        // below 1 counts as 1
        {"FindNoCase", "ab", "ABab", -5, 1},
        {"FindNoCase", "ab", "ABab", INT_MIN, 1},
        {"FindNoCase", "b", "ab", WholeText, 0},
        {"FindNoCase", "AAB", "aaaaaab", 1, 5},
        {"FindForward", "}", "{12}", 1, 4},
        {"FindForward", "b", "aB", 1, 0},
        {"FindForward", "}", "{12}", 0, 4},
        {"FindForward", "}", "{12}{34}", 5, 8},
        {"FindForward", "{", "", 1, 0},
        {"FindForward", "", "{12}", 1, 0},
        {"FindForward", "12}", "{12}", 2, 2},
        {"FindForward", "12}", "{12}", 3, 0},
        {"FindForward", std::string("\0", 1), std::string("a\0b", 3), 1, 2},
        {"FindLastBefore", ",", "1,2,3", WholeText, 4},
        {"FindLastBefore", ",", "1,2,3", 4, 2},
        {"FindLastBefore", ",", "1,2,3", 5, 4},
        {"FindLastBefore", ",", "1,2,3", 1, 0},
        {"FindLastBefore", ",", "1,2,3", 0, 0},
        {"FindLastBefore", ",", "1,2,3", INT_MIN, 0},
        {"FindLastBefore", ",2", "1,2,3", 3, 0},   // would run past BeforePos - 1
        {"FindLastBefore", ",2", "1,2,3", 4, 2},
        {"FindLastBefore", "", "1,2,3", WholeText, 0},
        {"FindLastBefore", ",", "", WholeText, 0},
        {"FindLastBefore", "1,2,3,", "1,2,3", WholeText, 0},
        {"FindLastBefore", "aa", "aaaa", WholeText, 3},
    };
    for (const Case& c : cases) {
        const std::string routine = c.routine;
        const int32_t found = routine == "FindNoCase"    ? FindNoCase(c.sub, c.text, c.pos)
                              : routine == "FindForward" ? FindForward(c.sub, c.text, c.pos)
                                                         : FindLastBefore(c.sub, c.text, c.pos);
        EXPECT_EQ(found, c.expected) << routine << "('" << c.sub << "', '" << c.text << "', " << c.pos << ")";
    }
}

TEST(QStrings, ReplaceAllNoCase)
{
    struct Case {
        std::string text, find, by, expected;
    };
    const std::string longReplacement = "longer than the 32 bytes of a short copy: 0123456789";
    const Case cases[] = {
        {"a;b;", ";", "\r\n", "a\r\nb\r\n"},
        {"aaa", "aa", "b", "ba"},
        {"AbC", "abc", "", ""},
        {"hello", "xyz", "q", "hello"},
        {"ёЁе", "ё", "x", "xxе"},
        {"", "a", "b", ""},
        {"abc", "", "x", "abc"},
        {"a\r\nb\r\n", "\r\n", ";", "a;b;"},
        {"ABab", "ab", "Ab", "AbAb"},              // the replacement is inserted unchanged
        {"xx", "x", longReplacement, longReplacement + longReplacement},
        {"abcabc", "ABC", "", ""},
        {"zabcz", "abc", "", "zz"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReplaceAllNoCase(c.text, c.find, c.by), c.expected) << c.text << " / " << c.find;
}

TEST(QStrings, CharacterRoutines)
{
    std::string text = "1\n2\n";
    EXPECT_EQ(ReplaceCharInPlace(text, '\n', ';'), 2);
    EXPECT_EQ(text, "1;2;");
    std::string empty;
    EXPECT_EQ(ReplaceCharInPlace(empty, 'a', 'b'), 0);
    EXPECT_EQ(empty, "");
    text = "aXa";
    EXPECT_EQ(ReplaceCharInPlace(text, 'a', 'a'), 2);
    EXPECT_EQ(text, "aXa");
    text = "ёЁ";
    EXPECT_EQ(ReplaceCharInPlace(text, 'ё', 'е'), 1);   // exact bytes, no case
    EXPECT_EQ(text, "еЁ");

    EXPECT_EQ(RemoveChar(" 12 3", ' '), "123");
    EXPECT_EQ(RemoveChar("   ", ' '), "");
    EXPECT_EQ(RemoveChar("", ' '), "");
    EXPECT_EQ(RemoveChar(std::string("1\0002", 3), '\0'), "12");

    const TCharSet digits = MakeCharSet("0123456789");
    EXPECT_EQ(digits.count(), 10u);
    struct SetCase {
        std::string text, kept, removed;
    };
    const SetCase setCases[] = {
        {"ab12c3", "123", "abc"},
        {"abc", "", "abc"},
        {"123", "123", ""},
        {"", "", ""},
        {" -12.5 kg\r\n", "125", " -. kg\r\n"},
    };
    for (const SetCase& c : setCases) {
        std::string keep = c.text, remove = c.text;
        KeepCharsInSet(keep, digits);
        RemoveCharsInSet(remove, digits);
        EXPECT_EQ(keep, c.kept) << c.text;
        EXPECT_EQ(remove, c.removed) << c.text;
    }

    // High bytes and the zero byte are members like any other.
    std::string mixed = std::string("ю\0\xFF" "a", 4);
    KeepCharsInSet(mixed, MakeCharSet(std::string("\0\xFF", 2)));
    EXPECT_EQ(mixed, std::string("\0\xFF", 2));
    EXPECT_TRUE(MakeCharSet("").none());
}

TEST(QStrings, MatchesReferenceOnRandomTexts)
{
    RandomText random(20261212);
    for (int round = 0; round < 20000; ++round) {
        const std::string text = random.Next(24);
        const std::string sub = random.Next(3);
        const std::string by = random.Next(4);
        const int32_t pos = random.Position(static_cast<int32_t>(text.size()));
        ASSERT_EQ(FindNoCase(sub, text, pos), ReferenceFind(sub, text, pos, true)) << round;
        ASSERT_EQ(FindForward(sub, text, pos), ReferenceFind(sub, text, pos, false)) << round;
        ASSERT_EQ(FindLastBefore(sub, text, pos), ReferenceLastBefore(sub, text, pos)) << round;
        ASSERT_EQ(ReplaceAllNoCase(text, sub, by), ReferenceReplaceAll(text, sub, by)) << round;

        const char oldChar = sub.empty() ? 'a' : sub[0];
        const char newChar = by.empty() ? '\0' : by[0];
        std::string replaced = text, expected = text;
        int32_t count = 0;
        for (char& c : expected)
            if (c == oldChar)
                c = newChar, ++count;
        ASSERT_EQ(ReplaceCharInPlace(replaced, oldChar, newChar), count);
        ASSERT_EQ(replaced, expected);

        std::string removed;
        for (char c : text)
            if (c != oldChar)
                removed += c;
        ASSERT_EQ(RemoveChar(text, oldChar), removed);

        const TCharSet set = MakeCharSet(sub + by);
        std::string kept, dropped;
        for (char c : text)
            ((sub + by).find(c) != std::string::npos ? kept : dropped) += c;
        std::string keep = text, remove = text;
        KeepCharsInSet(keep, set);
        RemoveCharsInSet(remove, set);
        ASSERT_EQ(keep, kept);
        ASSERT_EQ(remove, dropped);
    }
}
