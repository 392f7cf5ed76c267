#include "support/script_server.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace feedwatch::testing {

namespace {

using namespace std::chrono_literals;

[[noreturn]] void script_error(std::string_view what, std::string_view line) {
    std::fprintf(stderr, "script error: %.*s in line '%.*s'\n", static_cast<int>(what.size()),
                 what.data(), static_cast<int>(line.size()), line.data());
    std::abort();
}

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

bool stopping(const std::atomic<bool>* stop) {
    return stop != nullptr && stop->load();
}

void sleep_unless_stopped(std::chrono::milliseconds interval, const std::atomic<bool>* stop) {
    // Sleep to an absolute time, in slices short enough to notice a stop: a
    // scripted delay must not grow by the oversleep of every slice.
    const auto until = std::chrono::steady_clock::now() + interval;
    while (!stopping(stop) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_until(std::min(until, std::chrono::steady_clock::now() + 5ms));
    }
}

void wait_until_drained(int drain_fd) {
    if (drain_fd < 0) {
        return;
    }
    for (;;) {
        int pending = 0;
        if (::ioctl(drain_fd, FIONREAD, &pending) != 0 || pending == 0) {
            return;
        }
        std::this_thread::sleep_for(100us);
    }
}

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
        const int ready = ::poll(&waiting, 1, 20);
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
    return false;
}

// Reads one line, byte by byte so that nothing behind it is taken.
bool read_line(int fd, std::string& line, const std::atomic<bool>* stop) {
    line.clear();
    for (;;) {
        if (!wait_readable(fd, stop)) {
            return false;
        }
        char byte;
        const ssize_t got = ::recv(fd, &byte, 1, 0);
        if (got <= 0) {
            return false;
        }
        line.push_back(byte);
        if (byte == '\n') {
            return true;
        }
    }
}

void hold_until_closed(int fd, const std::atomic<bool>* stop) {
    char scratch[256];
    while (wait_readable(fd, stop) && ::recv(fd, scratch, sizeof scratch, 0) > 0) {
    }
}

void reset_connection(int fd) {
    linger abortive{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}

sockaddr_in loopback_address(const std::string& address, std::uint16_t port) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
        throw std::runtime_error("not an IPv4 address: " + address);
    }
    return where;
}

} // namespace

std::string unescape(std::string_view text) {
    std::string bytes;
    for (std::size_t at = 0; at < text.size(); ++at) {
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
            if (at + 2 < text.size() && hex_digit(text[at + 1]) >= 0 &&
                hex_digit(text[at + 2]) >= 0) {
                bytes.push_back(
                    static_cast<char>(hex_digit(text[at + 1]) * 16 + hex_digit(text[at + 2])));
                at += 2;
                break;
            }
            script_error("bad \\x escape", text);
        default:
            bytes.push_back(code);
        }
    }
    return bytes;
}

bool is_stall_script(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    return text == "stall";
}

script parse_script(std::string_view text) {
    script steps;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const auto blank = line.find(' ');
        const std::string_view verb = line.substr(0, blank);
        const std::string_view rest =
            blank == std::string_view::npos ? std::string_view{} : line.substr(blank + 1);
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
            steps.push_back({kind::send, std::move(all)});
        } else if (verb == "pieces") {
            steps.push_back({kind::pieces, {}, {}, std::stoul(std::string(rest))});
        } else if (verb == "close") {
            steps.push_back({kind::close, {}});
        } else if (verb == "reset") {
            steps.push_back({kind::reset, {}});
        } else if (verb == "hold") {
            steps.push_back({kind::hold, {}});
        } else {
            script_error("unknown step", line);
        }
    }
    return steps;
}

void play_script(int fd, const script& steps, const line_recorder& record, int drain_fd,
                 const std::atomic<bool>* stop) {
    using kind = script_step::kind;
    std::size_t piece_size = 0;
    for (const auto& step : steps) {
        if (stopping(stop)) {
            return;
        }
        switch (step.what) {
        case kind::send:
            for (std::string_view rest = step.bytes; !rest.empty();) {
                const std::size_t count =
                    piece_size == 0 ? rest.size() : std::min(piece_size, rest.size());
                wait_until_drained(drain_fd);
                if (!send_all(fd, rest.substr(0, count))) {
                    return;
                }
                rest.remove_prefix(count);
            }
            break;
        case kind::pieces:
            piece_size = step.piece_size;
            break;
        case kind::read_line: {
            std::string line;
            if (!read_line(fd, line, stop)) {
                return;
            }
            record(line);
            break;
        }
        case kind::pause:
            sleep_unless_stopped(step.interval, stop);
            break;
        case kind::drip:
            for (const char byte : step.bytes) {
                wait_until_drained(drain_fd);
                if (stopping(stop) || !send_all(fd, std::string_view(&byte, 1))) {
                    return;
                }
                sleep_unless_stopped(step.interval, stop);
            }
            break;
        case kind::close:
            return;
        case kind::reset:
            reset_connection(fd);
            return;
        case kind::hold:
            hold_until_closed(fd, stop);
            return;
        }
    }
}

scripted_server::scripted_server(std::string_view script_text, const std::string& address,
                                 std::uint16_t port, const std::string& record_path)
    : stall_(is_stall_script(script_text)) {
    if (!record_path.empty()) {
        record_file_ = std::fopen(record_path.c_str(), "ab");
    }
    if (!stall_) {
        steps_ = parse_script(script_text);
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in where = loopback_address(address, port);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        ::listen(listener_, stall_ ? 0 : 16) != 0) {
        throw std::runtime_error("cannot listen on " + address + ": " + std::strerror(errno));
    }
    socklen_t length = sizeof where;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&where), &length);
    port_ = ntohs(where.sin_port);

    if (stall_) {
        // Fill the accept queue; the kernel then drops further connection
        // requests instead of answering them.
        for (int i = 0; i < 2; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&where), sizeof where);
            stall_fillers_.push_back(filler);
        }
        std::this_thread::sleep_for(50ms);
        return;
    }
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
    const std::lock_guard lock(received_mutex_);
    return received_;
}

void scripted_server::serve() {
    while (wait_readable(listener_, &stop_)) {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            continue;
        }
        ++connections_;
        // Each send goes out at once, as the script splits it.
        const int no_delay = 1;
        ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
        const auto record = [this](const std::string& line) {
            const std::lock_guard lock(received_mutex_);
            received_.push_back(line);
            if (record_file_ != nullptr) {
                std::fwrite(line.data(), 1, line.size(), record_file_);
                std::fflush(record_file_);
            }
        };
        play_script(connection, steps_, record, -1, &stop_);
        ::close(connection);
    }
}

scripted_pair::scripted_pair(std::string_view script_text) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        throw std::runtime_error("socketpair failed");
    }
    client_ = ends[0];
    server_ = ends[1];
    client_connection_ = std::make_unique<plain_connection>(unique_socket(client_));
    thread_ = std::thread([this, steps = parse_script(script_text)] {
        play_script(
            server_, steps, [this](const std::string& line) { received_.push_back(line); }, client_,
            &stop_);
        ::shutdown(server_, SHUT_RDWR);
    });
}

std::vector<std::string> scripted_pair::finish() {
    if (thread_.joinable()) {
        thread_.join();
    }
    return received_;
}

scripted_pair::~scripted_pair() {
    stop_ = true;
    finish();
    ::close(server_);
    client_connection_.reset();
}

} // namespace feedwatch::testing
