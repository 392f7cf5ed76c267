// A socket layer without sockets: every receive takes the next piece of a
// scripted byte stream, every send succeeds.
#pragma once

#include <cstddef>
#include <string_view>

namespace feedwatch::fuzzing {

// The server's stream for the next survey, handed out `piece_size` bytes at
// a time at most; a drained stream reads as a closed connection.
void set_server_stream(std::string_view stream, std::size_t piece_size);

} // namespace feedwatch::fuzzing
