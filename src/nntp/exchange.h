// Sending command lines and receiving replies, with the console echo.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "nntp/transport.h"

namespace feedwatch {

inline constexpr std::size_t COMMAND_BUFFER_SIZE = 128;
inline constexpr std::size_t RESPONSE_BUFFER_SIZE = 8192;
// The longest command line a server must take, its CR LF included.
inline constexpr std::size_t LONG_COMMAND_BUFFER_SIZE = 512;

// Sends "verb[ argument]\r\n" in one send and echoes it. False when the line
// would not fit the command buffer or the send failed.
bool send_command(connection& server, std::string_view verb, std::string_view argument);

// Sends "verb argument\r\n" for each of `arguments` (commands pipelined),
// echoing each line, in one send: several small sends would each wait for
// the peer's acknowledgement of the one before. False when a line would not
// fit LONG_COMMAND_BUFFER_SIZE (nothing is sent then) or the send failed.
bool send_long_commands(connection& server, std::string_view verb,
                        std::span<const std::string> arguments);

// Sends a block of lines already ended by CR LF (an article, dot-stuffed)
// in one send, echoed as it goes with one line break after it.
bool send_block(connection& server, std::string_view block);

// Sends "verb secret\r\n" like send_command, but echoes "verb ********".
bool send_secret_command(connection& server, std::string_view verb, std::string_view secret);

// Fills `buffer` from its start and leaves the text NUL-terminated. With
// `whole_line` set it receives until the text ends in LF or fills all but the
// last byte, and then drops the rest of an overlong line up to its LF; clear,
// it makes exactly one receive. Returns the bytes held, or -1
// after a failure or when `deadline` passed (the connection is then shut down).
int receive_response(connection& server, std::span<char> buffer, bool whole_line,
                     reply_deadline deadline = reply_deadline_from_now());

} // namespace feedwatch
