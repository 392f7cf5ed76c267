/*
 * Works out how old each group's latest article is on each server and how far that server trails
 * the freshest one. fill_article_freshness() goes over the servers twice: the first pass dates
 * each group through freshness_of() and collects the latest date by position in the group list,
 * the second measures each server against it. The passes cannot be merged, since the last server
 * may hold the latest date.
 */
#include "model/article_freshness.h"

#include <algorithm>
#include <vector>

#include "model/freshness.h"

namespace feedwatch {

namespace {

// `from` less `taken`, or none where the result does not fit: signed overflow would be undefined.
std::optional<std::int64_t> difference(std::int64_t from, std::int64_t taken) {
    std::int64_t result = 0;
    if (__builtin_sub_overflow(from, taken, &result)) {
        return std::nullopt;
    }
    return result;
}

// The newest article counts as read once its header block was.
bool newest_read(const group_result& group) {
    return group.newest &&
           (group.failure == group_failure::none || group.failure == group_failure::no_date);
}

group_freshness freshness_of(const group_result& group, std::int64_t started) {
    group_freshness freshness;
    const auto take = [&](std::optional<std::int64_t> utc, freshness_source from) {
        // Counted before the date is looked at, so undated and future-dated articles count as read
        // too.
        ++freshness.articles_read;
        if (!utc) {
            return;
        }
        if (future_dated(*utc, started)) {
            // A date ahead is only tallied; taken as the latest, it would hide the real one.
            ++freshness.future_dated;
        } else if (!freshness.utc || *utc > *freshness.utc) {
            freshness.utc = utc;
            freshness.from = from;
        }
    };
    for (const auto& article : group.overview) {
        take(article.utc, freshness_source::overview);
    }
    const bool newest_in_overview =
        group.newest && std::any_of(group.overview.begin(), group.overview.end(),
                                    [&](const overview_article& article) {
                                        return article.number == group.newest->number.shown();
                                    });
    if (newest_read(group) && !newest_in_overview) {
        take(group.newest->utc, freshness_source::newest_article);
    }
    if (freshness.utc) {
        freshness.age_seconds = difference(started, *freshness.utc);
    }
    return freshness;
}

} // namespace

void fill_article_freshness(survey_outcome& outcome) {
    std::vector<std::optional<std::int64_t>> freshest(outcome.group_list.size());
    for (auto& server : outcome.servers) {
        // Stays within both lists should their lengths differ.
        const std::size_t asked = std::min(server.groups.size(), freshest.size());
        for (std::size_t i = 0; i < asked; ++i) {
            group_result& group = server.groups[i];
            if (group.outcome != group_outcome::articles) {
                continue;
            }
            const auto& freshness = group.freshness.emplace(freshness_of(group, outcome.started));
            if (freshness.utc) {
                freshest[i] = std::max(freshest[i].value_or(*freshness.utc), *freshness.utc);
            }
        }
    }
    for (auto& server : outcome.servers) {
        const std::size_t asked = std::min(server.groups.size(), freshest.size());
        for (std::size_t i = 0; i < asked; ++i) {
            auto& freshness = server.groups[i].freshness;
            if (freshness && freshness->utc) {
                // For a group dated in the first pass, freshest[i] is its own date or a later one,
                // so the lag is not negative: dates 900 and 940 on two servers give lags of 40 and
                // 0.
                freshness->lag_seconds = difference(*freshest[i], *freshness->utc);
            }
        }
    }
}

} // namespace feedwatch
