// Opening the connection to one news server: its entry read, its addresses
// tried one after another, and TLS started where the entry asks for it.
#pragma once

#include <memory>

#include "nntp/server_entry.h"
#include "nntp/transport.h"

namespace feedwatch {

// Prints the server's "Connecting to" line, then connects to the entry
// `text` as written in [Hosts] and as `reading` read it. None when no
// connection was made; the reasons have been printed by then. Resolution,
// every connect and the TLS handshake share one connect bound.
std::unique_ptr<connection> connect_to_server(const char* text, const entry_reading& reading);

// The same, reading the entry itself.
std::unique_ptr<connection> connect_to_server(const char* text);

} // namespace feedwatch
