// A reader of the weight stream: uses only the deciphering half of TCryptLib. The test
// around it checks that the linker took none of the enciphering code.
#include <cstdio>

#include "common/CryptLib.h"
#include "common/DailyKey.h"

int main(int argc, char** argv)
{
    TCryptLib crypt;
    crypt.SetMultKey(WeightMultKey);
    SetDailyKey(crypt, LocalToday());
    std::puts(crypt.DecryptString(argc > 1 ? argv[1] : "").c_str());
    return 0;
}
