// TCryptLib: the symmetric string cipher of the TCP weight stream. The server enciphers
// each weight message into upper-case hexadecimal, the add-in deciphers it. Every
// constant and step here is part of the wire format: both ends must agree bit for bit.
//
// The enciphering half (EncryptString, EncodeBuffer) lives in CryptLibEncrypt.cpp and the
// deciphering half (DecryptString, DecodeBuffer) in CryptLibDecrypt.cpp, so a program that
// only reads the stream links no enciphering code.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TCryptLib {
public:
    TCryptLib();

    // Plain fields that no operation reads.
    std::string Infile;
    std::string Outfile;
    bool Compression = true;
    std::function<void(TCryptLib*)> OnBadPassword;

    const std::string& Password() const { return FPassword; }
    int32_t AddKey() const { return FAddKey; }
    int32_t MultKey() const { return FMultKey; }

    // A password of more than 12 characters empties Password, then throws EPonderix.
    void SetPassword(const std::string& value);
    // 0 and -1 set the key to 1, then throw EPonderix.
    void SetAddKey(int32_t value);
    void SetMultKey(int32_t value);

    // Text -> upper-case hexadecimal, two digits a byte.
    std::string EncryptString(const std::string& text);
    // Hexadecimal (either case) -> text; throws EPonderix on a pair that is not hexadecimal.
    std::string DecryptString(const std::string& hexText);

private:
    // The state of one EncryptString or DecryptString call: the keys start from the
    // password, and the work buffers are emptied when the call ends, also when it throws.
    class TCallScope {
    public:
        explicit TCallScope(TCryptLib& lib) : FLib(lib) { FLib.InitKeys(); }
        ~TCallScope() { FLib.FWork = {}; FLib.FPerm = {}; }
        TCallScope(const TCallScope&) = delete;
        TCallScope& operator=(const TCallScope&) = delete;
    private:
        TCryptLib& FLib;
    };

    void InitKeys();
    // The four bytes of a key word xor-ed together.
    static uint32_t XorBytes(uint32_t word)
    {
        return (word ^ (word >> 8) ^ (word >> 16) ^ (word >> 24)) & 0xFFu;
    }
    uint32_t NextRandom(uint32_t bound);
    void EncodeBuffer(uint8_t* block, uint32_t length);
    void DecodeBuffer(uint32_t length);           // works on FWork
    void MakePermutation(uint32_t length);        // fills FPerm with the block's draws

    std::string FPassword;
    int32_t FAddKey = 0;
    int32_t FMultKey = 0;

    uint32_t Key1 = 0, Key2 = 0, Key3 = 0;
    uint32_t FSeed = 0;
    std::vector<uint8_t> FWork;   // one block, only during a call
    std::vector<uint16_t> FPerm;  // one entry per byte of a block
};
