/*
 * Looks for whatever would keep a configured group name from travelling as one argument of a
 * command, and pairs the name with the first fault found.
 */
#include "nntp/group_entry.h"

#include <algorithm>

#include "model/control_bytes.h"

namespace feedwatch {

std::string_view group_entry_fault(std::string_view entry) {
    if (std::any_of(entry.begin(), entry.end(), is_entry_control_byte)) {
        return "a control byte (NUL or another) in the group";
    }
    if (entry.find('#') != std::string_view::npos) {
        return "'#' in the group (feedwatch.ini has no comments)";
    }
    if (entry.find_first_of(" \t") != std::string_view::npos) {
        return "a blank inside the group";
    }
    if (entry.size() > MAX_GROUP_NAME) {
        return "the group is too long for the command line";
    }
    return {};
}

group_entry read_group_entry(std::string_view text) {
    // The fault views a string literal or nothing, so it never depends on how long `text` lives.
    return {std::string(text), group_entry_fault(text)};
}

} // namespace feedwatch
