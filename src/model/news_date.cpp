#include "model/news_date.h"

#include <string>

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
    std::string text(value);
    text.append(PARSER_READ_AHEAD, '\0');
    const time_t utc = parsedate_rfc5322_lax(text.c_str());
    if (utc == UNREADABLE_DATE) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(utc);
}

} // namespace feedwatch
