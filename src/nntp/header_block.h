// Follows a HEAD reply as it arrives in pieces: its status line, its header
// lines and the line holding a single point that ends the block. Pure: it is
// handed bytes and never touches a socket.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "nntp/line_head.h"
#include "nntp/reply_codes.h"

namespace feedwatch {

// A Date value is kept whole up to the longest line a message may hold
// (998 bytes); a longer one is cut there.
inline constexpr std::size_t MAX_DATE_VALUE = 998;
inline constexpr std::size_t DATE_VALUE_SIZE = MAX_DATE_VALUE + 1;
// Bytes kept from the start of each line: enough to read a status code or a
// whole Date line, whatever the length of the line.
inline constexpr std::size_t HEADER_LINE_HEAD_SIZE = 1024;
static_assert(HEADER_LINE_HEAD_SIZE > MAX_DATE_VALUE + sizeof "Date:");

struct header_block {
    enum class stage { status_line, header_lines, complete };
    stage at = stage::status_line;
    std::int64_t reply_code = 0;

    line_head<HEADER_LINE_HEAD_SIZE> line;

    // The first Date line's value, NUL-terminated; later ones never replace it.
    std::array<char, DATE_VALUE_SIZE> date_value{};
    bool date_found = false;
    // The value ends where its line was cut short, not at its line end.
    bool date_value_cut = false;
};

// Takes the next piece of the reply. Bytes behind the block's end are ignored.
void feed_header_block(header_block& block, std::string_view piece);

inline bool header_block_complete(const header_block& block) {
    return block.at == header_block::stage::complete;
}

} // namespace feedwatch
