#include "config/config_faults.h"

#include <algorithm>
#include <optional>
#include <string>

#include "nntp/server_entry.h"

namespace feedwatch {

namespace {

// None for a malformed group entry: its column stays, and the check tells it
// from the group's own outcome, once.
std::optional<config_fault_kind> fault_of(ignored_line why) {
    switch (why) {
    case ignored_line::extra_host:
        return config_fault_kind::extra_host;
    case ignored_line::extra_group:
        return config_fault_kind::extra_group;
    case ignored_line::before_header:
        return config_fault_kind::before_header;
    case ignored_line::too_long:
        return config_fault_kind::too_long;
    case ignored_line::malformed_group:
        break;
    }
    return std::nullopt;
}

} // namespace

std::vector<config_fault> config_faults_of(const survey_lists& lists) {
    std::vector<config_fault> faults;
    for (const auto& note : lists.notes) {
        if (const auto kind = fault_of(note.why)) {
            faults.push_back({*kind, note.line_number, {}});
        }
    }
    for (std::size_t index = 0; index < lists.host_list.size(); ++index) {
        const auto reading = read_server_entry(lists.host_list[index]);
        if (!reading.entry) {
            const std::size_t line = index < lists.host_lines.size() ? lists.host_lines[index] : 0;
            faults.push_back(
                {config_fault_kind::malformed_entry, line, std::string(reading.error)});
        }
    }
    std::stable_sort(faults.begin(), faults.end(),
                     [](const config_fault& a, const config_fault& b) { return a.line < b.line; });
    if (lists.host_list.empty()) {
        faults.push_back({config_fault_kind::no_server, 0, {}});
    }
    if (lists.group_list.empty()) {
        faults.push_back({config_fault_kind::no_group, 0, {}});
    }
    return faults;
}

} // namespace feedwatch
