// pxclient: a TCP client of the weight stream for the end-to-end tests and the demo. It cuts
// "{...}" packets out of the byte stream (a stray "{" restarts the packet), deciphers each with
// the stream's daily key and prints one line per packet: milliseconds since the start on a
// monotonic clock, a space, the deciphered text. Events go out as lines beginning with "#".
//
//   pxclient --port N [--host H] [--seconds S] [--packets N]
//            [--mode read|noread|garbage|vanish] [--raw]
// read     reads and prints packets (the default);
// noread   connects and never reads, with the smallest receive buffer, until the time is up;
// garbage  reads and prints packets and writes random bytes to the server every 100 ms;
// vanish   connects and closes at once with a reset (no orderly shutdown).
// --raw also prints the packet as received. --seconds counts from the moment the connection
// was made, not from the start of the program (a Wine start on a busy machine can take seconds).
// Events: "# connected MS", "# connect-failed WSAERROR", at the end "# closed MS bytes=N" or
// "# server-closed MS bytes=N" (N: every byte received), so a test tells a client that was
// never let in from one that was let in and got nothing. Exit code 0 when connected, 1 otherwise.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "common/CryptLib.h"
#include "common/DailyKey.h"
#include "common/PxError.h"

namespace {

struct Options {
    std::string host = "127.0.0.1";
    int port = 0;
    double seconds = 5;
    long packets = 0;
    std::string mode = "read";
    bool raw = false;
};

LARGE_INTEGER g_freq, g_start;

long long NowMs()
{
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return (t.QuadPart - g_start.QuadPart) * 1000 / g_freq.QuadPart;
}

void Line(const std::string& s)
{
    std::string l = s + "\n";
    fwrite(l.data(), 1, l.size(), stdout);
    fflush(stdout);
}

std::string Decipher(const std::string& hex)
{
    TCryptLib crypt;
    crypt.SetMultKey(WeightMultKey);
    SetDailyKey(crypt, LocalToday());
    return crypt.DecryptString(hex);
}

// Cuts packets from the front of buffer; a "{" inside an open packet starts a new one.
void CutPackets(std::string& buffer, const Options& o, long& count)
{
    for (;;) {
        size_t open = buffer.find('{');
        if (open == std::string::npos) {
            buffer.clear();
            return;
        }
        size_t close = buffer.find('}', open + 1);
        size_t reopen = buffer.find('{', open + 1);
        if (reopen != std::string::npos && (close == std::string::npos || reopen < close)) {
            buffer.erase(0, reopen);
            continue;
        }
        if (close == std::string::npos) {
            buffer.erase(0, open);
            return;
        }
        std::string hex = buffer.substr(open + 1, close - open - 1);
        buffer.erase(0, close + 1);
        std::string text;
        try {
            text = Decipher(hex);
        } catch (const EPonderix& e) {
            text = std::string("!error ") + e.what();
        }
        std::string line = std::to_string(NowMs()) + " " + text;
        if (o.raw)
            line += " {" + hex + "}";
        Line(line);
        ++count;
    }
}

int Run(const Options& o)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return 1;
    if (o.mode == "noread") {
        int size = 1;
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(o.port));
    inet_pton(AF_INET, o.host.c_str(), &addr.sin_addr);
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        Line("# connect-failed " + std::to_string(WSAGetLastError()));
        closesocket(s);
        return 1;
    }
    const long long connectedMs = NowMs();
    Line("# connected " + std::to_string(connectedMs));

    if (o.mode == "vanish") {
        linger l{1, 0};
        setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
        closesocket(s);
        Line("# closed " + std::to_string(NowMs()));
        return 0;
    }

    const long long endMs = connectedMs + static_cast<long long>(o.seconds * 1000);
    if (o.mode == "noread") {
        while (NowMs() < endMs)
            Sleep(50);
        closesocket(s);
        Line("# closed " + std::to_string(NowMs()));
        return 0;
    }

    std::mt19937 rng(12345);
    std::string buffer;
    long count = 0;
    long long received = 0;
    auto bytes = [&] { return " bytes=" + std::to_string(received); };
    long long nextGarbage = 0;
    for (;;) {
        long long now = NowMs();
        if (now >= endMs || (o.packets > 0 && count >= o.packets))
            break;
        if (o.mode == "garbage" && now >= nextGarbage) {
            char junk[64];
            for (char& c : junk)
                c = static_cast<char>(rng());
            send(s, junk, sizeof junk, 0);
            nextGarbage = now + 100;
        }
        fd_set rd;
        FD_ZERO(&rd);
        FD_SET(s, &rd);
        long long wait = endMs - now;
        if (o.mode == "garbage" && wait > 100)
            wait = 100;
        timeval tv{static_cast<long>(wait / 1000), static_cast<long>((wait % 1000) * 1000)};
        int ready = select(0, &rd, nullptr, nullptr, &tv);
        if (ready < 0)
            break;
        if (ready == 0)
            continue;
        char chunk[4096];
        int n = recv(s, chunk, sizeof chunk, 0);
        if (n <= 0) {
            Line("# server-closed " + std::to_string(NowMs()) + bytes());
            closesocket(s);
            return 0;
        }
        received += n;
        buffer.append(chunk, static_cast<size_t>(n));
        CutPackets(buffer, o, count);
    }
    closesocket(s);
    Line("# closed " + std::to_string(NowMs()) + bytes());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    _setmode(_fileno(stdout), _O_BINARY);
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                fprintf(stderr, "pxclient: %s needs a value\n", a.c_str());
                exit(2);
            }
            return argv[++i];
        };
        if (a == "--host") o.host = value();
        else if (a == "--port") o.port = atoi(value().c_str());
        else if (a == "--seconds") o.seconds = atof(value().c_str());
        else if (a == "--packets") o.packets = atol(value().c_str());
        else if (a == "--mode") o.mode = value();
        else if (a == "--raw") o.raw = true;
        else {
            fprintf(stderr, "pxclient: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (o.port <= 0) {
        fprintf(stderr, "usage: pxclient --port N [--host H] [--seconds S] [--packets N] [--mode M] [--raw]\n");
        return 2;
    }
    QueryPerformanceFrequency(&g_freq);
    QueryPerformanceCounter(&g_start);
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return 1;
    int rc = Run(o);
    WSACleanup();
    return rc;
}
