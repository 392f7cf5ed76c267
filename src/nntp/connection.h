// Opening the TCP connection to one news server.
#pragma once

#include <cstdint>

#include "nntp/socket_layer.h"

namespace feedwatch {

inline constexpr std::uint16_t NNTP_PORT = 119;

// Prints the server's "Connecting to" line, then connects to `name` (a dotted
// IPv4 address or a host name) on `port`. The result holds no socket when no
// connection was made; the reason has been printed by then.
unique_socket connect_to_server(const char* name, std::uint16_t port);

} // namespace feedwatch
