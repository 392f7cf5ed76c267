// Reading replies: pure functions over received bytes, no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace feedwatch {

// The value of blank-separated field `n` (counted from 1) of a reply, or 0
// when the field is missing or does not start with a printable byte. Every
// single blank separates; only the blanks in front of the chosen field are
// skipped. Values beyond 64 bits saturate.
std::int64_t response_field(std::string_view text, int n);

// The value of the header line `key` ("Date:"): the bytes after the key up to
// the next CR or LF, or to the end of the text. The key must stand at the very
// start of the text or at a line start; none when no line holds it.
std::optional<std::string_view> find_header(std::string_view text, std::string_view key);

// A line start skips every byte read as a signed value of 32 or less: line
// ends, blank lines, indentation, control and 8-bit bytes.
std::string_view skip_line_start_filler(std::string_view text);

} // namespace feedwatch
