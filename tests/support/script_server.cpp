/*
 * Plays line-based scripts as the server side of a connection, plain or inside TLS. Script text is
 * parsed into steps first; the steps then run in order against a channel that turns text into wire
 * bytes, until one ends the connection, a send or read fails, or the stop flag is set. One user
 * listens on a socket and serves connections one after another; the other plays a single script
 * over a socket pair to a client in the same process. Scripts run on a thread of their own, so the
 * destructors set the flag and join before they close the descriptors that thread uses.
 */
#include "support/script_server.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <tuple>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "nntp/server_entry.h"
#include "nntp/tls.h"

namespace feedwatch::testing {

namespace {

using namespace std::chrono_literals;

// Ends the process, so no caller needs a path for a broken script. The lengths are passed because
// a string_view need not end in a null byte.
[[noreturn]] void script_error(std::string_view what, std::string_view line) {
    std::fprintf(stderr, "script error: %.*s in line '%.*s'\n", static_cast<int>(what.size()),
                 what.data(), static_cast<int>(line.size()), line.data());
    std::abort();
}

// Gives -1 for anything but a hex digit, which unescape tests before it computes with the value.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A null flag means that the script can't be stopped from outside.
bool stopping(const std::atomic<bool>* stop) {
    return stop != nullptr && stop->load();
}

void sleep_unless_stopped(std::chrono::milliseconds interval, const std::atomic<bool>* stop) {
    // Sleep to an absolute time, in slices short enough to notice a stop: a
    // scripted delay must not grow by the oversleep of every slice.
    const auto until = std::chrono::steady_clock::now() + interval;
    while (!stopping(stop) && std::chrono::steady_clock::now() < until) {
        // The minimum caps the last slice: a 12 ms wait wakes near 5, 10 and 12 ms.
        std::this_thread::sleep_until(std::min(until, std::chrono::steady_clock::now() + 5ms));
    }
}

// Waits until the client has read all that was sent, or the test ends: a
// client that gave up leaves its last bytes unread for good.
void wait_until_drained(int drain_fd, const std::atomic<bool>* stop) {
    // A negative descriptor means the client's end is not at hand, as in scripted_server; sends
    // then go out without waiting.
    if (drain_fd < 0) {
        return;
    }
    while (!stopping(stop)) {
        int pending = 0;
        // Asked of the client's own end, FIONREAD counts the bytes that have arrived there unread.
        // A failing call also ends the wait, or the script would spin here until stopped.
        if (::ioctl(drain_fd, FIONREAD, &pending) != 0 || pending == 0) {
            return;
        }
        std::this_thread::sleep_for(100us);
    }
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a closed peer into a
// false return instead of a SIGPIPE, and empty input succeeds without a call.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Waits for readable input, giving up when asked to stop.
bool wait_readable(int fd, const std::atomic<bool>* stop) {
    while (!stopping(stop)) {
        pollfd waiting{fd, POLLIN, 0};
        // The 20 ms limit is how often the stop flag is looked at while the peer is silent.
        const int ready = ::poll(&waiting, 1, 20);
        // A hang-up or socket error also counts as ready, so the read that follows finds the end
        // of the connection.
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
    return false;
}

// The server's side of one connection: the bytes a script step puts on the
// wire, and the bytes read from it; plain, or inside TLS.
class peer_channel {
  public:
    explicit peer_channel(int fd) : fd_(fd) {}
    virtual ~peer_channel() = default;
    peer_channel(const peer_channel&) = delete;
    peer_channel& operator=(const peer_channel&) = delete;

    int fd() const { return fd_; }
    // Returns the bytes instead of sending them, so that plain text and TLS records go through the
    // same splitting and draining.
    virtual std::string wire_bytes(std::string_view bytes) { return std::string(bytes); }
    virtual std::string closing_bytes() { return {}; }
    // One byte of what the client sent; false when it closed or we stop.
    virtual bool read_byte(char& byte, const std::atomic<bool>* stop) {
        return wait_readable(fd_, stop) && ::recv(fd_, &byte, 1, 0) == 1;
    }

  private:
    // Not owned: whoever hands the descriptor to play_script closes it afterwards.
    int fd_;
};

struct ssl_free {
    void operator()(SSL* session) const { SSL_free(session); }
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

// After the handshake, every record is written into memory first, so that a
// script can split it at any byte.
class tls_channel final : public peer_channel {
  public:
    tls_channel(int fd, const tls_identity& identity) : peer_channel(fd) {
        context_.reset(SSL_CTX_new(TLS_server_method()));
        // A TLS 1.3 server otherwise sends session tickets after the handshake, bytes that no
        // script step asked for.
        SSL_CTX_set_num_tickets(context_.get(), 0);
        if (SSL_CTX_use_certificate_chain_file(context_.get(), identity.certificate_file.c_str()) !=
                1 ||
            SSL_CTX_use_PrivateKey_file(context_.get(), identity.key_file.c_str(),
                                        SSL_FILETYPE_PEM) != 1) {
            throw std::runtime_error("cannot load " + identity.certificate_file);
        }
        session_.reset(SSL_new(context_.get()));
        // Sets both directions to the socket, which the handshake needs; handshake() later
        // replaces the writing side alone.
        SSL_set_fd(session_.get(), fd);
    }

    // Bounded, so that a client that never speaks TLS cannot hold us.
    bool handshake() {
        const timeval bound{2, 0};
        ::setsockopt(fd(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        const bool done = SSL_accept(session_.get()) == 1;
        // Zero means no timeout. From here on wait_readable does the waiting, in slices that
        // notice a stop.
        const timeval none{0, 0};
        ::setsockopt(fd(), SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
        // OpenSSL keeps its error queue per thread, and a server thread plays many connections; a
        // failed handshake must leave nothing behind for the next.
        ERR_clear_error();
        if (done) {
            // Only now may writes go to memory, since the handshake's own had to reach the client.
            // Reads still come from the socket, and the session takes ownership of the new BIO.
            SSL_set0_wbio(session_.get(), BIO_new(BIO_s_mem()));
        }
        return done;
    }

    std::string wire_bytes(std::string_view bytes) override {
        // The memory BIO grows as needed, so this does not wait for the client. A record holds at
        // most 16384 bytes of text, so 20000 bytes become more than one record, all returned
        // together.
        SSL_write(session_.get(), bytes.data(), static_cast<int>(bytes.size()));
        return take_written();
    }
    std::string closing_bytes() override {
        // Writes the close notice and does not wait for the client's. Steps that end without these
        // bytes show the client a connection that stops with no notice.
        SSL_shutdown(session_.get());
        return take_written();
    }
    bool read_byte(char& byte, const std::atomic<bool>* stop) override {
        // Decrypted bytes may already wait inside the session, where poll on the socket can't see
        // them. After the first byte of a 6-byte "DATE\r\n" record, the other 5 are there, and
        // waiting for the socket could last until the stop.
        if (SSL_pending(session_.get()) == 0 && !wait_readable(fd(), stop)) {
            return false;
        }
        return SSL_read(session_.get(), &byte, 1) == 1;
    }

  private:
    // Reading empties the BIO, so each call returns just what was written since the last. Needs a
    // completed handshake, which puts the memory BIO in place.
    std::string take_written() {
        BIO* written = SSL_get_wbio(session_.get());
        std::string bytes(static_cast<std::size_t>(BIO_ctrl_pending(written)), '\0');
        if (!bytes.empty()) {
            BIO_read(written, bytes.data(), static_cast<int>(bytes.size()));
        }
        return bytes;
    }

    std::unique_ptr<SSL_CTX, ssl_free> context_;
    std::unique_ptr<SSL, ssl_free> session_;
};

// Reads and drops what the client sends, unrecorded, until it closes, a read fails or the stop
// flag is set.
void hold_until_closed(peer_channel& channel, const std::atomic<bool>* stop) {
    char byte;
    while (channel.read_byte(byte, stop)) {
    }
}

// Lingering for zero seconds makes the later close of a TCP socket send a reset instead of an
// orderly end. Nothing happens on the wire until the owner closes the descriptor.
void reset_connection(int fd) {
    linger abortive{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}

// Tries the text as IPv6 first, then as IPv4, and throws if neither parser takes it.
network_address loopback_address(const std::string& address, std::uint16_t port) {
    network_address where;
    if (!parse_ipv6_address(address.c_str(), port, where) &&
        !parse_ipv4_address(address.c_str(), port, where)) {
        throw std::runtime_error("not an IP address: " + address);
    }
    return where;
}

// The port sits in a different structure for each family, in network byte order.
std::uint16_t port_of(const network_address& address) {
    return address.family() == AF_INET
               ? ntohs(reinterpret_cast<const sockaddr_in&>(address.storage).sin_port)
               : ntohs(reinterpret_cast<const sockaddr_in6&>(address.storage).sin6_port);
}

} // namespace

std::string unescape(std::string_view text) {
    std::string bytes;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (text[at] != '\\' || at + 1 == text.size()) {
            bytes.push_back(text[at]);
            continue;
        }
        const char code = text[++at];
        switch (code) {
        case 'r':
            bytes.push_back('\r');
            break;
        case 'n':
            bytes.push_back('\n');
            break;
        case 't':
            bytes.push_back('\t');
            break;
        case '0':
            bytes.push_back('\0');
            break;
        case 'x':
            // Both digits must be present: "\x2e" gives 2 * 16 + 14 = 46, a dot. The index stands
            // on the x, so adding 2 leaves it on the last digit and the loop steps past it.
            if (at + 2 < text.size() && hex_digit(text[at + 1]) >= 0 &&
                hex_digit(text[at + 2]) >= 0) {
                bytes.push_back(
                    static_cast<char>(hex_digit(text[at + 1]) * 16 + hex_digit(text[at + 2])));
                at += 2;
                break;
            }
            // Does not return, so this never falls through to the default case.
            script_error("bad \\x escape", text);
        default:
            // Any other character stands for itself, so a doubled backslash gives one.
            bytes.push_back(code);
        }
    }
    return bytes;
}

// Must be asked before parsing: "stall" is no step, and parse_script would abort on it. Only
// newlines and blanks at the end are forgiven.
bool is_stall_script(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    return text == "stall";
}

// Takes one step per line, skipping empty lines and those that start with '#'. The verb ends at
// the first blank and the rest is kept as written, so further blanks belong to the bytes sent. A
// number that can't be read throws from the standard conversion instead of aborting.
script parse_script(std::string_view text) {
    script steps;
    // Applies to all rules below a "group" line until the next one; "group" with no name makes the
    // following rules fit any group again.
    std::string rule_group;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // The last line may lack its newline. Without this test npos + 1 would wrap to 0, nothing
        // would be removed and the loop would not end.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const auto blank = line.find(' ');
        const std::string_view verb = line.substr(0, blank);
        const std::string_view rest =
            blank == std::string_view::npos ? std::string_view{} : line.substr(blank + 1);
        // Splits at the first blank: "5 ab c" gives 5 and "ab c". With no blank, the bytes are
        // empty.
        const auto number_then_bytes = [&](std::string_view& bytes) {
            const auto split = rest.find(' ');
            bytes = split == std::string_view::npos ? std::string_view{} : rest.substr(split + 1);
            return std::stol(std::string(rest.substr(0, split)));
        };
        using kind = script_step::kind;
        if (verb == "send") {
            steps.push_back({kind::send, unescape(rest)});
        } else if (verb == "read") {
            steps.push_back({kind::read_line, {}});
        } else if (verb == "pause") {
            steps.push_back(
                {kind::pause, {}, std::chrono::milliseconds(std::stol(std::string(rest)))});
        } else if (verb == "drip") {
            std::string_view bytes;
            const long interval = number_then_bytes(bytes);
            steps.push_back({kind::drip, unescape(bytes), std::chrono::milliseconds(interval)});
        } else if (verb == "repeat") {
            std::string_view bytes;
            const long count = number_then_bytes(bytes);
            const std::string once = unescape(bytes);
            std::string all;
            all.reserve(once.size() * static_cast<std::size_t>(count));
            for (long i = 0; i < count; ++i) {
                all += once;
            }
            // Stored as a single send, so "repeat 3 ab" is one step of 6 bytes, and any splitting
            // runs across the copies.
            steps.push_back({kind::send, std::move(all)});
        } else if (verb == "pieces") {
            steps.push_back({kind::pieces, {}, {}, std::stoul(std::string(rest))});
        } else if (verb == "close") {
            steps.push_back({kind::close, {}});
        } else if (verb == "cut") {
            steps.push_back({kind::cut, {}});
        } else if (verb == "reset") {
            steps.push_back({kind::reset, {}});
        } else if (verb == "hold") {
            steps.push_back({kind::hold, {}});
        } else if (verb == "on" || verb == "on-last") {
            // The first " = " divides the rule, so a reply may contain another but a prefix can't.
            // Only the reply is unescaped; the prefix is compared as written.
            const auto equals = rest.find(" = ");
            if (equals == std::string_view::npos) {
                script_error("no ' = ' in a rule", line);
            }
            steps.push_back({kind::rule,
                             unescape(rest.substr(equals + 3)),
                             {},
                             0,
                             std::string(rest.substr(0, equals)),
                             rule_group,
                             verb == "on-last"});
        } else if (verb == "group") {
            rule_group = rest;
        } else if (verb == "answer") {
            steps.push_back(
                {kind::answer, {}, std::chrono::milliseconds(std::stol(std::string(rest)))});
        } else {
            script_error("unknown step", line);
        }
    }
    return steps;
}

// Splits at lines that read exactly "connection", which need a newline before them and so can't be
// the first line. At least one script comes back, even for empty text; serve() divides by that
// count.
std::vector<script> parse_connection_scripts(std::string_view text) {
    std::vector<script> scripts;
    for (;;) {
        const auto split = text.find("\nconnection\n");
        scripts.push_back(parse_script(text.substr(0, split)));
        if (split == std::string_view::npos) {
            return scripts;
        }
        text.remove_prefix(split + std::string_view("\nconnection\n").size());
    }
}

namespace {

// Reads one line, byte by byte so that nothing behind it is taken.
bool read_line(peer_channel& channel, std::string& line, const std::atomic<bool>* stop) {
    // The line keeps its ending. On false it may hold an unfinished line, which the callers drop
    // unrecorded.
    line.clear();
    char byte;
    while (channel.read_byte(byte, stop)) {
        line.push_back(byte);
        if (byte == '\n') {
            return true;
        }
    }
    return false;
}

// Splits wire bytes, not text, so inside TLS a piece may end in the middle of a record. A size of
// 0 means unsplit; 10 bytes in pieces of 4 go out as 4, 4 and 2. Draining before each piece keeps
// the client from reading two at once.
bool send_in_pieces(int fd, std::string_view wire, std::size_t piece_size, int drain_fd,
                    const std::atomic<bool>* stop) {
    while (!wire.empty()) {
        const std::size_t count = piece_size == 0 ? wire.size() : std::min(piece_size, wire.size());
        wait_until_drained(drain_fd, stop);
        if (!send_all(fd, wire.substr(0, count))) {
            return false;
        }
        wire.remove_prefix(count);
    }
    return true;
}

// The rule of the script that answers `line` in `group`; none: "500 What?".
const script_step* rule_for(const script& steps, std::string_view line, const std::string& group) {
    // The first fitting rule wins, so a longer prefix must stand above a shorter one that it
    // begins with. The whole script is searched, including rules below the answer step.
    for (const auto& step : steps) {
        if (step.what == script_step::kind::rule && line.starts_with(step.prefix) &&
            (step.group.empty() || step.group == group)) {
            return &step;
        }
    }
    return nullptr;
}

// Answers each command line by its rule until the client closes or a rule
// ends the connection.
void answer_by_rule(peer_channel& channel, const script& steps, const line_recorder& record,
                    std::chrono::milliseconds delay, std::size_t piece_size, int drain_fd,
                    const std::atomic<bool>* stop) {
    constexpr std::string_view GROUP_COMMAND = "GROUP ";
    std::string group;
    for (std::string line; read_line(channel, line, stop);) {
        // Recorded before the reply goes out, so that a client holding its answer can count on the
        // command having been recorded.
        record(line);
        std::string_view command = line;
        while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) {
            command.remove_suffix(1);
        }
        if (command.starts_with(GROUP_COMMAND)) {
            // Set before the lookup, so the reply to GROUP itself already comes from the rules of
            // the new group. The name is kept whatever that reply says.
            group = command.substr(GROUP_COMMAND.size());
        }
        sleep_unless_stopped(delay, stop);
        const script_step* rule = rule_for(steps, command, group);
        const std::string_view reply =
            rule != nullptr ? std::string_view(rule->bytes) : std::string_view("500 What?\r\n");
        if (!send_in_pieces(channel.fd(), channel.wire_bytes(reply), piece_size, drain_fd, stop)) {
            return;
        }
        if (rule != nullptr && rule->closes) {
            send_all(channel.fd(), channel.closing_bytes());
            return;
        }
    }
}

// Returning ends the script, and the caller then shuts or closes the descriptor. Running out of
// steps acts like "cut": no closing bytes are sent.
void play_steps(peer_channel& channel, const script& steps, const line_recorder& record,
                int drain_fd, const std::atomic<bool>* stop) {
    using kind = script_step::kind;
    const int fd = channel.fd();
    // Holds until the next "pieces" step and carries over into "answer".
    std::size_t piece_size = 0;
    for (const auto& step : steps) {
        if (stopping(stop)) {
            return;
        }
        switch (step.what) {
        case kind::send:
            if (!send_in_pieces(fd, channel.wire_bytes(step.bytes), piece_size, drain_fd, stop)) {
                return;
            }
            break;
        case kind::pieces:
            piece_size = step.piece_size;
            break;
        case kind::read_line: {
            std::string line;
            if (!read_line(channel, line, stop)) {
                return;
            }
            record(line);
            break;
        }
        case kind::pause:
            sleep_unless_stopped(step.interval, stop);
            break;
        case kind::drip:
            // Each byte becomes a TLS record of its own where TLS is used. The interval follows
            // every byte, the last included: 5 bytes at 10 ms take at least 50 ms.
            for (const char byte : step.bytes) {
                wait_until_drained(drain_fd, stop);
                if (stopping(stop) ||
                    !send_all(fd, channel.wire_bytes(std::string_view(&byte, 1)))) {
                    return;
                }
                sleep_unless_stopped(step.interval, stop);
            }
            break;
        case kind::close:
            send_all(fd, channel.closing_bytes());
            return;
        case kind::cut:
            return;
        case kind::reset:
            reset_connection(fd);
            return;
        case kind::hold:
            hold_until_closed(channel, stop);
            return;
        // Rules do nothing in their turn; they are data for the answer step.
        case kind::rule:
            break;
        case kind::answer:
            // Ends the script when it returns, so of the steps below it only rules have an effect.
            answer_by_rule(channel, steps, record, step.interval, piece_size, drain_fd, stop);
            return;
        }
    }
}

} // namespace

// Returns false only when the TLS handshake fails, and then no step has been played. The
// descriptor stays open either way.
bool play_script(int fd, const script& steps, const line_recorder& record, int drain_fd,
                 const std::atomic<bool>* stop, const tls_identity* tls) {
    if (tls == nullptr) {
        peer_channel channel(fd);
        play_steps(channel, steps, record, drain_fd, stop);
        return true;
    }
    tls_channel channel(fd, *tls);
    if (!channel.handshake()) {
        return false;
    }
    play_steps(channel, steps, record, drain_fd, stop);
    return true;
}

// The socket is listening when this returns, so a client may connect at once. With port 0 the
// kernel picks a free port, which is read back from the bound socket.
scripted_server::scripted_server(std::string_view script_text, const std::string& address,
                                 std::uint16_t port, const std::string& record_path,
                                 std::optional<tls_identity> tls)
    : tls_(std::move(tls)), stall_(is_stall_script(script_text)) {
    if (!record_path.empty()) {
        // Appends, so lines already in the file stay.
        record_file_ = std::fopen(record_path.c_str(), "ab");
    }
    if (!stall_) {
        scripts_ = parse_connection_scripts(script_text);
    }
    network_address where = loopback_address(address, port);
    listener_ = ::socket(where.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Lets a fixed port be bound again while connections of an earlier listener linger in
    // TIME_WAIT.
    const int reuse = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    auto* const where_address = reinterpret_cast<sockaddr*>(&where.storage);
    if (::bind(listener_, where_address, where.length) != 0 ||
        ::listen(listener_, stall_ ? 0 : 16) != 0) {
        throw std::runtime_error("cannot listen on " + address + ": " + std::strerror(errno));
    }
    ::getsockname(listener_, where_address, &where.length);
    port_ = port_of(where);

    if (stall_) {
        // Fill the accept queue; the kernel then drops further connection
        // requests instead of answering them.
        for (int i = 0; i < 2; ++i) {
            // Non-blocking, because a connect that finds the queue full would hang. On Linux a
            // backlog of 0 still admits one connection, hence more than one filler.
            const int filler =
                ::socket(where.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ::connect(filler, where_address, where.length);
            stall_fillers_.push_back(filler);
        }
        // The connects finish in the background; this gives them time to reach the queue before a
        // test's client tries.
        std::this_thread::sleep_for(50ms);
        return;
    }
    // Started last, since serve() uses the listener, the scripts and the record file.
    thread_ = std::thread([this] { serve(); });
}

scripted_server::~scripted_server() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    for (const int filler : stall_fillers_) {
        ::close(filler);
    }
    ::close(listener_);
    if (record_file_ != nullptr) {
        std::fclose(record_file_);
    }
}

std::vector<std::string> scripted_server::received() const {
    // The serving thread may be appending, so the copy is made under the lock.
    const std::lock_guard lock(received_mutex_);
    return received_;
}

void scripted_server::serve() {
    // One connection is played to its end before the next is accepted; later clients wait in the
    // accept queue.
    while (wait_readable(listener_, &stop_)) {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            continue;
        }
        // Connections take the scripts in turn and start over: with two scripts, the third
        // connection gets the first again.
        const auto& steps = scripts_[static_cast<std::size_t>(connections_++) % scripts_.size()];
        // Each send goes out at once, as the script splits it.
        const int no_delay = 1;
        ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
        const auto record = [this](const std::string& line) {
            const std::lock_guard lock(received_mutex_);
            received_.push_back(line);
            if (record_file_ != nullptr) {
                // Flushed line by line, so the file can be read while the server still runs.
                std::fwrite(line.data(), 1, line.size(), record_file_);
                std::fflush(record_file_);
            }
        };
        // The client's end is not known here, hence no draining. After a failed handshake the
        // connection is simply closed and the next one served.
        play_script(connection, steps, record, -1, &stop_, tls_ ? &*tls_ : nullptr);
        ::close(connection);
    }
}

namespace {

std::pair<int, int> make_socket_pair() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        throw std::runtime_error("socketpair failed");
    }
    return {ends[0], ends[1]};
}

} // namespace

scripted_pair::scripted_pair(std::string_view script_text) {
    // The script's thread also uses the client's descriptor number, to ask how much is still
    // unread.
    std::tie(client_, server_) = make_socket_pair();
    client_connection_ = std::make_unique<plain_connection>(unique_socket(client_));
    // Parsing happens in the capture, on the constructing thread, so a number that can't be read
    // throws to the caller and not inside the new thread.
    thread_ = std::thread([this, steps = parse_script(script_text)] {
        play_script(
            server_, steps, [this](const std::string& line) { received_.push_back(line); }, client_,
            &stop_);
        ::shutdown(server_, SHUT_RDWR);
    });
}

scripted_pair::scripted_pair(std::string_view script_text, const tls_identity& tls,
                             const std::string& host) {
    // TLS writes are plain writes: a peer gone is a failure, as in the program.
    std::signal(SIGPIPE, SIG_IGN);
    // The thread has to run before the client's side starts TLS, as each side of the handshake
    // waits for the other. The identity is captured by copy because the thread may outlive the
    // argument.
    std::tie(client_, server_) = make_socket_pair();
    // The handshake is not split: only what follows it goes through the drain.
    thread_ = std::thread([this, steps = parse_script(script_text), tls] {
        play_script(
            server_, steps, [this](const std::string& line) { received_.push_back(line); }, client_,
            &stop_, &tls);
        ::shutdown(server_, SHUT_RDWR);
    });
    server_entry entry;
    entry.tls = true;
    entry.host = host;
    // A name is checked as written; the address would matter only for an address.
    client_connection_ =
        start_tls(unique_socket(client_), entry, network_address{}, reply_deadline_from_now());
    if (!client_connection_) {
        throw std::runtime_error("the TLS handshake over the socket pair failed");
    }
}

// Waits for the script to end by itself and sets no stop flag, so a script that holds needs the
// client to close first. The lines are appended without a lock; the join is what makes reading
// them sound. A second call returns the same lines.
std::vector<std::string> scripted_pair::finish() {
    if (thread_.joinable()) {
        thread_.join();
    }
    return received_;
}

// Stops the script before joining, so one still holding can't block. The client connection goes
// last, since the thread drains through its descriptor until joined.
scripted_pair::~scripted_pair() {
    stop_ = true;
    finish();
    ::close(server_);
    client_connection_.reset();
}

} // namespace feedwatch::testing
