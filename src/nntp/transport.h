// A connection to a news server: plain TCP, or TLS over it. The exchange and
// the survey speak through this and never ask which one they have.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "nntp/socket_layer.h"

namespace feedwatch {

// How one send or one receive over a connection ended.
enum class transfer_outcome {
    moved,     // `count` bytes sent or received, at least one
    closed,    // the peer ended the connection in order (receives only)
    failed,    // a socket or TLS error
    timed_out, // no byte before the deadline (receives only)
};

struct transfer {
    transfer_outcome outcome = transfer_outcome::failed;
    std::size_t count = 0;

    bool moved() const { return outcome == transfer_outcome::moved; }
};

// The socket layer's answer (a count, 0 for a peer that closed,
// SOCKET_ERROR or RECEIVE_TIMED_OUT) as a transfer.
transfer transfer_of(long result);

// What a connection is, once made: for the results, never for the dialogue.
struct connection_facts {
    std::string address; // the address that answered, as address_text writes it
    std::string tls_protocol;
    std::string tls_cipher;
    // The server's certificate, over TLS: its subject on one line (RFC 2253)
    // and the end of its validity in Unix seconds.
    std::string certificate_subject;
    std::optional<std::int64_t> certificate_not_after;
};

class connection {
  public:
    virtual ~connection() = default;
    connection() = default;
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;

    // One send: moved with the count sent (perhaps less than all), or failed.
    virtual transfer send(std::span<const char> bytes) = 0;
    // One receive, waiting no later than `deadline`.
    virtual transfer receive(std::span<char> into, reply_deadline deadline) = 0;
    // Ends the connection at once, so that later exchanges fail at once.
    virtual void shut_down() = 0;
    // True only for TLS whose certificate was verified for the entry's host:
    // the one kind of connection a password may cross.
    virtual bool encrypted() const { return false; }

    connection_facts facts;
};

// Plain TCP: the socket layer's calls as they stand.
class plain_connection final : public connection {
  public:
    explicit plain_connection(unique_socket sock) : sock_(std::move(sock)) {}

    transfer send(std::span<const char> bytes) override;
    transfer receive(std::span<char> into, reply_deadline deadline) override;
    void shut_down() override;

  private:
    unique_socket sock_;
};

} // namespace feedwatch
