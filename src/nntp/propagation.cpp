/*
 * Works out which articles each server is to be asked for, and turns the answers into counts for
 * each group. plan_propagation compares groups by their position in each server's list; its result
 * is indexed by server, then group, then Message-ID. record_server_propagation walks one server's
 * asks in that same order and deals out the answers, which record_propagation counts. Answers
 * carry no id, so the order of the asks must not change in between. joined_rounds merges two
 * rounds into one that can be recorded the same way.
 */
#include "nntp/propagation.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "nntp/overview.h"
#include "nntp/survey.h"

namespace feedwatch {

namespace {

bool shown_ids_include(const group_result& group, std::string_view id) {
    return std::any_of(group.overview.begin(), group.overview.end(),
                       [id](const overview_article& article) { return article.message_id == id; });
}

// An article younger than the grace period may still be on its way, so its absence would prove
// nothing. With started 1000 and grace 300, one dated 699 qualifies and one dated 700 does not.
// The date is tested for presence before it is read.
bool worth_asking(const overview_article& article, std::int64_t started, std::int64_t grace) {
    return well_formed_message_id(article.message_id) && article.utc &&
           !future_dated(*article.utc, started) && *article.utc < started - grace;
}

// Dated before the oldest article the server keeps: gone by its retention.
bool expired_on(const overview_article& article, const std::optional<group_retention>& kept) {
    return kept && article.utc && *article.utc < kept->oldest_utc;
}

} // namespace

std::vector<std::vector<std::vector<std::string>>>
plan_propagation(std::vector<server_result>& servers, std::int64_t started,
                 std::chrono::seconds grace) {
    std::vector<std::vector<std::vector<std::string>>> plan(servers.size());
    for (std::size_t s = 0; s < servers.size(); ++s) {
        // Groups skipped below keep an empty list, so indexes in the plan match those in
        // servers[s].groups.
        plan[s].resize(servers[s].groups.size());
        for (std::size_t g = 0; g < servers[s].groups.size(); ++g) {
            group_result& group = servers[s].groups[g];
            if (group.outcome != group_outcome::articles) {
                continue;
            }
            // emplace replaces earlier counts, so planning again starts the group afresh.
            auto& propagation = group.propagation.emplace();
            propagation.malformed = std::count_if(
                group.overview.begin(), group.overview.end(),
                [](const overview_article& a) { return !well_formed_message_id(a.message_id); });
            const auto kept = retention_of(group, started);
            // Each Message-ID once, in the order the servers showed them.
            std::set<std::string_view> planned;
            for (std::size_t other = 0; other < servers.size(); ++other) {
                // A server with a shorter list has no group at this position to compare with.
                if (other == s || servers[other].groups.size() <= g) {
                    continue;
                }
                for (const auto& article : servers[other].groups[g].overview) {
                    // The insert stands last, so only an article that passed the other tests marks
                    // its id as seen. A copy with an unusable date on one server does not keep
                    // another server's copy from being planned.
                    if (!worth_asking(article, started, grace.count()) ||
                        shown_ids_include(group, article.message_id) ||
                        !planned.insert(article.message_id).second) {
                        continue;
                    }
                    if (expired_on(article, kept)) {
                        ++propagation.expired;
                    } else {
                        plan[s][g].push_back(article.message_id);
                    }
                }
            }
        }
    }
    return plan;
}

void record_propagation(group_result& group, std::span<const std::string> planned, std::size_t sent,
                        std::span<const stat_answer> answers, unasked_reason stopped) {
    // Counts are added to what is there, so the expired and malformed counts from planning
    // survive.
    auto& propagation = group.propagation ? *group.propagation : group.propagation.emplace();
    const auto count = [](std::size_t n) { return static_cast<std::int64_t>(n); };
    // Surplus answers are dropped, which keeps planned[i] below within its range.
    answers = answers.first(std::min(answers.size(), planned.size()));
    propagation.planned += count(planned.size());
    propagation.asked += count(std::min(sent, planned.size()));
    propagation.answered += count(answers.size());
    bool refused = false;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        switch (answers[i]) {
        case stat_answer::carried:
            ++propagation.carried;
            break;
        case stat_answer::missing:
            ++propagation.missing;
            // Only the list of ids is capped; the count above goes on.
            if (propagation.missing_ids.size() < MISSING_IDS_SHOWN) {
                propagation.missing_ids.push_back(planned[i]);
            }
            break;
        case stat_answer::other:
            refused = true;
            break;
        }
    }
    // Taken by subtraction, so it also holds articles that were asked for but got neither a yes
    // nor a no: 5 planned, 2 carried and 1 missing leave 2.
    propagation.unasked = propagation.planned - propagation.carried - propagation.missing;
    // Missing answers outrank a refusal as the reason, and a refusal does not replace a reason
    // recorded earlier.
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
        // Each group takes its share from the front. With asks of 3 and 2, 4 answers and 5 sent,
        // the first group gets 3 answers and 3 sent, the second 1 and 2.
        const std::size_t answered = std::min(asks[g].size(), answers.size());
        const std::size_t group_sent = std::min(asks[g].size(), sent);
        record_propagation(groups[g], asks[g], group_sent, answers.first(answered), round.stopped);
        answers = answers.subspan(answered);
        sent -= group_sent;
    }
}

stat_round joined_rounds(stat_round first, const stat_round& again) {
    const std::size_t answered = first.answers.size();
    // The second round counts from the first unanswered ask, so asks sent twice count once: 10
    // sent and 4 answered, then 3 sent, stays 10; with 8 sent it becomes 12.
    first.sent = std::max(first.sent, answered + again.sent);
    first.answers.insert(first.answers.end(), again.answers.begin(), again.answers.end());
    // The later round tells why the asking ended, so its reason replaces the first one's.
    first.stopped = again.stopped;
    return first;
}

} // namespace feedwatch
