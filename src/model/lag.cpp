#include "model/lag.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "model/freshness.h"
#include "model/propagation.h"

namespace feedwatch {

namespace {

using shown_dates = std::unordered_map<std::string_view, std::int64_t>;

// The articles the servers other than `self` showed for group `g`, well
// formed, dated and not ahead, each with its date.
shown_dates shown_by_others(const std::vector<server_result>& servers, std::size_t self,
                            std::size_t g, std::int64_t started) {
    shown_dates shown;
    for (std::size_t s = 0; s < servers.size(); ++s) {
        if (s == self || servers[s].groups.size() <= g ||
            servers[s].groups[g].outcome != group_outcome::articles) {
            continue;
        }
        for (const auto& article : servers[s].groups[g].overview) {
            if (article.utc && !future_dated(*article.utc, started) &&
                well_formed_message_id(article.message_id)) {
                shown.emplace(article.message_id, *article.utc);
            }
        }
    }
    return shown;
}

// True when the server has none of the articles in `shown`: not in its
// overview, none answered 223.
bool carries_none(const group_result& group, const shown_dates& shown) {
    return group.propagation->carried_ids.empty() &&
           std::none_of(
               group.overview.begin(), group.overview.end(),
               [&](const overview_article& article) { return shown.contains(article.message_id); });
}

std::int64_t lag_behind(const group_result& group, const shown_dates& shown, std::int64_t started,
                        std::int64_t grace) {
    const std::int64_t freshest = *group.freshness->utc;
    std::optional<std::int64_t> oldest_lacked;
    std::optional<std::int64_t> oldest_lacked_after;
    for (const auto& id : group.propagation->missing_ids) {
        const auto found = shown.find(id);
        // Articles still within the grace may be on their way: never a lag.
        if (found == shown.end() || found->second >= started - grace) {
            continue;
        }
        const std::int64_t utc = found->second;
        oldest_lacked = std::min(oldest_lacked.value_or(utc), utc);
        // One dated before the server's freshest is a hole, not a delay.
        if (utc > freshest) {
            oldest_lacked_after = std::min(oldest_lacked_after.value_or(utc), utc);
        }
    }
    std::int64_t lag = oldest_lacked_after ? started - *oldest_lacked_after : 0;
    // The others' articles all came after its freshest and it has none of
    // them: it is at least that far behind, however short their window.
    const bool all_after = std::all_of(shown.begin(), shown.end(),
                                       [&](const auto& one) { return one.second > freshest; });
    if (oldest_lacked && all_after && carries_none(group, shown)) {
        lag = std::max(lag, *oldest_lacked - freshest);
    }
    return lag;
}

} // namespace

void fill_lag(survey_outcome& outcome, std::chrono::seconds grace) {
    for (std::size_t s = 0; s < outcome.servers.size(); ++s) {
        auto& groups = outcome.servers[s].groups;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            group_result& group = groups[g];
            if (group.outcome != group_outcome::articles || !group.propagation ||
                !group.freshness || !group.freshness->utc) {
                continue;
            }
            const shown_dates shown = shown_by_others(outcome.servers, s, g, outcome.started);
            if (!shown.empty()) {
                group.freshness->lag_seconds =
                    lag_behind(group, shown, outcome.started, grace.count());
            }
        }
    }
}

} // namespace feedwatch
