// The weight message and the enciphered packet, deciphered back as a client does.
#include "server/WeightText.h"
#include "common/CryptLib.h"
#include "common/DailyKey.h"
#include <gtest/gtest.h>

TEST(WeightText, FlagsAndNumber)
{
    struct Case {
        bool connected, motion;
        double weight;
        const char* text;
    } cases[] = {
        {false, false, 0.0, "XX0,00"},   {true, false, -0.25, "CX-0,25"}, {true, false, 1234.5, "CX1234,50"},
        {true, true, 12.5, "CM12,50"},   {false, true, 12.345, "XM12,35"}, {true, false, -0.001, "CX0,00"},
    };
    for (auto c : cases)
        EXPECT_EQ(WeightText(c.connected, c.motion, c.weight), c.text);
}

TEST(WeightText, PacketDeciphersWithTheSameDay)
{
    TLocalDate day{2026, 12, 12};
    TCryptLib server;
    server.SetMultKey(WeightMultKey);
    std::string packet = WeightPacket(server, "CX12,50", day);
    ASSERT_EQ(packet.size(), 16u);
    EXPECT_EQ(packet.front(), '{');
    EXPECT_EQ(packet.back(), '}');
    for (char c : packet.substr(1, 14))
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << packet;

    TCryptLib client;
    client.SetMultKey(WeightMultKey);
    SetDailyKey(client, day);
    EXPECT_EQ(client.DecryptString(packet.substr(1, 14)), "CX12,50");

    // The next day's key does not read it.
    TCryptLib other;
    other.SetMultKey(WeightMultKey);
    SetDailyKey(other, TLocalDate{2026, 12, 13});
    EXPECT_NE(other.DecryptString(packet.substr(1, 14)), "CX12,50");

    // The same text and day always give the same packet.
    EXPECT_EQ(WeightPacket(server, "CX12,50", day), packet);
}
