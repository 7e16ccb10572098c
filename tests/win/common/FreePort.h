// A TCP port for one test, taken at run time: two test runs on one machine (or two suites
// side by side) then never meet on a fixed number. The port is drawn at random below the
// kernel's ephemeral range (32768 and up), which the system also hands to outgoing
// connections and which a Wine listener is now and then refused; it is checked free by
// binding it once. Needs WSAStartup done.
#pragma once
#include <winsock2.h>

#include <cstdint>
#include <random>

namespace testport {

inline bool CanListen(uint16_t port)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(s, 1) == 0;
    closesocket(s);
    return ok;
}

// A free port in [20000, 32767]; 0 when none was found in a few hundred draws.
inline uint16_t FreeTcpPort()
{
    static std::mt19937 draw{std::random_device{}() ^ static_cast<unsigned>(GetTickCount64()) ^
                             static_cast<unsigned>(GetCurrentProcessId() << 16)};
    std::uniform_int_distribution<int> pick(20000, 32767);
    for (int i = 0; i < 400; ++i) {
        const auto port = static_cast<uint16_t>(pick(draw));
        if (CanListen(port))
            return port;
    }
    return 0;
}

} // namespace testport
