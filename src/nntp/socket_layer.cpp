/*
 * Puts a time bound on name lookups, connects, receives and pauses, using absolute deadlines.
 * Whenever one of them waits, the caller's deadline is cut to the run's limit, or to the survey's
 * share of it for a thread inside a survey_share_scope. The limits and bounds are shared by the
 * whole process, while the share flag and the mark left by a passed limit belong to one thread. A
 * connection goes through start_connect, wait_for_a_connect and finish_connect, non-blocking in
 * between and blocking afterwards. Sockets can be opened only between socket_layer_startup and
 * socket_layer_cleanup.
 */
#include "nntp/socket_layer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace feedwatch {

namespace {

// Read by every thread that surveys a server; set before any starts.
std::atomic<std::chrono::milliseconds::rep> connect_bound_ms{DEFAULT_SOCKET_BOUNDS.connect.count()};
std::atomic<std::chrono::milliseconds::rep> reply_bound_ms{DEFAULT_SOCKET_BOUNDS.reply.count()};
std::atomic<bool> layer_started{false};

// The run's limit as steady-clock ticks; the largest value: none.
constexpr reply_clock::rep NO_RUN_LIMIT = std::numeric_limits<reply_clock::rep>::max();
std::atomic<reply_clock::rep> run_limit_ticks{NO_RUN_LIMIT};
std::atomic<reply_clock::rep> survey_share_ticks{NO_RUN_LIMIT};
// Set when this thread finds its limit passed and kept until clear_run_limit_cut, so that a caller
// can tell afterwards why a wait ended.
thread_local bool cut_by_run_limit = false;
thread_local bool within_survey_share = false;

// The run's limit as the calling thread sees it: its survey's share, inside
// a survey_share_scope.
reply_deadline run_deadline() {
    return reply_deadline(reply_clock::duration(within_survey_share ? survey_share_ticks.load()
                                                                    : run_limit_ticks.load()));
}

// The earlier of `deadline` and the run's limit.
reply_deadline within_run_limit(reply_deadline deadline) {
    // run_limit_ticks answers for the share too, since run_time_limit sets and clears both.
    return run_limit_ticks.load() == NO_RUN_LIMIT ? deadline : std::min(deadline, run_deadline());
}

// Gives poll its timeout: 0 once the deadline has passed, and 3 for 2.4 ms left, which the cast
// cuts to 2.
int milliseconds_until(reply_deadline deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - reply_clock::now());
    if (left.count() <= 0) {
        return 0;
    }
    // Round up so that a wait never ends just before its deadline.
    return static_cast<int>(left.count()) + 1;
}

// One name lookup, shared with the thread that runs it: a lookup that outlives
// its deadline is left to finish on its own and frees what it found.
struct name_lookup {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    int status = 0;
    addrinfo* found = nullptr;
    // Runs when the last holder lets go, be it the caller or a detached lookup thread.
    ~name_lookup() {
        if (found != nullptr) {
            ::freeaddrinfo(found);
        }
    }
};

void set_port(network_address& address, std::uint16_t port) {
    if (address.family() == AF_INET) {
        reinterpret_cast<sockaddr_in&>(address.storage).sin_port = htons(port);
    } else {
        reinterpret_cast<sockaddr_in6&>(address.storage).sin6_port = htons(port);
    }
}

// The length is that of the given type, not of sockaddr_storage. The family arrives with the
// copied bytes, so the port can only be set after the copy.
template <typename socket_address>
bool store_address(const socket_address& given, std::uint16_t port, network_address& address) {
    address = {};
    std::memcpy(&address.storage, &given, sizeof given);
    address.length = sizeof given;
    set_port(address, port);
    return true;
}

} // namespace

run_time_limit::run_time_limit(std::optional<std::chrono::seconds> limit) {
    const auto now = reply_clock::now();
    run_limit_ticks = limit ? (now + *limit).time_since_epoch().count() : NO_RUN_LIMIT;
    // The limit becomes clock ticks before the percentage is taken, so the share is not cut to
    // whole seconds.
    survey_share_ticks = limit ? (now + std::chrono::duration_cast<reply_clock::duration>(*limit) *
                                            SURVEY_SHARE_PERCENT / 100)
                                     .time_since_epoch()
                                     .count()
                               : NO_RUN_LIMIT;
}

run_time_limit::~run_time_limit() {
    run_limit_ticks = NO_RUN_LIMIT;
    survey_share_ticks = NO_RUN_LIMIT;
}

// The old flag is kept so that an inner scope does not end an outer one. A thread started inside
// the scope does not inherit the flag.
survey_share_scope::survey_share_scope() : previous_(within_survey_share) {
    within_survey_share = true;
}

survey_share_scope::~survey_share_scope() {
    within_survey_share = previous_;
}

