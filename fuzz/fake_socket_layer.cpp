#include "fake_socket_layer.h"

#include <algorithm>
#include <cstring>

#include "nntp/socket_layer.h"

namespace feedwatch {

namespace {

constexpr socket_handle FAKE_SOCKET = 3;
std::string_view server_stream;
std::size_t stream_piece_size = 1;
bool stream_shut = false;
socket_bounds fake_bounds = DEFAULT_SOCKET_BOUNDS;

} // namespace

void fuzzing::set_server_stream(std::string_view stream, std::size_t piece_size) {
    server_stream = stream;
    stream_piece_size = std::max<std::size_t>(piece_size, 1);
    stream_shut = false;
}

void set_socket_bounds(socket_bounds bounds) {
    fake_bounds = bounds;
}
socket_bounds current_socket_bounds() {
    return fake_bounds;
}
reply_deadline reply_deadline_from_now() {
    return reply_clock::now() + fake_bounds.reply;
}
int socket_layer_startup(std::uint16_t) {
    return 0;
}
void socket_layer_cleanup() {}
bool parse_dotted_ipv4(const char*, in_addr& address) {
    address.s_addr = 0;
    return true;
}
bool resolve_ipv4(const char*, in_addr&) {
    return false;
}
socket_handle open_stream_socket() {
    return FAKE_SOCKET;
}
int closesocket(socket_handle) {
    return 0;
}
connect_outcome connect_within(socket_handle, const sockaddr_in&, std::chrono::milliseconds) {
    return connect_outcome::connected;
}

long send_bytes(socket_handle, const char*, std::size_t length) {
    return stream_shut ? SOCKET_ERROR : static_cast<long>(length);
}

long receive_bytes(socket_handle, char* into, std::size_t room, reply_deadline) {
    if (stream_shut) {
        return 0;
    }
    const std::size_t count = std::min({room, stream_piece_size, server_stream.size()});
    std::memcpy(into, server_stream.data(), count);
    server_stream.remove_prefix(count);
    return static_cast<long>(count);
}

void shutdown_socket(socket_handle) {
    stream_shut = true;
}

unique_socket& unique_socket::operator=(unique_socket&& other) noexcept {
    sock_ = other.release();
    return *this;
}
unique_socket::~unique_socket() = default;
socket_handle unique_socket::release() {
    const socket_handle held = sock_;
    sock_ = INVALID_SOCKET;
    return held;
}

} // namespace feedwatch
