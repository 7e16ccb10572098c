// TCryptLib: the wire format pinned by known answers, round trips at the block edges,
// the hexadecimal reader, the setters and their errors.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <random>
#include <string>

#include "common/CryptLib.h"
#include "common/DailyKey.h"
#include "common/PxError.h"

namespace {

std::string RandomBytes(std::size_t length, uint32_t seed)
{
    std::mt19937 generator(seed);
    std::string text(length, '\0');
    for (char& c : text)
        c = static_cast<char>(generator() & 0xFF);
    return text;
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

TCryptLib MakeCrypt(const std::string& password, int32_t addKey, int32_t multKey)
{
    TCryptLib crypt;
    crypt.SetPassword(password);
    crypt.SetAddKey(addKey);
    crypt.SetMultKey(multKey);
    return crypt;
}

std::string ErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const EPonderix& error) {
        return error.what();
    }
    return "(no error)";
}

const std::string NotHex = "TCryptLib: decrypting error - not hexlook string";

}  // namespace

TEST(CryptLib, ConstructorDefaults)
{
    TCryptLib crypt;
    EXPECT_EQ(crypt.Password(), "730514");
    EXPECT_EQ(crypt.AddKey(), 2693);
    EXPECT_EQ(crypt.MultKey(), 3178);
    EXPECT_TRUE(crypt.Compression);
    EXPECT_TRUE(crypt.Infile.empty());
    EXPECT_TRUE(crypt.Outfile.empty());
    EXPECT_FALSE(crypt.OnBadPassword);
}

// Worked by hand for "A" under the defaults: Key1 = 0x35303337 ("7305"), Key2 = 0x3431
// ("14"), Key3 = 0. The permutation draw moves the seed to 0x36115C14, the keystream draw
// to 0x82711C65, giving r = 255 * 0x82711C65 >> 32 = 129; x = 0x31 ^ 0x34 = 5, and
// 0x41 ^ 5 ^ 129 = 0xC5.
TEST(CryptLib, KnownAnswers)
{
    struct Case {
        std::string password;
        int32_t addKey, multKey;
        std::string text, hex;
    };
    const Case cases[] = {
        {"730514", 2693, 3178, "", ""},
        {"730514", 2693, 3178, "A", "C5"},
        {"730514", 2693, 3178, "AB", "BEAD"},
        {"12.12.2026", 46368, WeightMultKey, "CX12,35", "56D00F0E7E40A1"},
        {"01.01.1900", 2, WeightMultKey, "XM-0,25", "17562DFA96628D"},
        {"", 5, 7, "hello", "05A7286BC3"},
        {"abc", INT32_MAX, INT32_MIN, std::string("\x00\xFF\x10", 3), "DDEE1A"},
        {"abcdefghij", 1, 2, "weight", "6EA49C916B0A"},
        {"abcdefgh", 1, 2, "weight", "6CE741A9B90A"},
        {"abcd", 1, 2, "weight", "6CE3A06BC906"},
        {"abcdefghijkl", -2, -2, std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F"
                                             "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1A\x1B\x1C\x1D\x1E\x1F", 32),
         "2656BD7846D58CF6C91275B73B503B5300FDD99C7851D786B0599F6AF29EBBC1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password + " / " + c.hex);
        TCryptLib crypt = MakeCrypt(c.password, c.addKey, c.multKey);
        EXPECT_EQ(crypt.EncryptString(c.text), c.hex);
        EXPECT_EQ(crypt.DecryptString(c.hex), c.text);
    }
}

