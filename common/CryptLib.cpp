// TCryptLib: properties, key derivation and the generator that both halves of the cipher
// share. Enciphering and deciphering live in their own files so that the add-in links only
// what it uses. All key arithmetic is done on uint32_t: it wraps modulo 2^32 by definition,
// which is the wire format, and signed overflow would be undefined behaviour.
#include "common/CryptLib.h"

#include "common/PxError.h"

namespace {
constexpr std::size_t MaxPasswordLength = 12;
}

TCryptLib::TCryptLib()
{
    SetPassword("730514");
    SetAddKey(2693);
    SetMultKey(3178);
    Compression = true;
}

void TCryptLib::SetPassword(const std::string& value)
{
    if (value.size() > MaxPasswordLength) {
        FPassword.clear();
        throw EPonderix("TCryptLib.Password is too long");
    }
    FPassword = value;
}

// 0 and -1 would make the key-state update degenerate; the key is left at 1 so the
// object stays usable after the caller has been told.
void TCryptLib::SetAddKey(int32_t value)
{
    if (value == 0 || value == -1) {
        FAddKey = 1;
        throw EPonderix("TCryptLib.AddKey is too big");
    }
    FAddKey = value;
}

void TCryptLib::SetMultKey(int32_t value)
{
    if (value == 0 || value == -1) {
        FMultKey = 1;
        throw EPonderix("TCryptLib.MultKey is too big");
    }
    FMultKey = value;
}

// Key1, Key2, Key3: password characters 1-4, 5-8, 9-12 as little-endian words. Missing
// characters are zero bytes, and a zero byte ends its group (the rest of the group is zero).
void TCryptLib::InitKeys()
{
    uint32_t keys[3] = {0, 0, 0};
    for (std::size_t group = 0; group < 3; ++group) {
        for (std::size_t i = 0; i < 4; ++i) {
            const std::size_t pos = group * 4 + i;
            if (pos >= FPassword.size())
                break;
            const auto byte = static_cast<unsigned char>(FPassword[pos]);
            if (byte == 0)
                break;
            keys[group] |= uint32_t{byte} << (8 * i);
        }
    }
    Key1 = keys[0];
    Key2 = keys[1];
    Key3 = keys[2];
    FSeed = Key1;
}

// Linear congruential step, then the upper half of bound * seed: a value in [0, bound).
uint32_t TCryptLib::NextRandom(uint32_t bound)
{
    FSeed = FSeed * 134775813u + 1u;
    return static_cast<uint32_t>((uint64_t{bound} * uint64_t{FSeed}) >> 32);
}

// The partner of every byte of a block; drawn before any keystream byte of that block.
// For n >= 2 the partners lie in 1..n-1 (the bound is n-1), for n = 1 the only partner is 1.
void TCryptLib::MakePermutation(uint32_t length)
{
    FPerm.resize(length);
    for (uint32_t i = 0; i < length; ++i)
        FPerm[i] = static_cast<uint16_t>(NextRandom(length - 1) + 1);
}
