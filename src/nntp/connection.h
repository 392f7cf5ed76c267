// Opening the connection to the news server of one [Hosts] entry, as the
// configuration read it: its addresses tried as happy eyeballs do (a dead
// address never hides a live one), and TLS started where the entry asks.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/survey_result.h"
#include "nntp/server_entry.h"
#include "nntp/socket_layer.h"
#include "nntp/transport.h"

namespace feedwatch {

// The next address is tried this long after the one before it began,
// without waiting for that one to fail.
inline constexpr std::chrono::milliseconds CONNECTION_ATTEMPT_DELAY{250};

// The order addresses are tried in: the families taken in turn, beginning
// with the family of the resolver's first (preferred) address, each in the
// resolver's order.
std::vector<network_address> connection_order(const std::vector<network_address>& addresses);

// Prints the server's "Connecting to" line, then connects to the server of
// `entry`. None when no connection was made; the reasons have been printed
// by then. Resolution, every connect and the TLS handshake share one
// connect bound.
std::unique_ptr<connection> connect_to_server(const host_entry& entry);

// The same, saying in `why` why no connection was made.
std::unique_ptr<connection> connect_to_server(const host_entry& entry, connect_failure& why,
                                              std::string& error);

} // namespace feedwatch
