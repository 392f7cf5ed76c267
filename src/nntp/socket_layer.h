// The only code that calls the operating system's socket interface.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <csignal>

#include <netinet/in.h>
#include <sys/socket.h>

namespace feedwatch {

using socket_handle = int;
inline constexpr socket_handle INVALID_SOCKET = -1;
inline constexpr int SOCKET_ERROR = -1;

// The socket-layer version the program asks for: 1.1.
inline constexpr std::uint16_t SOCKET_LAYER_VERSION = 0x0101;

// How long a connect, and a whole reply, may take.
struct socket_bounds {
    std::chrono::milliseconds connect;
    std::chrono::milliseconds reply;
};
inline constexpr socket_bounds DEFAULT_SOCKET_BOUNDS{std::chrono::seconds(10),
                                                     std::chrono::seconds(30)};

// While one lives, the calling thread takes no signals, and neither does any
// thread it starts: a helper thread leaves signals to the thread that
// handles them.
class signals_blocked {
  public:
    signals_blocked();
    ~signals_blocked();
    signals_blocked(const signals_blocked&) = delete;
    signals_blocked& operator=(const signals_blocked&) = delete;

  private:
    sigset_t previous_{};
};

// Tests shorten the bounds here, before any survey starts; the program keeps
// the defaults.
void set_socket_bounds(socket_bounds bounds);
socket_bounds current_socket_bounds();

using reply_clock = std::chrono::steady_clock;
using reply_deadline = reply_clock::time_point;
reply_deadline reply_deadline_from_now();

// A bound on the whole run, shared by every thread: every wait below ends
// by it as by its own deadline. While one lives the limit stands; none: no
// limit.
class run_time_limit {
  public:
    explicit run_time_limit(std::optional<std::chrono::seconds> limit);
    ~run_time_limit();
    run_time_limit(const run_time_limit&) = delete;
    run_time_limit& operator=(const run_time_limit&) = delete;
};

// The share of the run's time limit the surveys may take: what is left after
// it is the comparison's.
inline constexpr int SURVEY_SHARE_PERCENT = 70;

// While one lives, the calling thread's waits and run_limit_reached() end at
// the survey's share of the run's limit instead of the limit itself.
class survey_share_scope {
  public:
    survey_share_scope();
    ~survey_share_scope();
    survey_share_scope(const survey_share_scope&) = delete;
    survey_share_scope& operator=(const survey_share_scope&) = delete;

  private:
    bool previous_;
};

// How long the run's time limit leaves, none for no limit; zero once past.
std::optional<std::chrono::milliseconds> run_time_left();

// True once the run's time limit has passed; the calling thread is then
// marked as cut short by it, until clear_run_limit_cut().
bool run_limit_reached();
// True when a wait of the calling thread, or its run_limit_reached(), met
// the run's limit since the last clear_run_limit_cut().
bool run_limit_cut_here();
void clear_run_limit_cut();

// True once `deadline`, or the run's limit, has passed.
bool deadline_reached(reply_deadline deadline);

// When the run's limit falls; none without one.
std::optional<reply_deadline> run_limit_deadline();

// Sleeps until `until`, or the run's limit when that comes first. False
// when the run's limit ended it.
bool pause_until(reply_deadline until);

// Brackets all socket use. Returns 0 when the layer is ready; sockets can be
// opened only between a successful start and the stop.
int socket_layer_startup(std::uint16_t version);
void socket_layer_cleanup();

// An IPv4 or IPv6 socket address with its port.
struct network_address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family() const { return storage.ss_family; }
};

// A dotted IPv4 address in any form the classic address parser accepts, or an
// IPv6 address; none when the text is neither.
bool parse_ipv4_address(const char* text, std::uint16_t port, network_address& address);
bool parse_ipv6_address(const char* text, std::uint16_t port, network_address& address);

enum class resolve_outcome { resolved, not_found, timed_out };
// Every address of a host name, in the resolver's order (which puts the
// preferred ones first). Gives up at the deadline, however long the resolver takes.
resolve_outcome resolve_host(const char* name, std::uint16_t port, reply_deadline deadline,
                             std::vector<network_address>& found);

// "192.0.2.1:119", "[2001:db8::1]:563".
std::string address_text(const network_address& address);
// The address alone, as inet_ntop writes it: "192.0.2.1", "2001:db8::1".
std::string host_address_text(const network_address& address);

// A TCP stream socket of the address's family, or INVALID_SOCKET.
socket_handle open_stream_socket(int family);
int closesocket(socket_handle sock);

enum class connect_start { connected, under_way, failed };
// Begins to connect without waiting; the socket is left non-blocking. On
// failure `error` holds the system's reason.
connect_start start_connect(socket_handle sock, const network_address& address, int& error);
// Waits until one of the connects under way has ended, or `until` passes:
// the index of one that ended, or -1 on time-out.
int wait_for_a_connect(std::span<const socket_handle> socks, reply_deadline until);
// How a connect that ended went: 0 when connected (the socket is blocking
// again), else the system's reason.
int finish_connect(socket_handle sock);

// Waits until the socket is ready for `events` (POLLIN, POLLOUT) or the
// deadline (or the run's limit) passes. Returns 1 when ready, 0 on time-out, -1 on error. Once the
// deadline has passed it returns 0, however ready the socket is.
int wait_until_ready(socket_handle sock, short events, reply_deadline deadline);
bool set_blocking(socket_handle sock, bool blocking);

// SOCKET_ERROR on failure, else the count sent. A peer that has gone away is
// an ordinary failure, never a signal.
long send_bytes(socket_handle sock, const char* bytes, std::size_t length);

inline constexpr long RECEIVE_TIMED_OUT = -2;
// One receive, waiting no later than `deadline`: a positive count, 0 when the
// peer closed, SOCKET_ERROR, or RECEIVE_TIMED_OUT.
long receive_bytes(socket_handle sock, char* into, std::size_t room, reply_deadline deadline);

// Ends both directions, so that later exchanges on the socket fail at once.
void shutdown_socket(socket_handle sock);

// Owns one socket and closes it when it goes out of scope.
class unique_socket {
  public:
    unique_socket() = default;
    explicit unique_socket(socket_handle sock) : sock_(sock) {}
    unique_socket(unique_socket&& other) noexcept : sock_(other.release()) {}
    unique_socket& operator=(unique_socket&& other) noexcept;
    unique_socket(const unique_socket&) = delete;
    unique_socket& operator=(const unique_socket&) = delete;
    ~unique_socket();

    socket_handle get() const { return sock_; }
    bool valid() const { return sock_ != INVALID_SOCKET; }
    socket_handle release();

  private:
    socket_handle sock_ = INVALID_SOCKET;
};

} // namespace feedwatch
