/*
 * Copies a group's freshness and propagation figures into plain value sets, each field none when
 * the survey holds no such record for the group.
 */
#include "model/feed_values.h"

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

} // namespace feedwatch
