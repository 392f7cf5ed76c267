/*
 * Turns enumeration values, durations, percentages and times into fixed text, and reads durations
 * back. The functions keep no state and can be called in any order. Those returning a
 * std::string_view point at string literals, so the result never dangles. An empty optional stands
 * for a time that cannot be written or a duration that cannot be read.
 */
#include "words/words.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <limits>
#include <utility>

#include "model/number_text.h"

namespace feedwatch {

namespace {

constexpr std::int64_t SECONDS_PER_MINUTE = 60;
constexpr std::int64_t SECONDS_PER_HOUR = 3600;
constexpr std::int64_t SECONDS_PER_DAY = 86400;
// The form takes 20 characters and a terminating null, so 32 leaves room to spare.
constexpr std::size_t ISO8601_SIZE = 32;
// The form has four digits for the year.
constexpr int LAST_ISO8601_YEAR = 9999;
constexpr int TM_YEAR_BASE = 1900;

} // namespace

std::string_view state_word(check_state state) {
    switch (state) {
    case check_state::ok:
        return "ok";
    case check_state::warning:
        return "warning";
    case check_state::critical:
        return "critical";
    case check_state::unknown:
        return "unknown";
    }
    // Reached by a value that no case names: it counts as unknown, never as ok.
    return "unknown";
}

std::string state_name(check_state state) {
    std::string name(state_word(state));
    // Changes only a to z, by arithmetic on the character, so the result does not depend on the
    // locale.
    std::transform(name.begin(), name.end(), name.begin(), [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    return name;
}

std::string_view status_word(server_status status) {
    switch (status) {
    case server_status::posting:
        return "posting";
    case server_status::no_posting:
        return "no_posting";
    case server_status::refused:
        return "refused";
    case server_status::no_response:
        return "no_response";
    case server_status::no_greeting:
        return "no_greeting";
    case server_status::bad_greeting:
        return "bad_greeting";
    }
    // A value that no case names still gets a word that is among those above.
    return "no_response";
}

std::string_view outcome_word(group_outcome outcome) {
    switch (outcome) {
    case group_outcome::articles:
        return "articles";
    case group_outcome::absent:
        return "absent";
    case group_outcome::empty:
        return "empty";
    case group_outcome::no_reply:
        return "no_reply";
    case group_outcome::reading_refused:
        return "reading_refused";
    case group_outcome::malformed:
        return "malformed";
    case group_outcome::login_required:
        return "login_required";
    case group_outcome::login_refused:
        return "login_refused";
    case group_outcome::refused:
        return "refused";
    }
    return "no_reply";
}

std::string readable_duration(std::int64_t seconds) {
    if (seconds < 0) {
        // The most negative value has no positive twin.
        std::string negative(1, '-');
        // -90 becomes "-" followed by the text of 90, "-1m30s". The most negative value is written
        // as the largest positive one, one second short of its true size.
        return negative.append(readable_duration(seconds == std::numeric_limits<std::int64_t>::min()
                                                     ? std::numeric_limits<std::int64_t>::max()
                                                     : -seconds));
    }
    if (seconds == 0) {
        // The loop below would leave the text empty for zero, as no unit fits into it.
        return "0s";
    }
    std::string text;
    const std::array<std::pair<std::int64_t, char>, 4> units{
        {{SECONDS_PER_DAY, 'd'}, {SECONDS_PER_HOUR, 'h'}, {SECONDS_PER_MINUTE, 'm'}, {1, 's'}}};
    // Each unit takes what it can and leaves the remainder to the next: 5400 is less than a day,
    // gives "1h" with 1800 left, then "30m", and the 0 left adds no seconds.
    for (const auto& [size, letter] : units) {
        if (seconds >= size) {
            text += number_text(seconds / size) + letter;
            seconds %= size;
        }
    }
    return text;
}

std::string percent_text(double percent) {
    constexpr int PERCENT_DECIMALS = 2;
    std::array<char, 32> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), percent,
                                       std::chars_format::fixed, PERCENT_DECIMALS);
    std::string out(text.data(), written.ptr);
    // 99.5 is first written as "99.50" and loses one zero; 100 is written as "100.00" and is cut
    // to "100.". The point ends the loop, so the zeros of the whole number stay.
    while (out.ends_with('0')) {
        out.pop_back();
    }
    if (out.ends_with('.')) {
        out.pop_back();
    }
    return out + "%";
}

std::optional<std::string> iso8601_utc(std::int64_t unix_seconds) {
    const auto time = static_cast<std::time_t>(unix_seconds);
    std::tm parts{};
    // gmtime_r fills the caller's own struct, so calls from several threads do not disturb each
    // other. It returns null when the year does not fit into tm_year.
    if (gmtime_r(&time, &parts) == nullptr) {
        return std::nullopt;
    }
    // Compared as the year less its base, which cannot overflow.
    if (parts.tm_year < -TM_YEAR_BASE || parts.tm_year > LAST_ISO8601_YEAR - TM_YEAR_BASE) {
        return std::nullopt;
    }
    std::array<char, ISO8601_SIZE> text{};
    // tm_mon counts from 0, hence the added 1. For 0 seconds the text is "1970-01-01T00:00:00Z".
    const int length = std::snprintf(text.data(), text.size(), "%04d-%02d-%02dT%02d:%02d:%02dZ",
                                     parts.tm_year + TM_YEAR_BASE, parts.tm_mon + 1, parts.tm_mday,
                                     parts.tm_hour, parts.tm_min, parts.tm_sec);
    if (length < 0 || static_cast<std::size_t>(length) >= text.size()) {
        return std::nullopt;
    }
    return std::string(text.data(), static_cast<std::size_t>(length));
}

std::optional<std::chrono::seconds> parse_duration(std::string_view text) {
    // Twelve digits stay far below the 64-bit limit, so building the count digit by digit cannot
    // overflow.
    constexpr std::size_t MAX_DIGITS = 12;
    // Largest first, each at most once, as readable_duration writes them.
    constexpr std::array<std::pair<char, std::int64_t>, 4> UNITS{
        {{'d', 24 * 3600}, {'h', 3600}, {'m', 60}, {'s', 1}}};
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    if (text.empty()) {
        return std::nullopt;
    }
    // Plain seconds: digits alone, with no unit.
    const bool plain = std::all_of(text.begin(), text.end(), is_digit);
    std::int64_t total = 0;
    std::size_t next_unit = 0;
    while (!text.empty()) {
        const auto digits = static_cast<std::size_t>(
            std::find_if_not(text.begin(), text.end(), is_digit) - text.begin());
        // Refuses a part with no number before its unit ("h"), one with too many digits, and a
        // number left without a unit when others have one ("1h30").
        if (digits == 0 || digits > MAX_DIGITS || (!plain && digits == text.size())) {
            return std::nullopt;
        }
        std::int64_t count = 0;
        for (const char c : text.substr(0, digits)) {
            count = count * 10 + (c - '0');
        }
        std::int64_t unit = 1;
        text.remove_prefix(digits);
        if (!plain) {
            // The search starts after the last unit used, so "1h30m" is taken while "30m1h" and
            // "1h1h" are refused. The text still has a character here: a number that reaches its
            // end was refused above.
            const auto found =
                std::find_if(UNITS.begin() + static_cast<std::ptrdiff_t>(next_unit), UNITS.end(),
                             [&](const auto& u) { return u.first == text.front(); });
            if (found == UNITS.end()) {
                return std::nullopt;
            }
            unit = found->second;
            next_unit = static_cast<std::size_t>(found - UNITS.begin()) + 1;
            text.remove_prefix(1);
        }
        // Comparing with the room left, divided by the unit, avoids an overflow in the product and
        // the sum. At the start 315360000 / 86400 is 3650, so "3650d" passes and "3651d" does not.
        if (count > (MAX_DURATION.count() - total) / unit) {
            return std::nullopt;
        }
        total += count * unit;
    }
    return std::chrono::seconds{total};
}

} // namespace feedwatch
