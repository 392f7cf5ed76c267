/*
 * Works out from the servers' overviews which Message-IDs to ask of each server, and afterwards
 * settles which missing articles are rather held by few. Planning gathers each group over all
 * servers into one list of askable articles, then gives every server that list less what it shows
 * itself and what it has expired. The lists point into the overviews, which must neither change
 * nor move until the plan is made. The held-by-few step reads the missing and carried IDs, so it
 * must run after the answers are recorded.
 */
#include "model/propagation.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace feedwatch {

namespace {

bool old_enough(const overview_article& article, std::int64_t started, std::int64_t grace) {
    // The bound is strict: with a start of 1000 and a grace of 100, an article dated 899 is old
    // enough and one dated 900 is not.
    return article.utc && !future_dated(*article.utc, started) && *article.utc < started - grace;
}

// Dated before the oldest article the server keeps: gone by its retention.
bool expired_on(const overview_article& article, const std::optional<group_retention>& kept) {
    // With no retention known, nothing counts as expired and the article is asked for.
    return kept && article.utc && *article.utc < kept->oldest_utc;
}

// One group of a server that answered it with articles: the Message-IDs of
// `worth` to ask it, its propagation begun. What the server shows itself is
// never asked of it.
std::vector<std::string> plan_group(group_result& group,
                                    std::span<const overview_article* const> worth,
                                    std::int64_t malformed, std::int64_t started) {
    // Sorted views of the server's own IDs, so that each candidate costs a binary search rather
    // than a scan of the overview.
    std::vector<std::string_view> shown;
    shown.reserve(group.overview.size());
    for (const auto& article : group.overview) {
        shown.push_back(article.message_id);
    }
    std::sort(shown.begin(), shown.end());
    // Starts the group's propagation afresh: a second call discards the counts and IDs of the
    // first.
    auto& propagation = group.propagation.emplace();
    propagation.malformed = malformed;
    const auto kept = retention_of(group, started);
    std::vector<std::string> asks;
    for (const overview_article* article : worth) {
        if (std::binary_search(shown.begin(), shown.end(), std::string_view(article->message_id))) {
            continue;
        }
        if (expired_on(*article, kept)) {
            ++propagation.expired;
        } else {
            asks.push_back(article->message_id);
        }
    }
    return asks;
}

// The group must have its propagation; the caller sees to it by gathering only groups that have
// one.
bool holds(const group_result& group, const std::string& id) {
    const auto& carried = group.propagation->carried_ids;
    return std::any_of(group.overview.begin(), group.overview.end(),
                       [&](const overview_article& article) { return article.message_id == id; }) ||
           std::find(carried.begin(), carried.end(), id) != carried.end();
}

void fill_group_held_alone(std::vector<server_result>& servers, std::size_t g) {
    std::vector<group_result*> carrying;
    for (auto& server : servers) {
        if (g < server.groups.size() && server.groups[g].outcome == group_outcome::articles &&
            server.groups[g].propagation) {
            carrying.push_back(&server.groups[g]);
        }
    }
    if (carrying.size() < HELD_BY_FEW_FROM) {
        return;
    }
    // Copied out before anything is settled, since the loop below erases from the very missing_ids
    // read here.
    std::vector<std::string> lacked; // each once, in the order found
    for (const group_result* group : carrying) {
        for (const auto& id : group->propagation->missing_ids) {
            if (std::find(lacked.begin(), lacked.end(), id) == lacked.end()) {
                lacked.push_back(id);
            }
        }
    }
    for (const auto& id : lacked) {
        std::vector<group_result*> holders;
        for (group_result* group : carrying) {
            if (holds(*group, id)) {
                holders.push_back(group);
            }
        }
        // Of 5 servers, 2 holders are few (4 < 5); of 4, 2 are exactly half (4 >= 4) and the
        // article stays missing. With no holder there is nobody to count it on.
        if (holders.empty() || 2 * holders.size() >= carrying.size()) {
            continue; // most hold it: missing where it lacks
        }
        for (group_result* holder : holders) {
            ++holder->propagation->held_alone;
            holder->propagation->held_alone_ids.push_back(id);
        }
        for (group_result* group : carrying) {
            auto& ids = group->propagation->missing_ids;
            // A server may lack the article without having it listed as missing, so the count
            // drops only together with an erased ID.
            if (const auto at = std::find(ids.begin(), ids.end(), id); at != ids.end()) {
                ids.erase(at);
                --group->propagation->missing;
            }
        }
    }
}

} // namespace

