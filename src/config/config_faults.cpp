#include "config/config_faults.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>

namespace feedwatch {

std::vector<config_fault> config_faults_of(const survey_lists& lists) {
    std::vector<config_fault> faults;
    // A malformed group entry keeps its column: the check tells it from the
    // group's own outcome, once.
    std::copy_if(
        lists.notes.begin(), lists.notes.end(), std::back_inserter(faults),
        [](const config_fault& fault) { return fault.kind != config_fault_kind::malformed_group; });
    for (std::size_t index = 0; index < lists.hosts.size(); ++index) {
        const entry_reading& reading = lists.hosts[index].reading;
        if (!reading.entry) {
            const std::size_t line = index < lists.host_lines.size() ? lists.host_lines[index] : 0;
            faults.push_back(
                {config_fault_kind::malformed_entry, line, std::string(reading.error)});
        }
    }
    std::stable_sort(faults.begin(), faults.end(),
                     [](const config_fault& a, const config_fault& b) { return a.line < b.line; });
    if (lists.hosts.empty()) {
        faults.push_back({config_fault_kind::no_server, 0, {}});
    }
    if (lists.groups.empty()) {
        faults.push_back({config_fault_kind::no_group, 0, {}});
    }
    return faults;
}

} // namespace feedwatch
