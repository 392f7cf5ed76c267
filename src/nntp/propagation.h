// Which articles each server is asked about once every server is surveyed:
// those another server showed in its overview and this one did not.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "nntp/survey_result.h"

namespace feedwatch {

// A date this far past the run's start is a poster's clock, not a feed's.
inline constexpr std::int64_t FUTURE_ALLOWANCE_SECONDS = 15 * 60;
inline constexpr std::size_t MISSING_IDS_SHOWN = 20;

// True for a date later than the run's start and the allowance.
bool future_dated(std::int64_t utc, std::int64_t started);

// For each server and each of its groups, the Message-IDs to ask it about:
// well formed, shown by another server for the group and not by this one,
// dated before `started` less `grace`, not ahead. Only servers that answered
// the group with articles are asked. Each group that did also gets its
// `propagation`, with the ill-formed Message-IDs of its own overview counted.
std::vector<std::vector<std::vector<std::string>>>
plan_propagation(std::vector<server_result>& servers, std::int64_t started,
                 std::chrono::seconds grace);

// Counts the replies to `asked` (223 carried, 430 missing, others not
// counted) into the group's propagation.
void record_propagation(group_result& group, std::span<const std::string> asked,
                        std::span<const std::int64_t> codes);

} // namespace feedwatch
