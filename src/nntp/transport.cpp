#include "nntp/transport.h"

namespace feedwatch {

long plain_connection::send(std::span<const char> bytes) {
    return send_bytes(sock_.get(), bytes.data(), bytes.size());
}

long plain_connection::receive(std::span<char> into, reply_deadline deadline) {
    return receive_bytes(sock_.get(), into.data(), into.size(), deadline);
}

void plain_connection::shut_down() {
    shutdown_socket(sock_.get());
}

} // namespace feedwatch
