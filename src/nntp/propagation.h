// Which articles each server is asked about once every server is surveyed:
// those another server showed in its overview and this one did not.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "model/freshness.h"
#include "model/survey_result.h"

namespace feedwatch {

// For each server and each of its groups, the Message-IDs to ask it about:
// well formed, shown by another server for the group and not by this one,
// dated before `started` less `grace`, not ahead, nor before the oldest article
// this one keeps (those are counted `expired`). Only servers that answered
// the group with articles are asked. Each group that did also gets its
// `propagation`, with the ill-formed Message-IDs of its own overview counted.
std::vector<std::vector<std::vector<std::string>>>
plan_propagation(std::vector<server_result>& servers, std::int64_t started,
                 std::chrono::seconds grace);

// Counts the replies to `asked` (223 carried, 430 missing, others not
// counted) into the group's propagation.
void record_propagation(group_result& group, std::span<const std::string> asked,
                        std::span<const std::int64_t> codes);

// The same for every group of a server, whose asks went out one group after
// another as one list; `codes` may stop short of them.
void record_server_propagation(std::vector<group_result>& groups,
                               const std::vector<std::vector<std::string>>& asks,
                               std::span<const std::int64_t> codes);

} // namespace feedwatch
