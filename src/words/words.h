// The words that several outputs write alike: a state, a server's status, a
// group's outcome, a duration for people, a time in ISO 8601.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/judgement.h"
#include "model/survey_result.h"

namespace feedwatch {

// "ok", "warning", "critical", "unknown".
std::string_view state_word(check_state state);

// The same in capitals, as a monitoring check names it: "OK", "WARNING".
std::string state_name(check_state state);

// A server's status and a group's outcome as the JSON document names them.
std::string_view status_word(server_status status);
std::string_view outcome_word(group_outcome outcome);

// "3d", "2h30m", "90s" -> "1m30s": a duration for people to read.
std::string readable_duration(std::int64_t seconds);

// Longer durations are taken for a typing error.
inline constexpr std::chrono::seconds MAX_DURATION{3650LL * 24 * 3600};

// "90s", "30m", "6h", "2d", such parts largest first ("1h30m", "2d12h") or
// plain seconds, as readable_duration writes them; none when the text is
// not one.
std::optional<std::chrono::seconds> parse_duration(std::string_view text);

// "95%", "99.5%", "90.91%": a percentage to two decimals at most.
std::string percent_text(double percent);

// "2026-12-22T08:30:00Z"; none for a time that has no such form.
std::optional<std::string> iso8601_utc(std::int64_t unix_seconds);

} // namespace feedwatch
