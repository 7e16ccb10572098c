// The add-in client's connection watchdog decisions: the server's keep-alive chunk, and
// what a tick of the watchdog timer does.
#pragma once
#include <string_view>

// Exactly three bytes 0xFF: a keep-alive that carries no weight.
bool IsKeepAliveChunk(std::string_view chunk);

enum class TWatchdogAction { Rearm, Reconnect };
// A tick re-arms only for an open connection that delivered data since the last tick.
TWatchdogAction WatchdogTick(bool connected, bool dataSeen);
