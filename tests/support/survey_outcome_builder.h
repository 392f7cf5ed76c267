// Survey outcomes made by hand, for the renderers' tests: ages and lags are
// given as the survey would have filled them in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/survey_result.h"

namespace feedwatch::testing {

// Thu, 24 Dec 2026 10:00:00 UTC.
inline constexpr std::int64_t SURVEY_STARTED = 1798106400;

inline group_result group_of(std::string name, group_outcome outcome,
                             std::optional<std::int64_t> count = std::nullopt) {
    group_result group;
    group.name = std::move(name);
    group.outcome = outcome;
    group.count = count;
    if (count) {
        group.first = 1;
        group.last = count;
    }
    return group;
}

// A group with articles whose newest is `age` seconds old and `lag` behind,
// measured by that article alone, as without an overview.
inline group_result carried(std::string name, std::int64_t count, std::int64_t age,
                            std::int64_t lag) {
    auto group = group_of(std::move(name), group_outcome::articles, count);
    newest_article newest;
    newest.number = count;
    newest.date_as_received = " some date";
    newest.utc = SURVEY_STARTED - age;
    newest.age_seconds = age;
    newest.lag_seconds = lag;
    group.newest = newest;
    group.freshness = group_freshness{newest.utc, age, lag, freshness_source::newest_article, 1, 0};
    return group;
}

// A group with articles whose newest has no Date line.
inline group_result dateless(std::string name, std::int64_t count) {
    auto group = group_of(std::move(name), group_outcome::articles, count);
    group.failure = group_failure::no_date;
    group.newest = newest_article{};
    group.newest->number = count;
    group.freshness = group_freshness{};
    group.freshness->articles_read = 1;
    return group;
}

// What a server was asked of the others' articles, step by step: planned,
// asked, answered, carried, missing, and unasked for `reason`.
inline group_propagation stat_counts(std::int64_t planned, std::int64_t asked,
                                     std::int64_t answered, std::int64_t carried,
                                     std::int64_t missing, std::int64_t unasked,
                                     unasked_reason reason = unasked_reason::none) {
    group_propagation propagation;
    propagation.planned = planned;
    propagation.asked = asked;
    propagation.answered = answered;
    propagation.carried = carried;
    propagation.missing = missing;
    propagation.unasked = unasked;
    propagation.unasked_because = reason;
    return propagation;
}

// Every planned article asked and answered; `missing` of them lacked.
inline group_propagation asked_of(std::int64_t asked, std::int64_t missing,
                                  std::vector<std::string> missing_ids = {}) {
    auto propagation = stat_counts(asked, asked, asked, asked - missing, missing, 0);
    propagation.missing_ids = std::move(missing_ids);
    return propagation;
}

inline group_result absent_group(std::string name) {
    return group_of(std::move(name), group_outcome::absent);
}

inline server_result server_with(std::string entry, std::vector<group_result> groups,
                                 server_status status = server_status::posting) {
    server_result server;
    server.entry = std::move(entry);
    server.scheme = "nntp"; // the entry was read
    server.status = status;
    server.greeting_code = status == server_status::posting ? 200 : 201;
    server.groups = std::move(groups);
    return server;
}

inline server_result down_server(std::string entry,
                                 server_status status = server_status::no_response,
                                 std::optional<std::int64_t> greeting_code = std::nullopt) {
    server_result server;
    server.entry = std::move(entry);
    server.scheme = "nntp"; // the entry was read
    server.status = status;
    server.greeting_code = greeting_code;
    return server;
}

// The group list is the first greeted server's groups.
inline survey_outcome outcome_of(std::vector<server_result> servers) {
    survey_outcome outcome;
    outcome.started = SURVEY_STARTED;
    outcome.finished = SURVEY_STARTED;
    for (const auto& server : servers) {
        if (!server.groups.empty() && outcome.group_list.empty()) {
            for (const auto& group : server.groups) {
                outcome.group_list.push_back(group.name);
            }
        }
    }
    outcome.servers = std::move(servers);
    return outcome;
}

} // namespace feedwatch::testing
