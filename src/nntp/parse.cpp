/*
 * Picks numbers and header values out of received bytes without copying; the views returned point
 * into the caller's text and live no longer than it. response_field walks to a field and leaves
 * its digits to saturating_decimal, while find_header goes from line to line by way of
 * skip_line_start_filler.
 */
#include "nntp/parse.h"

#include <limits>

namespace feedwatch {

namespace {

constexpr char FIELD_SEPARATOR = ' ';

bool is_filler(char byte) {
    return static_cast<signed char>(byte) <= 32;
}
bool is_line_end(char byte) {
    return byte == '\r' || byte == '\n';
}
bool is_digit(char byte) {
    return byte >= '0' && byte <= '9';
}

// Decimal value with an optional sign, as far as the digits go.
std::int64_t saturating_decimal(std::string_view text) {
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    for (; at < text.size() && is_digit(text[at]); ++at) {
        const int digit = text[at] - '0';
        if (negative) {
            // Tested before the step, since signed overflow is undefined. Negative values are
            // built downwards because the lowest one has no positive counterpart.
            if (value < (min + digit) / 10) {
                return min;
            }
            value = value * 10 - digit;
        } else {
            // After 922337203685477580 a digit 7 still fits and gives the maximum; an 8 saturates.
            if (value > (max - digit) / 10) {
                return max;
            }
            value = value * 10 + digit;
        }
    }
    return value;
}

} // namespace

std::int64_t response_field(std::string_view text, int n) {
    // Each step passes one single blank, so in "223  7", with two blanks, fields 2 and 3 both read
    // as 7.
    for (int step = 1; step < n; ++step) {
        const auto blank = text.find(FIELD_SEPARATOR);
        if (blank == std::string_view::npos) {
            return 0;
        }
        text.remove_prefix(blank + 1);
    }
    const auto start = text.find_first_not_of(FIELD_SEPARATOR);
    if (start == std::string_view::npos || static_cast<signed char>(text[start]) < 32) {
        return 0;
    }
    return saturating_decimal(text.substr(start));
}

std::string_view skip_line_start_filler(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && is_filler(text[at])) {
        ++at;
    }
    return text.substr(at);
}

std::optional<std::string_view> find_header(std::string_view text, std::string_view key) {
    for (;;) {
        if (text.starts_with(key)) {
            const auto value = text.substr(key.size());
            std::size_t length = 0;
            while (length < value.size() && !is_line_end(value[length])) {
                ++length;
            }
            return value.substr(0, length);
        }
        std::size_t line_end = 0;
        while (line_end < text.size() && !is_line_end(text[line_end])) {
            ++line_end;
        }
        if (line_end == text.size()) {
            return std::nullopt;
        }
        // The text now begins with a line end, which is filler, so each round shortens it and the
        // loop must end.
        text = skip_line_start_filler(text.substr(line_end));
        if (text.empty()) {
            return std::nullopt;
        }
    }
}

} // namespace feedwatch