void fill_held_alone(std::vector<server_result>& servers) {
    std::size_t most_groups = 0;
    for (const auto& server : servers) {
        most_groups = std::max(most_groups, server.groups.size());
    }
    for (std::size_t g = 0; g < most_groups; ++g) {
        fill_group_held_alone(servers, g);
    }
}

bool well_formed_message_id(std::string_view id) {
    // The size is tested first, so front() and back() are never reached on an empty ID.
    if (id.size() < MESSAGE_ID_MIN || id.size() > MESSAGE_ID_MAX || id.front() != '<' ||
        id.back() != '>') {
        return false;
    }
    const std::string_view inside = id.substr(1, id.size() - 2);
    return std::all_of(id.begin(), id.end(), [](char c) { return c >= 0x21 && c <= 0x7e; }) &&
           inside.find_first_of("<>") == std::string_view::npos &&
           inside.find('@') != std::string_view::npos;
}

group_asking asking_of_group(const group_overviews& overviews, std::int64_t started,
                             std::chrono::seconds grace) {
    group_asking asking;
    asking.malformed.resize(overviews.size());
    std::unordered_set<std::string_view> taken;
    for (std::size_t s = 0; s < overviews.size(); ++s) {
        if (overviews[s] == nullptr) {
            continue;
        }
        for (const auto& article : *overviews[s]) {
            if (!well_formed_message_id(article.message_id)) {
                ++asking.malformed[s];
            } else if (old_enough(article, started, grace.count()) &&
                       taken.insert(article.message_id).second) {
                asking.worth.push_back(&article);
            }
        }
    }
    return asking;
}

std::vector<std::vector<std::string>> plan_server_propagation(server_result& server,
                                                              std::size_t position,
                                                              std::span<const group_asking> groups,
                                                              std::int64_t started) {
    // One entry for each of the server's groups, left empty where it did not answer with articles,
    // so that the plan's indexes match the groups'.
    std::vector<std::vector<std::string>> plan(server.groups.size());
    for (std::size_t g = 0; g < server.groups.size() && g < groups.size(); ++g) {
        if (server.groups[g].outcome == group_outcome::articles) {
            plan[g] = plan_group(server.groups[g], groups[g].worth, groups[g].malformed[position],
                                 started);
        }
    }
    return plan;
}

std::vector<std::vector<std::vector<std::string>>>
plan_propagation(std::vector<server_result>& servers, std::int64_t started,
                 std::chrono::seconds grace) {
    std::size_t most_groups = 0;
    for (const auto& server : servers) {
        most_groups = std::max(most_groups, server.groups.size());
    }
    std::vector<group_asking> groups;
    groups.reserve(most_groups);
    for (std::size_t g = 0; g < most_groups; ++g) {
        // Servers without the group keep a null entry, so that an index here is still the server's
        // position, by which the malformed counts are read later.
        group_overviews overviews(servers.size(), nullptr);
        for (std::size_t s = 0; s < servers.size(); ++s) {
            if (g < servers[s].groups.size()) {
                overviews[s] = &servers[s].groups[g].overview;
            }
        }
        groups.push_back(asking_of_group(overviews, started, grace));
    }
    std::vector<std::vector<std::vector<std::string>>> plan;
    plan.reserve(servers.size());
    for (std::size_t s = 0; s < servers.size(); ++s) {
        // Changes only the propagation of the server's groups, not their overviews, so the
        // pointers in `groups` hold for the servers still to come.
        plan.push_back(plan_server_propagation(servers[s], s, groups, started));
    }
    return plan;
}

} // namespace feedwatch
