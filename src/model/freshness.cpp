/*
 * Turns article dates into ages and lags, counted from the run's start. fill_freshness parses each
 * newest article's Date, and fill_article_freshness reads those parsed dates, so it must run
 * second. Both go over the servers twice: first to find the latest date of each group, then to set
 * each server's distance from it, which is unknown until all have been seen. fill_retention needs
 * neither and looks at the lowest article alone.
 */
#include "model/freshness.h"

#include <algorithm>
#include <vector>

#include "model/news_date.h"

namespace feedwatch {

// The allowance itself still passes: for a run started at 1000, 1900 is accepted and 1901 is
// ahead.
bool future_dated(std::int64_t utc, std::int64_t started) {
    return utc > started + FUTURE_ALLOWANCE_SECONDS;
}

namespace {

// `from` less `taken`, or none when that does not fit.
std::optional<std::int64_t> difference(std::int64_t from, std::int64_t taken) {
    std::int64_t result = 0;
    // The builtin reports an overflow, where plain signed subtraction would be undefined for dates
    // very far apart.
    if (__builtin_sub_overflow(from, taken, &result)) {
        return std::nullopt;
    }
    return result;
}

// The pointer leads into the group, so what the callers set through it lands in the outcome.
newest_article* dated_newest(group_result& group) {
    if (!group.newest || !group.newest->date_as_received) {
        return nullptr;
    }
    return &*group.newest;
}

// The newest article counts as read once its header block was.
bool newest_read(const group_result& group) {
    return group.newest &&
           (group.failure == group_failure::none || group.failure == group_failure::no_date);
}

group_freshness freshness_of(const group_result& group, std::int64_t started) {
    group_freshness freshness;
    // Keeps the latest date and where it came from; a date ahead is only counted, and an unknown
    // one passed over.
    const auto take_date = [&](std::optional<std::int64_t> utc, freshness_source from) {
        if (!utc) {
            return;
        }
        if (future_dated(*utc, started)) {
            ++freshness.future_dated;
        } else if (!freshness.utc || *utc > *freshness.utc) {
            freshness.utc = utc;
            freshness.from = from;
        }
    };
    for (const auto& article : group.overview) {
        // Counted before the date is looked at, so that articles read without a readable date can
        // be told from no articles read.
        ++freshness.articles_read;
        take_date(article.utc, freshness_source::overview);
    }
    const auto newest_line =
        !group.newest ? group.overview.end()
                      : std::find_if(group.overview.begin(), group.overview.end(),
                                     [&](const overview_article& article) {
                                         return article.number == group.newest->number.shown();
                                     });
    if (newest_read(group)) {
        if (newest_line == group.overview.end()) {
            ++freshness.articles_read;
            take_date(group.newest->utc, freshness_source::newest_article);
        } else if (!newest_line->utc) {
            // The same article: its header's Date stands in for the overview's.
            take_date(group.newest->utc, freshness_source::newest_article);
        }
    }
    if (freshness.utc) {
        // Negative for a date within the allowance: one 600 seconds ahead gives -600.
        freshness.age_seconds = difference(started, *freshness.utc);
    }
    return freshness;
}

} // namespace

void fill_freshness(survey_outcome& outcome) {
    // Groups stand in the same [Groups] order on every server that was asked.
    std::vector<std::optional<std::int64_t>> freshest(outcome.group_list.size());
    for (auto& server : outcome.servers) {
        const std::size_t asked = std::min(server.groups.size(), freshest.size());
        for (std::size_t i = 0; i < asked; ++i) {
            newest_article* newest = dated_newest(server.groups[i]);
            if (newest == nullptr) {
                continue;
            }
            newest->utc = news_date_utc(date_value_text(*newest->date_as_received));
            if (!newest->utc) {
                continue;
            }
            // Set before the test below, so a date ahead keeps its negative age.
            newest->age_seconds = difference(outcome.started, *newest->utc);
            // A date ahead is a poster's clock: it is no group's freshest.
            if (future_dated(*newest->utc, outcome.started)) {
                continue;
            }
            freshest[i] = std::max(freshest[i].value_or(*newest->utc), *newest->utc);
        }
    }
    for (auto& server : outcome.servers) {
        const std::size_t asked = std::min(server.groups.size(), freshest.size());
        for (std::size_t i = 0; i < asked; ++i) {
            newest_article* newest = dated_newest(server.groups[i]);
            // A date ahead lags no one: its lag stays unknown.
            if (newest != nullptr && newest->utc && freshest[i] &&
                !future_dated(*newest->utc, outcome.started)) {
                // With the freshest at 1000 and this one at 940, the lag is 60.
                newest->lag_seconds = difference(*freshest[i], *newest->utc);
            }
        }
    }
}

void fill_article_freshness(survey_outcome& outcome) {
    std::vector<std::optional<std::int64_t>> freshest(outcome.group_list.size());
    for (auto& server : outcome.servers) {
        const std::size_t asked = std::min(server.groups.size(), freshest.size());
        for (std::size_t i = 0; i < asked; ++i) {
            group_result& group = server.groups[i];
            if (group.outcome != group_outcome::articles) {
                continue;
            }
            // emplace replaces the whole record, so the counts start from zero if this pass is
            // repeated.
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
                // freshest[i] holds a value here, since the first pass offered it each date it
                // stored.
                freshness->lag_seconds = difference(*freshest[i], *freshness->utc);
            }
        }
    }
}

std::optional<group_retention> retention_of(const group_result& group, std::int64_t started) {
    if (group.outcome != group_outcome::articles || !group.lowest || !group.lowest->utc ||
        future_dated(*group.lowest->utc, started)) {
        return std::nullopt;
    }
    const auto age = difference(started, *group.lowest->utc);
    if (!age) {
        return std::nullopt;
    }
    return group_retention{*group.lowest->utc, *age};
}

void fill_retention(survey_outcome& outcome) {
    for (auto& server : outcome.servers) {
        for (auto& group : server.groups) {
            // Assigned even when none, which clears a value set before.
            group.retention = retention_of(group, outcome.started);
        }
    }
}

} // namespace feedwatch
