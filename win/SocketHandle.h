// The owner of a Winsock socket, in the manner of win/Handles.h. Apart from it because
// winsock2.h must come before windows.h.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include "win/Handles.h"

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