// Generator and key state run on from the first block into the second.
TEST(CryptLib, KnownAnswerAcrossBlocks)
{
    std::string text(40000, '\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    TCryptLib crypt;
    const std::string hex = crypt.EncryptString(text);
    ASSERT_EQ(hex.size(), 80000u);
    EXPECT_EQ(hex.substr(65528, 16), "7D8624DAA024827B");
    EXPECT_EQ(hex.substr(hex.size() - 16), "9F4AB4AF086DB747");
    EXPECT_EQ(crypt.DecryptString(hex), text);
}

TEST(CryptLib, RoundTripAtEveryBlockEdge)
{
    TCryptLib crypt = MakeCrypt("05.03.2026", 46086, WeightMultKey);
    for (std::size_t length : {0u, 1u, 2u, 3u, 255u, 32767u, 32768u, 32769u, 65535u, 65536u, 65537u, 100000u}) {
        SCOPED_TRACE(length);
        const std::string text = RandomBytes(length, static_cast<uint32_t>(length));
        const std::string hex = crypt.EncryptString(text);
        ASSERT_EQ(hex.size(), 2 * length);
        EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        EXPECT_EQ(crypt.DecryptString(hex), text);
        EXPECT_EQ(crypt.DecryptString(Lower(hex)), text);
    }
}

TEST(CryptLib, EveryByteValueSurvives)
{
    std::string text;
    for (int i = 0; i < 256; ++i)
        text.push_back(static_cast<char>(i));
    for (const char* password : {"", "1", "12.12.2026", "abcdefghijkl", "\xFF\xFF\xFF\xFF\xFF"}) {
        TCryptLib crypt = MakeCrypt(password, -2, INT32_MIN);
        EXPECT_EQ(crypt.DecryptString(crypt.EncryptString(text)), text) << password;
    }
}

TEST(CryptLib, MixedCaseHexDeciphersAlike)
{
    TCryptLib crypt;
    const std::string hex = crypt.EncryptString("CM123,45");
    std::string mixed = hex;
    for (std::size_t i = 0; i < mixed.size(); i += 2)
        mixed[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(mixed[i])));
    EXPECT_EQ(crypt.DecryptString(mixed), "CM123,45");
}

TEST(CryptLib, OddLastCharacterIsNeverRead)
{
    TCryptLib crypt;
    const std::string hex = crypt.EncryptString("CX0,00");
    for (const char last : {'0', 'F', 'Z', ' ', '}', '\0'}) {
        EXPECT_EQ(crypt.DecryptString(hex + last), "CX0,00") << int(last);
        EXPECT_EQ(crypt.DecryptString(std::string(1, last)), "") << int(last);
    }
    EXPECT_EQ(crypt.DecryptString(""), "");

    // 65536 digits and one stray character: a full block and a block with no pair.
    const std::string text = RandomBytes(32768, 7);
    EXPECT_EQ(crypt.DecryptString(crypt.EncryptString(text) + "?"), text);
}

TEST(CryptLib, NotHexadecimalIsRefused)
{
    TCryptLib crypt;
    const std::string good = crypt.EncryptString("CX1,00");
    const std::string bad[] = {
        "G0", "0G", " 0", "0 ", "+1", "-1", "0x", "zz", "g1", "{}", std::string("0\0", 2),
        good.substr(0, 4) + "4," + good.substr(6),
        "\xC0\xC1",
        // A bad pair in the second block, after the first has been deciphered.
        std::string(65536, 'A') + "0Q",
    };
    for (const std::string& hex : bad)
        EXPECT_EQ(ErrorOf([&] { crypt.DecryptString(hex); }), NotHex) << hex.substr(0, 8);
    // The refused call leaves nothing behind.
    EXPECT_EQ(crypt.DecryptString(good), "CX1,00");
    EXPECT_EQ(crypt.EncryptString("CX1,00"), good);
}

TEST(CryptLib, PasswordLength)
{
    TCryptLib crypt;
    crypt.SetPassword("123456789012");
    EXPECT_EQ(crypt.Password(), "123456789012");
    EXPECT_EQ(ErrorOf([&] { crypt.SetPassword("1234567890123"); }), "TCryptLib.Password is too long");
    EXPECT_EQ(crypt.Password(), "");
    crypt.SetPassword("");
    EXPECT_EQ(crypt.Password(), "");
    // Characters are bytes: 12 Cyrillic letters fit.
    crypt.SetPassword("абвгдеёжзийк");
    EXPECT_EQ(crypt.Password().size(), 12u);
}

