// Winsock pieces shared by the client and the listening socket.
#include "win/Winsock.h"
#include "win/Module.h"

std::wstring SocketErrorText(int code)
{
    std::wstring result = SystemMessage(static_cast<DWORD>(code));
    if (result.empty())
        result = L"Winsock error " + std::to_wstring(code);
    return result;
}

TWinsockUse::TWinsockUse()
{
    WSADATA data;
    FError = WSAStartup(MAKEWORD(2, 2), &data);
}

TWinsockUse::~TWinsockUse()
{
    if (FError == 0)
        WSACleanup();
}
