#include "config/config_faults.h"

#include <algorithm>
#include <iterator>

namespace feedwatch {

std::vector<config_fault> config_faults_of(const survey_lists& lists) {
    std::vector<config_fault> faults;
    // A malformed group entry keeps its column: the check tells it from the
    // group's own outcome, once.
    std::copy_if(
        lists.notes.begin(), lists.notes.end(), std::back_inserter(faults),
        [](const config_fault& fault) { return fault.kind != config_fault_kind::malformed_group; });
    if (lists.hosts.empty()) {
        faults.push_back({config_fault_kind::no_server, 0, {}});
    }
    if (lists.groups.empty()) {
        faults.push_back({config_fault_kind::no_group, 0, {}});
    }
    return faults;
}

} // namespace feedwatch