TEST(CryptLib, KeySetters)
{
    struct Case {
        const char* name;
        void (TCryptLib::*set)(int32_t);
        int32_t (TCryptLib::*get)() const;
        const char* message;
    };
    const Case setters[] = {
        {"AddKey", &TCryptLib::SetAddKey, &TCryptLib::AddKey, "TCryptLib.AddKey is too big"},
        {"MultKey", &TCryptLib::SetMultKey, &TCryptLib::MultKey, "TCryptLib.MultKey is too big"},
    };
    for (const Case& s : setters) {
        SCOPED_TRACE(s.name);
        TCryptLib crypt;
        for (const int32_t refused : {0, -1}) {
            (crypt.*s.set)(777);
            EXPECT_EQ(ErrorOf([&] { (crypt.*s.set)(refused); }), s.message);
            EXPECT_EQ((crypt.*s.get)(), 1);
        }
        for (const int32_t accepted : {-2, 1, 2, INT32_MIN, INT32_MAX, WeightMultKey}) {
            EXPECT_EQ(ErrorOf([&] { (crypt.*s.set)(accepted); }), "(no error)");
            EXPECT_EQ((crypt.*s.get)(), accepted);
        }
    }
}

// Characters past the end and a zero byte inside a group both count as zero bytes.
TEST(CryptLib, PasswordGroupsAndZeroBytes)
{
    auto hexUnder = [](const std::string& password) {
        return MakeCrypt(password, 11, 13).EncryptString("0123456789");
    };
    EXPECT_EQ(hexUnder("abcdefghij"), hexUnder(std::string("abcdefghij\0\0", 12)));
    EXPECT_EQ(hexUnder("abcd"), hexUnder(std::string("abcd\0fgh", 8)));
    EXPECT_EQ(hexUnder("ab"), hexUnder(std::string("ab\0d", 4)));
    EXPECT_EQ(hexUnder(std::string("ab\0d", 4) + "efgh"), hexUnder(std::string("ab\0\0efgh", 8)));
    EXPECT_EQ(hexUnder(""), hexUnder(std::string("\0bcd", 4)));
    EXPECT_NE(hexUnder("abcdefghij"), hexUnder("abcdefgh"));
    EXPECT_NE(hexUnder("abcdefgh"), hexUnder("abcd"));
}

TEST(CryptLib, SameInputSameOutputWhateverCameBefore)
{
    TCryptLib first;
    const std::string hex = first.EncryptString("CM12,35");
    EXPECT_EQ(first.EncryptString("CM12,35"), hex);
    first.DecryptString(first.EncryptString(RandomBytes(40000, 1)));
    EXPECT_EQ(first.EncryptString("CM12,35"), hex);
    TCryptLib second;
    EXPECT_EQ(second.EncryptString("CM12,35"), hex);
}

// The stream carries no check value: another day's key gives other bytes of the same
// length, without an error.
TEST(CryptLib, AnotherDaysKeyDoesNotGiveTheTextBack)
{
    TCryptLib server, client;
    server.SetMultKey(WeightMultKey);
    client.SetMultKey(WeightMultKey);
    SetDailyKey(server, TLocalDate{2026, 12, 12});
    const std::string hex = server.EncryptString("CX12,35");

    SetDailyKey(client, TLocalDate{2026, 12, 12});
    EXPECT_EQ(client.DecryptString(hex), "CX12,35");
    for (const TLocalDate other : {TLocalDate{2026, 12, 13}, TLocalDate{2026, 12, 11}, TLocalDate{2025, 12, 12}}) {
        SetDailyKey(client, other);
        std::string text;
        EXPECT_NO_THROW(text = client.DecryptString(hex));
        EXPECT_EQ(text.size(), 7u);
        EXPECT_NE(text, "CX12,35");
    }
}

// Whatever arrives on the socket: either the refusal or half as many bytes, never more.
TEST(CryptLib, ArbitraryInputIsRefusedOrDecipheredSafely)
{
    std::mt19937 generator(3104);
    const std::string alphabet = "0123456789ABCDEFabcdef{} ,-GgZz\xFF";
    TCryptLib crypt;
    for (int round = 0; round < 2000; ++round) {
        std::string input(generator() % 40, ' ');
        for (char& c : input)
            c = generator() % 8 == 0 ? static_cast<char>(generator() & 0xFF) : alphabet[generator() % alphabet.size()];
        try {
            EXPECT_EQ(crypt.DecryptString(input).size(), input.size() / 2);
        } catch (const EPonderix& error) {
            EXPECT_EQ(error.what(), NotHex);
        }
    }
}
