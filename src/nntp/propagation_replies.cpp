/*
 * Turns the answers to one server's list of asks back into counts for each group. Answers are
 * matched to Message-IDs purely by position, so the per-group split walks the list in the order
 * the asks went out and hands each group its slice. Where a second connection carried on, the two
 * rounds are joined before that split. Counts add to what a group already holds.
 */
#include "nntp/propagation_replies.h"

#include <algorithm>

#include "nntp/overview.h"
#include "nntp/survey.h"

namespace feedwatch {

void record_propagation(group_result& group, std::span<const std::string> planned, std::size_t sent,
                        std::span<const stat_answer> answers, unasked_reason stopped) {
    auto& propagation = group.propagation ? *group.propagation : group.propagation.emplace();
    const auto count = [](std::size_t n) { return static_cast<std::int64_t>(n); };
    answers = answers.first(std::min(answers.size(), planned.size()));
    propagation.planned += count(planned.size());
    propagation.asked += count(std::min(sent, planned.size()));
    propagation.answered += count(answers.size());
    bool refused = false;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        switch (answers[i]) {
        case stat_answer::carried:
            ++propagation.carried;
            propagation.carried_ids.push_back(planned[i]);
            break;
        case stat_answer::missing:
            ++propagation.missing;
            propagation.missing_ids.push_back(planned[i]);
            break;
        case stat_answer::other:
            refused = true;
            break;
        }
    }
    // Worked out from the running totals, so an `other` reply stays unasked though it is in
    // `answered`: 5 planned with 1 carried, 1 missing and 1 other leaves 3.
    propagation.unasked = propagation.planned - propagation.carried - propagation.missing;
    if (answers.size() < planned.size()) {
        propagation.unasked_because = stopped;
    } else if (refused && propagation.unasked_because == unasked_reason::none) {
        propagation.unasked_because = unasked_reason::refused;
    }
}

void record_server_propagation(std::vector<group_result>& groups,
                               const std::vector<std::vector<std::string>>& asks,
                               const stat_round& round) {
    std::span<const stat_answer> answers = round.answers;
    std::size_t sent = round.sent;
    for (std::size_t g = 0; g < asks.size() && g < groups.size(); ++g) {
        if (asks[g].empty()) {
            continue;
        }
        const std::size_t answered = std::min(asks[g].size(), answers.size());
        const std::size_t group_sent = std::min(asks[g].size(), sent);
        record_propagation(groups[g], asks[g], group_sent, answers.first(answered), round.stopped);
        // Moves past this group's share: asks of 3 and 2 with 4 answers and 5 sent give the first
        // group 3 and 3, the second 1 and 2.
        answers = answers.subspan(answered);
        sent -= group_sent;
    }
}

stat_round joined_rounds(stat_round first, const stat_round& again) {
    const std::size_t answered = first.answers.size();
    // `again` starts at the first unanswered id, so its sends overlap those of `first`: 10 sent
    // with 4 answered, then 3 sent, stays 10 and not 13.
    first.sent = std::max(first.sent, answered + again.sent);
    first.answers.insert(first.answers.end(), again.answers.begin(), again.answers.end());
    first.stopped = again.stopped;
    return first;
}

} // namespace feedwatch
