#include "model/propagation.h"

#include <algorithm>
#include <set>
#include <string_view>

namespace feedwatch {

namespace {

bool shown_ids_include(const group_result& group, std::string_view id) {
    return std::any_of(group.overview.begin(), group.overview.end(),
                       [id](const overview_article& article) { return article.message_id == id; });
}

bool worth_asking(const overview_article& article, std::int64_t started, std::int64_t grace) {
    return well_formed_message_id(article.message_id) && article.utc &&
           !future_dated(*article.utc, started) && *article.utc < started - grace;
}

// Dated before the oldest article the server keeps: gone by its retention.
bool expired_on(const overview_article& article, const std::optional<group_retention>& kept) {
    return kept && article.utc && *article.utc < kept->oldest_utc;
}

} // namespace

bool well_formed_message_id(std::string_view id) {
    if (id.size() < MESSAGE_ID_MIN || id.size() > MESSAGE_ID_MAX || id.front() != '<' ||
        id.back() != '>') {
        return false;
    }
    const std::string_view inside = id.substr(1, id.size() - 2);
    return std::all_of(id.begin(), id.end(), [](char c) { return c >= 0x21 && c <= 0x7e; }) &&
           inside.find_first_of("<>") == std::string_view::npos &&
           inside.find('@') != std::string_view::npos;
}

std::vector<std::vector<std::vector<std::string>>>
plan_propagation(std::vector<server_result>& servers, std::int64_t started,
                 std::chrono::seconds grace) {
    std::vector<std::vector<std::vector<std::string>>> plan(servers.size());
    for (std::size_t s = 0; s < servers.size(); ++s) {
        plan[s].resize(servers[s].groups.size());
        for (std::size_t g = 0; g < servers[s].groups.size(); ++g) {
            group_result& group = servers[s].groups[g];
            if (group.outcome != group_outcome::articles) {
                continue;
            }
            auto& propagation = group.propagation.emplace();
            propagation.malformed = std::count_if(
                group.overview.begin(), group.overview.end(),
                [](const overview_article& a) { return !well_formed_message_id(a.message_id); });
            const auto kept = retention_of(group, started);
            // Each Message-ID once, in the order the servers showed them.
            std::set<std::string_view> planned;
            for (std::size_t other = 0; other < servers.size(); ++other) {
                if (other == s || servers[other].groups.size() <= g) {
                    continue;
                }
                for (const auto& article : servers[other].groups[g].overview) {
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

} // namespace feedwatch
