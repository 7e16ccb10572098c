// The deciphering half of TCryptLib: the add-in links only this half.
#include "common/CryptLib.h"

#include <algorithm>
#include <utility>

#include "common/HexDigits.h"
#include "common/PxError.h"

namespace {
constexpr std::size_t BlockHexChars = 65536;
}

void TCryptLib::DecodeBuffer(uint32_t length)
{
    uint8_t* block = FWork.data();
    MakePermutation(length);
    for (uint32_t i = length; i-- > 0;)
        std::swap(block[i], block[FPerm[i] - 1]);
    const uint32_t mult = static_cast<uint32_t>(FMultKey);
    const uint32_t add = static_cast<uint32_t>(FAddKey);
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t c = block[i];
        const uint32_t r = NextRandom(255);
        block[i] = static_cast<uint8_t>(c ^ XorBytes(Key2) ^ r);
        Key2 = (c + Key2 + Key3) * mult + add;
    }
}

std::string TCryptLib::DecryptString(const std::string& hexText)
{
    const TCallScope scope(*this);   // also when the text is refused
    std::string result;
    result.reserve(hexText.size() / 2);
    FWork.resize(std::min(hexText.size(), BlockHexChars) / 2);
    // Whole pairs only: an odd last character is never looked at.
    for (std::size_t start = 0; start + 1 < hexText.size(); start += BlockHexChars) {
        const std::size_t blockChars = std::min(hexText.size() - start, BlockHexChars);
        const auto length = static_cast<uint32_t>(blockChars / 2);
        const char* hex = hexText.data() + start;
        for (uint32_t i = 0; i < length; ++i) {
            const int byte = HexPairValue(hex[2 * i], hex[2 * i + 1]);
            if (byte < 0)
                throw EPonderix("TCryptLib: decrypting error - not hexlook string");
            FWork[i] = static_cast<uint8_t>(byte);
        }
        DecodeBuffer(length);
        result.append(reinterpret_cast<const char*>(FWork.data()), length);
    }
    return result;
}
