// TLS from the first byte (nntps://): the handshake with its deadline, the
// certificate checks and the encrypted connection, all with OpenSSL.
#pragma once

#include <memory>
#include <string>

#include "nntp/server_entry.h"
#include "nntp/transport.h"

namespace feedwatch {

// Runs the handshake on a connected socket before `deadline`, verifying the
// chain against the system's trust store (SSL_CERT_FILE and SSL_CERT_DIR
// override it) and the certificate against the entry's host name, or for an
// address entry against `connected`, the address it reached. Prints one line
// saying how the connection is encrypted, or why the handshake failed; none
// on failure.
std::unique_ptr<connection> start_tls(unique_socket sock, const server_entry& entry,
                                      const network_address& connected, reply_deadline deadline);

} // namespace feedwatch
