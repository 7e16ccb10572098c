// The rules of the add-in's TCP client that need no socket: the server's keep-alive chunk,
// which never reaches the framing, and the 15-second watchdog's decision.
#pragma once
#include <string_view>

// A chunk of exactly three 0xFF bytes is the server's keep-alive and is dropped.
bool IsKeepAliveChunk(std::string_view chunk);

enum class TWatchdogAction { Rearm, Reconnect };

// One watchdog tick. Connected with a chunk seen since the last tick: Rearm (the caller
// clears the data-seen mark and starts another period). Otherwise Reconnect (closing and
// opening the connection clears the mark and starts the period too). A connection that
// falls silent is thus reopened on the second tick after its last chunk, and one that never
// delivers, or is down, on the first. While the host name is still being looked up: Rearm,
// so a name server slower than the period is waited for instead of asked again and again.
TWatchdogAction WatchdogTick(bool connected, bool dataSeen, bool resolving = false);
