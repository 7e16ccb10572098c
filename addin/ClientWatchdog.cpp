// Keep-alive and watchdog rules of the add-in's TCP client.
#include "addin/ClientWatchdog.h"

bool IsKeepAliveChunk(std::string_view chunk)
{
    return chunk == std::string_view("\xFF\xFF\xFF", 3);
}

TWatchdogAction WatchdogTick(bool connected, bool dataSeen, bool resolving)
{
    return (connected && dataSeen) || resolving ? TWatchdogAction::Rearm : TWatchdogAction::Reconnect;
}
