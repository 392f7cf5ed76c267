#include "model/freshness.h"

#include <algorithm>
#include <vector>

#include "model/news_date.h"

namespace feedwatch {

namespace {

// `from` less `taken`, or none when that does not fit.
std::optional<std::int64_t> difference(std::int64_t from, std::int64_t taken) {
    std::int64_t result = 0;
    if (__builtin_sub_overflow(from, taken, &result)) {
        return std::nullopt;
    }
    return result;
}

newest_article* dated_newest(group_result& group) {
    if (!group.newest || !group.newest->date_as_received) {
        return nullptr;
    }
    return &*group.newest;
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
            newest->age_seconds = difference(outcome.started, *newest->utc);
            freshest[i] = std::max(freshest[i].value_or(*newest->utc), *newest->utc);
        }
    }
    for (auto& server : outcome.servers) {
        const std::size_t asked = std::min(server.groups.size(), freshest.size());
        for (std::size_t i = 0; i < asked; ++i) {
            newest_article* newest = dated_newest(server.groups[i]);
            if (newest != nullptr && newest->utc) {
                newest->lag_seconds = difference(*freshest[i], *newest->utc);
            }
        }
    }
}

} // namespace feedwatch
