#include "model/news_date.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <utility>

#include <inn/libinn.h>

namespace feedwatch {

namespace {

constexpr std::string_view WHITE_SPACE = " \t\r\n";
// What the parser returns for a date it cannot read.
constexpr time_t UNREADABLE_DATE = -1;
// The parser looks a byte or two past the end of a value that ends inside a
// zone name ("... 08:30:00 GM", the report's cut of a usual date; valgrind and
// the fuzzer both saw it): the copy it reads carries NULs enough behind the
// value that any such read stays in our memory and reads as the end.
constexpr std::size_t PARSER_READ_AHEAD = 16;

constexpr std::size_t MONTH_NAME_SIZE = 3;

bool digits_only(std::string_view text, std::size_t least, std::size_t most) {
    return text.size() >= least && text.size() <= most &&
           std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

bool letters_only(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; });
}

// Where the day of an RFC 850 date ("Tuesday, 13-Jan-98 08:00:00 GMT")
// begins, and the hyphenated day, month and year's length; none for any
// other form. INN reads the same date with blanks for the hyphens.
std::optional<std::pair<std::size_t, std::size_t>> hyphenated_day(std::string_view value) {
    std::size_t start = 0;
    if (const auto comma = value.find(','); comma != std::string_view::npos) {
        if (!letters_only(value.substr(0, comma))) {
            return std::nullopt;
        }
        start = value.find_first_not_of(' ', comma + 1);
        if (start == std::string_view::npos) {
            return std::nullopt;
        }
    }
    const std::string_view rest = value.substr(start);
    const std::string_view day = rest.substr(0, rest.find(' '));
    const auto first = day.find('-');
    const auto second = first == std::string_view::npos ? first : day.find('-', first + 1);
    if (second == std::string_view::npos || second - first - 1 != MONTH_NAME_SIZE ||
        !digits_only(day.substr(0, first), 1, 2) ||
        !letters_only(day.substr(first + 1, MONTH_NAME_SIZE)) ||
        !digits_only(day.substr(second + 1), 2, 4)) {
        return std::nullopt;
    }
    return std::pair{start, day.size()};
}

std::optional<std::int64_t> parsed_by_inn(std::string text) {
    text.append(PARSER_READ_AHEAD, '\0');
    const time_t utc = parsedate_rfc5322_lax(text.c_str());
    if (utc == UNREADABLE_DATE) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(utc);
}

} // namespace

std::string_view date_value_text(std::string_view as_received) {
    const auto start = as_received.find_first_not_of(WHITE_SPACE);
    if (start == std::string_view::npos) {
        return {};
    }
    const auto end = as_received.find_last_not_of(WHITE_SPACE);
    return as_received.substr(start, end - start + 1);
}

std::optional<std::int64_t> news_date_utc(std::string_view value) {
    // The parser reads a NUL-terminated string: a NUL inside would cut it short.
    if (value.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    if (const auto utc = parsed_by_inn(std::string(value))) {
        return utc;
    }
    const auto day = hyphenated_day(value);
    if (!day) {
        return std::nullopt;
    }
    std::string text(value);
    std::replace(text.begin() + static_cast<std::ptrdiff_t>(day->first),
                 text.begin() + static_cast<std::ptrdiff_t>(day->first + day->second), '-', ' ');
    return parsed_by_inn(std::move(text));
}

} // namespace feedwatch
