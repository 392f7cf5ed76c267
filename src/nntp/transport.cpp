/*
 * Turns the socket layer's signed results into transfers, and carries plain TCP over one owned
 * socket.
 */
#include "nntp/transport.h"

namespace feedwatch {

transfer transfer_of(long result) {
    if (result > 0) {
        return {transfer_outcome::moved, static_cast<std::size_t>(result)};
    }
    if (result == 0) {
        return {transfer_outcome::closed, 0};
    }
    // Only negative results get here; each one but RECEIVE_TIMED_OUT counts as failed.
    return {result == RECEIVE_TIMED_OUT ? transfer_outcome::timed_out : transfer_outcome::failed,
            0};
}

transfer plain_connection::send(std::span<const char> bytes) {
    // A result of 0 is kept from transfer_of(), which would call it closed.
    const long sent = send_bytes(sock_.get(), bytes.data(), bytes.size());
    // Nothing sent is no success either.
    return sent > 0 ? transfer_of(sent) : transfer{transfer_outcome::failed, 0};
}

transfer plain_connection::receive(std::span<char> into, reply_deadline deadline) {
    return transfer_of(receive_bytes(sock_.get(), into.data(), into.size(), deadline));
}

void plain_connection::shut_down() {
    shutdown_socket(sock_.get());
}

} // namespace feedwatch
