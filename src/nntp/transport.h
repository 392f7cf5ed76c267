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

    // SOCKET_ERROR on failure, else the count sent.
    virtual long send(std::span<const char> bytes) = 0;
    // One receive, waiting no later than `deadline`: a positive count, 0 when
    // the peer closed, SOCKET_ERROR, or RECEIVE_TIMED_OUT.
    virtual long receive(std::span<char> into, reply_deadline deadline) = 0;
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

    long send(std::span<const char> bytes) override;
    long receive(std::span<char> into, reply_deadline deadline) override;
    void shut_down() override;

  private:
    unique_socket sock_;
};

} // namespace feedwatch
