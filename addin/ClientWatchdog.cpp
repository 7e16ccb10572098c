// Keep-alive chunk and watchdog tick of the add-in client.
#include "addin/ClientWatchdog.h"

bool IsKeepAliveChunk(std::string_view chunk)
{
    return chunk == std::string_view("\xFF\xFF\xFF", 3);
}

TWatchdogAction WatchdogTick(bool connected, bool dataSeen)
{
    return connected && dataSeen ? TWatchdogAction::Rearm : TWatchdogAction::Reconnect;
}
