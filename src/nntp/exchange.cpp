#include "nntp/exchange.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "nntp/console.h"
#include "nntp/secret.h"

namespace feedwatch {

namespace {

constexpr std::string_view LINE_END = "\r\n";
// Where the unread rest of an overlong reply line is dropped.
constexpr std::size_t DISCARD_BUFFER_SIZE = 4096;
// The echo may show HIDDEN_SECRET in a shorter argument's place, and ends in
// one more line break.
constexpr std::size_t ECHO_EXTRA = 16;
static_assert(HIDDEN_SECRET.size() + 1 < ECHO_EXTRA);
// Builds "verb[ argument]\r\n" into `line` and echoes it with `shown` in the
// argument's place. The line's length, or 0 when it would not fit `limit`.
std::size_t build_and_echo(std::span<char, LONG_COMMAND_BUFFER_SIZE> line, std::string_view verb,
                           std::string_view argument, std::string_view shown, std::size_t limit) {
    const std::size_t length =
        verb.size() + (argument.empty() ? 0 : 1 + argument.size()) + LINE_END.size();
    if (length >= limit) {
        say(line_kind::failure, "The command line is too long to send.");
        return 0;
    }
    char* at = std::copy(verb.begin(), verb.end(), line.data());
    if (!argument.empty()) {
        *at++ = ' ';
        at = std::copy(argument.begin(), argument.end(), at);
    }
    std::copy(LINE_END.begin(), LINE_END.end(), at);

    // One write, so that a secret hidden in front of the console sees the
    // whole line.
    std::array<char, LONG_COMMAND_BUFFER_SIZE + ECHO_EXTRA> echo;
    char* shown_at = std::copy(verb.begin(), verb.end(), echo.data());
    if (!argument.empty()) {
        *shown_at++ = ' ';
        shown_at = std::copy(shown.begin(), shown.end(), shown_at);
    }
    shown_at = std::copy(LINE_END.begin(), LINE_END.end(), shown_at);
    *shown_at++ = '\n';
    current_console().dialogue(std::string_view(echo.data(), shown_at));
    explicit_bzero(echo.data(), echo.size());
    return length;
}

// A send may take only the start of what it is given: the rest follows until
// all is sent. A failure ends the connection, so that no later command is
// read as the end of a line cut short.
bool sent_whole(connection& server, std::span<const char> bytes) {
    while (!bytes.empty()) {
        const transfer sent = server.send(bytes);
        if (!sent.moved()) {
            say(line_kind::failure, "The send() function returned a socket error.");
            server.shut_down();
            return false;
        }
        bytes = bytes.subspan(std::min(sent.count, bytes.size()));
    }
    return true;
}

// Sends "verb[ argument]\r\n" and echoes it with `shown` in the argument's place.
bool send_line(connection& server, std::string_view verb, std::string_view argument,
               std::string_view shown, std::size_t limit = COMMAND_BUFFER_SIZE) {
    std::array<char, LONG_COMMAND_BUFFER_SIZE> line;
    const std::size_t length = build_and_echo(line, verb, argument, shown, limit);
    const bool sent = length > 0 && sent_whole(server, std::span(line.data(), length));
    // The line may hold a secret: leave nothing of it on the stack.
    explicit_bzero(line.data(), line.size());
    return sent;
}

// Reports a failed receive; a time-out also ends the connection, so that a
// late reply is never read as the answer to a later command.
int receive_failed(connection& server, transfer_outcome outcome, const char* error_line) {
    if (outcome == transfer_outcome::timed_out) {
        say(line_kind::failure, "The recv() function timed out.");
        server.shut_down();
    } else {
        say(line_kind::failure, "%s", error_line);
    }
    return -1;
}

// Reads and drops the rest of a reply line that did not fit the buffer, so that
// the next command reads its own reply. False only when the line did not end
// before the deadline; a closed connection fails the next exchange instead.
bool discard_rest_of_line(connection& server, reply_deadline deadline) {
    std::array<char, DISCARD_BUFFER_SIZE> dropped;
    for (;;) {
        const transfer got = server.receive(dropped, deadline);
        if (got.outcome == transfer_outcome::timed_out) {
            return false;
        }
        if (!got.moved()) {
            return true;
        }
        const std::string_view piece(dropped.data(), got.count);
        if (piece.find('\n') != std::string_view::npos) {
            return true;
        }
    }
}

} // namespace

bool send_command(connection& server, std::string_view verb, std::string_view argument) {
    return send_line(server, verb, argument, argument);
}

bool send_long_commands(connection& server, std::string_view verb,
                        std::span<const std::string> arguments) {
    std::string batch;
    batch.reserve(arguments.size() * LONG_COMMAND_BUFFER_SIZE);
    std::array<char, LONG_COMMAND_BUFFER_SIZE> line;
    for (const auto& argument : arguments) {
        const std::size_t length =
            build_and_echo(line, verb, argument, argument, LONG_COMMAND_BUFFER_SIZE);
        if (length == 0) {
            return false;
        }
        batch.append(line.data(), length);
    }
    return sent_whole(server, batch);
}

bool send_block(connection& server, std::string_view block) {
    current_console().dialogue(std::string(block) + "\n");
    return sent_whole(server, block);
}

bool send_secret_command(connection& server, std::string_view verb, std::string_view secret) {
    return send_line(server, verb, secret, HIDDEN_SECRET);
}

int receive_response(connection& server, std::span<char> buffer, bool whole_line,
                     reply_deadline deadline) {
    // One byte always stays free for the terminating NUL.
    const std::size_t room = buffer.size() - 1;
    transfer got = server.receive(buffer.first(room), deadline);
    if (!got.moved()) {
        return receive_failed(server, got.outcome, "The recv() function returned a socket error.");
    }
    std::size_t held = got.count;
    buffer[held] = '\0';

    while (whole_line && buffer[held - 1] != '\n' && held < room) {
        got = server.receive(buffer.subspan(held, room - held), deadline);
        if (!got.moved()) {
            return receive_failed(server, got.outcome, "The recv() returned a socket error.");
        }
        held += got.count;
        buffer[held] = '\0';
    }
    if (whole_line && buffer[held - 1] != '\n' && !discard_rest_of_line(server, deadline)) {
        return receive_failed(server, transfer_outcome::timed_out, nullptr);
    }

    // A piece that ends mid-line may go on in the next one; the kept part of
    // an overlong line never does.
    const bool more_may_follow = !whole_line && buffer[held - 1] != '\n';
    echo_received(std::string_view(buffer.data(), held), more_may_follow);
    return static_cast<int>(held);
}

} // namespace feedwatch
