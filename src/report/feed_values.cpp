/*
 * Flattens a group's optional freshness and propagation records into plain values and names check
 * states. A group without the record gives a value-initialised struct, so callers need not test
 * for it first.
 */
#include "report/feed_values.h"

namespace feedwatch {

freshness_values freshness_of(const group_result& group) {
    if (!group.freshness) {
        return {};
    }
    return {group.freshness->utc, group.freshness->age_seconds, group.freshness->lag_seconds};
}

propagation_values propagation_of(const group_result& group) {
    if (!group.propagation) {
        return {};
    }
    return {group.propagation->asked, group.propagation->missing, group.propagation->pending};
}

std::string_view state_word(check_state state) {
    switch (state) {
    case check_state::ok:
        return "ok";
    case check_state::warning:
        return "warning";
    case check_state::critical:
        return "critical";
    case check_state::unknown:
        return "unknown";
    }
    // Reached only by a value outside the enumerators.
    return "unknown";
}

} // namespace feedwatch
