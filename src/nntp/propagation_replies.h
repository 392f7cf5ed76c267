// What the servers answered to the propagation phase's STAT commands,
// counted into each group's propagation.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "model/survey_result.h"

namespace feedwatch {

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
