// The values of one server x group that the page and the history both show,
// read from the survey's result in one place each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "model/judgement.h"
#include "model/survey_result.h"

namespace feedwatch {

struct freshness_values {
    std::optional<std::int64_t> utc;         // Unix seconds
    std::optional<std::int64_t> age_seconds; // the run's start less `utc`
    std::optional<std::int64_t> lag_seconds; // how far behind the other servers
};

// The Message-IDs missing that a cell lists, in the JSON document and on
// the page.
inline constexpr std::size_t MISSING_IDS_SHOWN = 20;

struct propagation_values {
    std::optional<std::int64_t> asked;   // articles looked for on this server
    std::optional<std::int64_t> missing; // of those, not found
    // Not found either, but maybe still on their way: too recent a loss.
    std::optional<std::int64_t> pending;
};

// How fresh the group is on the server, from the articles read: what the
// check judges the lag by.
freshness_values freshness_of(const group_result& group);

// What the server lacks of the articles the others hold; none when not asked.
propagation_values propagation_of(const group_result& group);

} // namespace feedwatch
