// What the servers answered to the propagation phase's STAT commands,
// counted into each group's propagation.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "model/survey_result.h"
#include "nntp/survey.h"

namespace feedwatch {

// Counts what one group's `planned` Message-IDs got, `sent` of them sent and
// `answers` read in order, into its propagation: 223 naming the article
// carried, 430 missing, and every other one unasked, the reason `stopped`
// where the answers stop short, else `refused`.
void record_propagation(group_result& group, std::span<const std::string> planned, std::size_t sent,
                        std::span<const stat_answer> answers, unasked_reason stopped);

// The same for every group of a server, whose asks went out one group after
// another as one list.
void record_server_propagation(std::vector<group_result>& groups,
                               const std::vector<std::vector<std::string>>& asks,
                               const stat_round& round);

// What two connections were asked together: `first`, then `again` for the ids
// that `first` left unanswered.
stat_round joined_rounds(stat_round first, const stat_round& again);

} // namespace feedwatch
