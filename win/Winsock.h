// What the client and the listening socket share: why a socket operation failed, the
// owner of a socket handle (in the manner of win/Handles.h, apart from it because winsock2.h
// must come before windows.h) and the use of Winsock for an object's life.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <string>

#include "win/Handles.h"

// Why a socket operation failed: the Winsock (or system) error code and its text.
struct TSocketError {
    int Code = 0;
    std::wstring Reason;
    explicit operator bool() const { return Code != 0; }
};

// The system's text for a Winsock or Win32 error code (never empty).
std::wstring SocketErrorText(int code);
// The error of a code, with its text.
inline TSocketError SocketError(int code) { return TSocketError{code, SocketErrorText(code)}; }

namespace handle_traits {

// A socket is cut off from its event window first: no event of it arrives after the close,
// even when the handle number is soon given to another socket.
struct TSocket {
    using TValue = SOCKET;
    static TValue Invalid() { return INVALID_SOCKET; }
    static void Close(TValue s)
    {
        WSAAsyncSelect(s, nullptr, 0, 0);
        closesocket(s);
    }
};

}  // namespace handle_traits

using TSocketHandle = TUniqueHandle<handle_traits::TSocket>;

// WSAStartup for the object's life, WSACleanup at its end.
class TWinsockUse {
public:
    TWinsockUse();
    ~TWinsockUse();
    TWinsockUse(const TWinsockUse&) = delete;
    TWinsockUse& operator=(const TWinsockUse&) = delete;
    // The error of WSAStartup, 0 when Winsock is in use.
    int Error() const { return FError; }

private:
    int FError;
};
