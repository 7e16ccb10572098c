// The TCP client's keep-alive chunk and its watchdog's decision.
#include "addin/ClientWatchdog.h"

#include <gtest/gtest.h>

#include <string>

TEST(KeepAlive, OnlyExactlyThreeFFBytes)
{
    using namespace std::string_literals;
    struct Case {
        std::string chunk;
        bool keepAlive;
    } cases[] = {
        {"\xFF\xFF\xFF"s, true},
        {"яяя"s, true},   // the same three bytes as Windows-1251 text
        {""s, false},
        {"\xFF\xFF"s, false},
        {"\xFF\xFF\xFF\xFF"s, false},
        {"\xFF\xFF\xFF{"s, false},
        {"{\xFF\xFF\xFF"s, false},
        {"\xFE\xFF\xFF"s, false},
        {"\0\0\0"s, false},
        {"{A}"s, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsKeepAliveChunk(c.chunk), c.keepAlive) << c.chunk.size() << " bytes";
}

TEST(Watchdog, RearmsOnlyWhenConnectedAndDataSeenOrWhileTheNameIsLookedUp)
{
    struct Case {
        bool connected, dataSeen, resolving;
        TWatchdogAction action;
    } cases[] = {
        {true, true, false, TWatchdogAction::Rearm},
        {true, false, false, TWatchdogAction::Reconnect},    // silent since the last tick
        {false, true, false, TWatchdogAction::Reconnect},    // closed by the server after a chunk
        {false, false, false, TWatchdogAction::Reconnect},   // server not reachable
        {false, false, true, TWatchdogAction::Rearm},        // a slow name server is waited for
    };
    for (const auto& c : cases)
        EXPECT_EQ(WatchdogTick(c.connected, c.dataSeen, c.resolving), c.action)
            << c.connected << c.dataSeen << c.resolving;
}