std::optional<std::chrono::milliseconds> run_time_left() {
    if (run_limit_ticks.load() == NO_RUN_LIMIT) {
        return std::nullopt;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(run_deadline() - reply_clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

// A true result also marks the calling thread, so the waits ask here instead of comparing times
// themselves.
bool run_limit_reached() {
    if (run_limit_ticks.load() == NO_RUN_LIMIT || reply_clock::now() < run_deadline()) {
        return false;
    }
    cut_by_run_limit = true;
    return true;
}

bool run_limit_cut_here() {
    return cut_by_run_limit;
}

void clear_run_limit_cut() {
    cut_by_run_limit = false;
}

bool deadline_reached(reply_deadline deadline) {
    // The run's limit is asked first so that the thread is marked even when both times have
    // passed.
    return run_limit_reached() || reply_clock::now() >= deadline;
}

std::optional<reply_deadline> run_limit_deadline() {
    if (run_limit_ticks.load() == NO_RUN_LIMIT) {
        return std::nullopt;
    }
    return run_deadline();
}

// False means that the run's limit has passed, even if `until` was reached as well.
bool pause_until(reply_deadline until) {
    std::this_thread::sleep_until(within_run_limit(until));
    return !run_limit_reached();
}

// Returns 1 when poll reports an event, 0 at the deadline and -1 on failure. Errors and hang-ups
// count as ready too, so the caller's next read or write meets them.
int wait_until_ready(socket_handle sock, short events, reply_deadline deadline) {
    for (;;) {
        // Looked at first: a peer that always has more waiting (while a slow
        // console holds us up) must not outlast the deadline.
        if (deadline_reached(deadline)) {
            return 0;
        }
        pollfd waiting{sock, events, 0};
        const int ready = ::poll(&waiting, 1, milliseconds_until(within_run_limit(deadline)));
        if (ready > 0) {
            return 1;
        }
        if (ready == 0) {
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

// A new thread inherits its creator's mask, so one started while this object lives has its signals
// blocked and leaves them to the other threads.
signals_blocked::signals_blocked() {
    sigset_t all_signals;
    sigfillset(&all_signals);
    pthread_sigmask(SIG_SETMASK, &all_signals, &previous_);
}

signals_blocked::~signals_blocked() {
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void set_socket_bounds(socket_bounds bounds) {
    connect_bound_ms = bounds.connect.count();
    reply_bound_ms = bounds.reply.count();
}
socket_bounds current_socket_bounds() {
    return {std::chrono::milliseconds(connect_bound_ms), std::chrono::milliseconds(reply_bound_ms)};
}

reply_deadline reply_deadline_from_now() {
    return reply_clock::now() + std::chrono::milliseconds(reply_bound_ms);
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

bool parse_ipv4_address(const char* text, std::uint16_t port, network_address& address) {
    sockaddr_in ipv4{};
    ipv4.sin_family = AF_INET;
    // inet_aton takes short forms such as "127.1", as read_server_entry does. `address` is left
    // alone when the text does not parse.
    return ::inet_aton(text, &ipv4.sin_addr) != 0 && store_address(ipv4, port, address);
}

bool parse_ipv6_address(const char* text, std::uint16_t port, network_address& address) {
    sockaddr_in6 ipv6{};
    ipv6.sin6_family = AF_INET6;
    return ::inet_pton(AF_INET6, text, &ipv6.sin6_addr) == 1 && store_address(ipv6, port, address);
}

resolve_outcome resolve_host(const char* name, std::uint16_t port, reply_deadline deadline,
                             std::vector<network_address>& found) {
    // getaddrinfo has no time limit of its own: it runs on a thread of its own.
    auto lookup = std::make_shared<name_lookup>();
    std::optional<signals_blocked> held(std::in_place);
    // The thread holds its own share of `lookup` and its own copy of the name, because it may
    // outlive this call and the caller's buffer.
    std::thread resolver([lookup, host = std::string(name)] {
        addrinfo wanted{};
        wanted.ai_family = AF_UNSPEC;
        wanted.ai_socktype = SOCK_STREAM;
        addrinfo* result = nullptr;
        const int status = ::getaddrinfo(host.c_str(), nullptr, &wanted, &result);
        const std::lock_guard lock(lookup->mutex);
        lookup->status = status;
        lookup->found = result;
        lookup->done = true;
        lookup->finished.notify_one();
    });
    held.reset();
    {
        std::unique_lock lock(lookup->mutex);
        // The predicate covers a lookup that finished before the wait began, and spurious
        // wake-ups.
        if (!lookup->finished.wait_until(lock, within_run_limit(deadline),
                                         [&] { return lookup->done; })) {
            run_limit_reached(); // marks the thread when the run's limit ended the wait
            lock.unlock();
            // A running getaddrinfo cannot be called off, so its thread is left behind. `found`
            // keeps what it held before the call.
            resolver.detach();
            return resolve_outcome::timed_out;
        }
    }
    resolver.join();
    found.clear();
    for (const addrinfo* at = lookup->found; at != nullptr; at = at->ai_next) {
        if ((at->ai_family != AF_INET && at->ai_family != AF_INET6) ||
            at->ai_addrlen > static_cast<socklen_t>(sizeof(sockaddr_storage))) {
            continue;
        }
        network_address address;
        std::memcpy(&address.storage, at->ai_addr, at->ai_addrlen);
        address.length = at->ai_addrlen;
        // The lookup was given no service, so the addresses arrive without a port.
        set_port(address, port);
        found.push_back(address);
    }
    return lookup->status == 0 && !found.empty() ? resolve_outcome::resolved
                                                 : resolve_outcome::not_found;
}

std::string host_address_text(const network_address& address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.family() == AF_INET) {
        const auto& ipv4 = reinterpret_cast<const sockaddr_in&>(address.storage);
        ::inet_ntop(AF_INET, &ipv4.sin_addr, text, sizeof text);
    } else {
        const auto& ipv6 = reinterpret_cast<const sockaddr_in6&>(address.storage);
        ::inet_ntop(AF_INET6, &ipv6.sin6_addr, text, sizeof text);
    }
    return text;
}

std::string address_text(const network_address& address) {
    const std::string host = host_address_text(address);
    if (address.family() == AF_INET) {
        const auto& ipv4 = reinterpret_cast<const sockaddr_in&>(address.storage);
        return host + ":" + std::to_string(ntohs(ipv4.sin_port));
    }
    // Brackets set the address's colons apart from the port's, as in "[::1]:119".
    const auto& ipv6 = reinterpret_cast<const sockaddr_in6&>(address.storage);
    return "[" + host + "]:" + std::to_string(ntohs(ipv6.sin6_port));
}

socket_handle open_stream_socket(int family) {
    if (!layer_started) {
        return INVALID_SOCKET;
    }
    const int sock = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return sock < 0 ? INVALID_SOCKET : sock;
}

int closesocket(socket_handle sock) {
    return ::close(sock);
}

connect_start start_connect(socket_handle sock, const network_address& address, int& error) {
    error = 0;
    // Must come first: connect then returns without waiting, and wait_for_a_connect can keep the
    // time limit.
    if (!set_blocking(sock, false)) {
        error = errno;
        return connect_start::failed;
    }
    if (::connect(sock, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0) {
        if (!set_blocking(sock, true)) {
            error = errno;
            return connect_start::failed;
        }
        return connect_start::connected;
    }
    // After EINTR the connect goes on in the background, just as with EINPROGRESS, so it is not
    // started again. The socket stays non-blocking until finish_connect.
    if (errno == EINPROGRESS || errno == EINTR) {
        return connect_start::under_way;
    }
    error = errno;
    return connect_start::failed;
}

// Gives the index of the first socket in `socks` with an event, or -1 on time-out or failure. An
// event does not mean success: a refused connect raises one too, and finish_connect tells them
// apart.
int wait_for_a_connect(std::span<const socket_handle> socks, reply_deadline until) {
    std::vector<pollfd> waiting;
    waiting.reserve(socks.size());
    for (const socket_handle sock : socks) {
        waiting.push_back({sock, POLLOUT, 0});
    }
    for (;;) {
        if (deadline_reached(until)) {
            return -1;
        }
        const int ready =
            ::poll(waiting.data(), waiting.size(), milliseconds_until(within_run_limit(until)));
        if (ready < 0 && errno != EINTR) {
            return -1;
        }
        for (std::size_t index = 0; ready > 0 && index < waiting.size(); ++index) {
            if (waiting[index].revents != 0) {
                return static_cast<int>(index);
            }
        }
    }
}

int finish_connect(socket_handle sock) {
    int error = 0;
    socklen_t error_length = sizeof error;
    // SO_ERROR holds the outcome of the connect. Reading it clears it, so a second call would no
    // longer see the failure.
    if (::getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &error_length) != 0) {
        return errno;
    }
    if (error == 0 && !set_blocking(sock, true)) {
        return errno;
    }
    return error;
}

long send_bytes(socket_handle sock, const char* bytes, std::size_t length) {
    for (;;) {
        // With MSG_NOSIGNAL a closed connection gives an EPIPE error instead of SIGPIPE, which by
        // default ends the process. Fewer bytes than asked may be taken; the caller has to send
        // the rest.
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
        const int ready = wait_until_ready(sock, POLLIN, deadline);
        if (ready == 0) {
            return RECEIVE_TIMED_OUT;
        }
        if (ready < 0) {
            return SOCKET_ERROR;
        }
        const ssize_t received = ::recv(sock, into, room, 0);
        // With room to read into, 0 means that the peer has closed its side.
        if (received >= 0) {
            return static_cast<long>(received);
        }
        // Data that poll announced may be gone by the time of recv. Waiting again adds no time, as
        // the deadline is absolute.
        if (errno != EINTR && errno != EAGAIN) {
            return SOCKET_ERROR;
        }
    }
}

// Ends both directions but keeps the descriptor, which still has to be closed.
void shutdown_socket(socket_handle sock) {
    ::shutdown(sock, SHUT_RDWR);
}

unique_socket& unique_socket::operator=(unique_socket&& other) noexcept {
    // Without this test a self-move would close the socket and then keep its number.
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

// Hands the duty to close to the caller; the destructor then has nothing left to close.
socket_handle unique_socket::release() {
    const socket_handle held = sock_;
    sock_ = INVALID_SOCKET;
    return held;
}

} // namespace feedwatch
