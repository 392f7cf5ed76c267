#include "nntp/socket_layer.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace feedwatch {

namespace {

socket_bounds active_bounds = DEFAULT_SOCKET_BOUNDS;
bool layer_started = false;

int milliseconds_until(reply_deadline deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - reply_clock::now());
    if (left.count() <= 0) {
        return 0;
    }
    // Round up so that a wait never ends just before its deadline.
    return static_cast<int>(left.count()) + 1;
}

// Waits for `events` on the socket until the deadline. Returns 1 when ready,
// 0 on time-out, -1 on error.
int wait_for(socket_handle sock, short events, reply_deadline deadline) {
    for (;;) {
        pollfd waiting{sock, events, 0};
        const int ready = ::poll(&waiting, 1, milliseconds_until(deadline));
        if (ready > 0) {
            return 1;
        }
        if (ready == 0) {
            if (reply_clock::now() >= deadline) {
                return 0;
            }
            continue;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

bool set_blocking(socket_handle sock, bool blocking) {
    const int flags = ::fcntl(sock, F_GETFL);
    if (flags < 0) {
        return false;
    }
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return ::fcntl(sock, F_SETFL, wanted) == 0;
}

} // namespace

void set_socket_bounds(socket_bounds bounds) {
    active_bounds = bounds;
}
socket_bounds current_socket_bounds() {
    return active_bounds;
}

reply_deadline reply_deadline_from_now() {
    return reply_clock::now() + active_bounds.reply;
}

int socket_layer_startup(std::uint16_t version) {
    if (version != SOCKET_LAYER_VERSION) {
        return -1;
    }
    layer_started = true;
    return 0;
}

void socket_layer_cleanup() {
    layer_started = false;
}

bool parse_dotted_ipv4(const char* text, in_addr& address) {
    return ::inet_aton(text, &address) != 0;
}

bool resolve_ipv4(const char* name, in_addr& address) {
    addrinfo wanted{};
    wanted.ai_family = AF_INET;
    wanted.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &wanted, &found) != 0 || found == nullptr) {
        return false;
    }
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return true;
}

socket_handle open_stream_socket() {
    if (!layer_started) {
        return INVALID_SOCKET;
    }
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return sock < 0 ? INVALID_SOCKET : sock;
}

int closesocket(socket_handle sock) {
    return ::close(sock);
}

connect_outcome connect_within(socket_handle sock, const sockaddr_in& address,
                               std::chrono::milliseconds bound) {
    if (!set_blocking(sock, false)) {
        return connect_outcome::failed;
    }
    const auto deadline = reply_clock::now() + bound;
    int result = ::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (result != 0 && (errno == EINPROGRESS || errno == EINTR)) {
        const int ready = wait_for(sock, POLLOUT, deadline);
        if (ready == 0) {
            return connect_outcome::timed_out;
        }
        int error = 0;
        socklen_t error_length = sizeof error;
        if (ready < 0 || ::getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &error_length) != 0 ||
            error != 0) {
            return connect_outcome::failed;
        }
        result = 0;
    }
    if (result != 0 || !set_blocking(sock, true)) {
        return connect_outcome::failed;
    }
    return connect_outcome::connected;
}

long send_bytes(socket_handle sock, const char* bytes, std::size_t length) {
    for (;;) {
        const ssize_t sent = ::send(sock, bytes, length, MSG_NOSIGNAL);
        if (sent >= 0) {
            return static_cast<long>(sent);
        }
        if (errno != EINTR) {
            return SOCKET_ERROR;
        }
    }
}

long receive_bytes(socket_handle sock, char* into, std::size_t room, reply_deadline deadline) {
    for (;;) {
        const int ready = wait_for(sock, POLLIN, deadline);
        if (ready == 0) {
            return RECEIVE_TIMED_OUT;
        }
        if (ready < 0) {
            return SOCKET_ERROR;
        }
        const ssize_t received = ::recv(sock, into, room, 0);
        if (received >= 0) {
            return static_cast<long>(received);
        }
        if (errno != EINTR && errno != EAGAIN) {
            return SOCKET_ERROR;
        }
    }
}

void shutdown_socket(socket_handle sock) {
    ::shutdown(sock, SHUT_RDWR);
}

unique_socket& unique_socket::operator=(unique_socket&& other) noexcept {
    if (this != &other) {
        if (valid()) {
            closesocket(sock_);
        }
        sock_ = other.release();
    }
    return *this;
}

unique_socket::~unique_socket() {
    if (valid()) {
        closesocket(sock_);
    }
}

socket_handle unique_socket::release() {
    const socket_handle held = sock_;
    sock_ = INVALID_SOCKET;
    return held;
}

} // namespace feedwatch
