/*
 * Answers the socket calls from memory: received bytes are cut from a scripted stream, and sent
 * bytes are dropped but counted as sent. The stream, its piece size, the shut flag and the bounds
 * are shared by all handles. set_server_stream therefore has to come before each run; it leaves
 * the bounds as they were.
 */
#include "fake_socket_layer.h"

#include <algorithm>
#include <cstring>

#include "nntp/socket_layer.h"

namespace feedwatch {

namespace {

std::string_view server_stream;
std::size_t stream_piece_size = 1;
bool stream_shut = false;
socket_bounds fake_bounds = DEFAULT_SOCKET_BOUNDS;

} // namespace

void fuzzing::set_server_stream(std::string_view stream, std::size_t piece_size) {
    // Only a view is kept, so the caller's bytes must outlive the receives.
    server_stream = stream;
    // A piece size of 0 would make each receive return 0, which reads as a closed connection.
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
// No run here has a time limit.
bool run_limit_reached() {
    return false;
}
bool run_limit_cut_here() {
    return false;
}
long send_bytes(socket_handle, const char*, std::size_t length) {
    return stream_shut ? SOCKET_ERROR : static_cast<long>(length);
}

long receive_bytes(socket_handle, char* into, std::size_t room, reply_deadline) {
    if (stream_shut) {
        return 0;
    }
    // With 10 bytes left, pieces of 4 and enough room, receives return 4, 4, 2 and then 0.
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
