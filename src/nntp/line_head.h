// The start of a reply line as it arrives in pieces: up to N bytes kept, the
// whole length counted, so that a line longer than what is kept is read to
// its end and never taken for two.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace feedwatch {

template <std::size_t N> struct line_head {
    std::array<char, N> bytes{};
    std::size_t kept = 0;
    std::size_t length = 0; // of the whole line so far, its LF aside

    std::string_view text() const { return {bytes.data(), kept}; }
    bool cut() const { return length > kept; }
    void clear() {
        kept = 0;
        length = 0;
    }
};

// Takes `piece` up to its first LF into `head`, and the LF; true when the
// line ended there. What was taken leaves `piece`.
template <std::size_t N> bool take_line(line_head<N>& head, std::string_view& piece) {
    const auto line_feed = piece.find('\n');
    const auto part = piece.substr(0, line_feed);
    const std::size_t kept = std::min(N - head.kept, part.size());
    std::copy_n(part.begin(), kept, head.bytes.begin() + static_cast<std::ptrdiff_t>(head.kept));
    head.kept += kept;
    head.length += part.size();
    if (line_feed == std::string_view::npos) {
        piece = {};
        return false;
    }
    piece.remove_prefix(line_feed + 1);
    return true;
}

} // namespace feedwatch
