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

// An article some server showed for the group: well formed, dated and not
// ahead.
struct shown_article {
    std::int64_t utc = 0;
    std::size_t servers = 0; // how many showed it
};

using shown_articles = std::unordered_map<std::string_view, shown_article>;

bool comparable(const overview_article& article, std::int64_t started) {
    return article.utc && !future_dated(*article.utc, started) &&
           well_formed_message_id(article.message_id);
}

bool carrying(const server_result& server, std::size_t g) {
    return g < server.groups.size() && server.groups[g].outcome == group_outcome::articles;
}

// Every server's comparable articles of group `g`, each Message-ID once.
shown_articles shown_in_group(const std::vector<server_result>& servers, std::size_t g,
                              std::int64_t started) {
    shown_articles shown;
    for (const auto& server : servers) {
        if (!carrying(server, g)) {
            continue;
        }
        std::unordered_set<std::string_view> once;
        for (const auto& article : server.groups[g].overview) {
            if (comparable(article, started) && once.insert(article.message_id).second) {
                auto& entry = shown.try_emplace(article.message_id, shown_article{*article.utc})
                                  .first->second;
                ++entry.servers;
            }
        }
    }
    return shown;
}

// What one server's lag rests on: the others' articles, against its own.
struct compared {
    bool any_shown = false;   // another server showed a comparable article
    bool all_after = true;    // each of those dated after the server's freshest
    bool carries_one = false; // one of those is in its own overview
};

compared compare(const group_result& group, const shown_articles& shown, std::int64_t started) {
    std::unordered_set<std::string_view> own;
    for (const auto& article : group.overview) {
        if (comparable(article, started)) {
            own.insert(article.message_id);
        }
    }
    compared result;
    const std::int64_t freshest = *group.freshness->utc;
    for (const auto& [id, article] : shown) {
        const bool its_own = own.contains(id);
        if (article.servers <= (its_own ? 1U : 0U)) {
            continue; // shown by this server alone
        }
        result.any_shown = true;
        result.all_after = result.all_after && article.utc > freshest;
        result.carries_one = result.carries_one || its_own;
    }
    return result;
}

std::int64_t lag_behind(const group_result& group, const shown_articles& shown,
                        const compared& against, std::int64_t started, std::int64_t grace) {
    const std::int64_t freshest = *group.freshness->utc;
    std::optional<std::int64_t> oldest_lacked;
    std::optional<std::int64_t> oldest_lacked_after;
    for (const auto& id : group.propagation->missing_ids) {
        const auto found = shown.find(id);
        // Articles still within the grace may be on their way: never a lag.
        if (found == shown.end() || found->second.utc >= started - grace) {
            continue;
        }
        const std::int64_t utc = found->second.utc;
        oldest_lacked = std::min(oldest_lacked.value_or(utc), utc);
        // One dated before the server's freshest is a hole, not a delay.
        if (utc > freshest) {
            oldest_lacked_after = std::min(oldest_lacked_after.value_or(utc), utc);
        }
    }
    std::int64_t lag = oldest_lacked_after ? started - *oldest_lacked_after : 0;
    // The others' articles all came after its freshest and it has none of
    // them: it is at least that far behind, however short their window.
    if (oldest_lacked && against.all_after && !against.carries_one &&
        group.propagation->carried_ids.empty()) {
        lag = std::max(lag, *oldest_lacked - freshest);
    }
    return lag;
}

} // namespace

void fill_lag(survey_outcome& outcome, std::chrono::seconds grace) {
    std::size_t most_groups = 0;
    for (const auto& server : outcome.servers) {
        most_groups = std::max(most_groups, server.groups.size());
    }
    for (std::size_t g = 0; g < most_groups; ++g) {
        const shown_articles shown = shown_in_group(outcome.servers, g, outcome.started);
        for (auto& server : outcome.servers) {
            if (!carrying(server, g)) {
                continue;
            }
            group_result& group = server.groups[g];
            if (!group.propagation || !group.freshness || !group.freshness->utc) {
                continue;
            }
            const compared against = compare(group, shown, outcome.started);
            if (against.any_shown) {
                group.freshness->lag_seconds =
                    lag_behind(group, shown, against, outcome.started, grace.count());
            }
        }
    }
}

} // namespace feedwatch
