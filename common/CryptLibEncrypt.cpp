// The enciphering half of TCryptLib: only the server links it.
#include "common/CryptLib.h"

#include <algorithm>
#include <utility>

namespace {
constexpr uint32_t BlockBytes = 32768;
}

void TCryptLib::EncodeBuffer(uint8_t* block, uint32_t length)
{
    MakePermutation(length);
    const uint32_t mult = static_cast<uint32_t>(FMultKey);
    const uint32_t add = static_cast<uint32_t>(FAddKey);
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t r = NextRandom(255);
        block[i] = static_cast<uint8_t>(block[i] ^ XorBytes(Key2) ^ r);
        Key2 = (block[i] + Key2 + Key3) * mult + add;
    }
    for (uint32_t i = 0; i < length; ++i)
        std::swap(block[i], block[FPerm[i] - 1]);
}

std::string TCryptLib::EncryptString(const std::string& text)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    const TCallScope scope(*this);   // also when an allocation throws
    std::string result;
    result.reserve(text.size() * 2);
    FWork.resize(std::min<std::size_t>(text.size(), BlockBytes));
    // A text of exactly k * 32768 bytes ends in an empty block, which draws nothing.
    for (std::size_t start = 0; start < text.size(); start += BlockBytes) {
        const auto length = static_cast<uint32_t>(std::min<std::size_t>(text.size() - start, BlockBytes));
        std::copy_n(text.data() + start, length, FWork.data());
        EncodeBuffer(FWork.data(), length);
        for (uint32_t i = 0; i < length; ++i) {
            result.push_back(Digits[FWork[i] >> 4]);
            result.push_back(Digits[FWork[i] & 0x0F]);
        }
    }
    return result;
}
