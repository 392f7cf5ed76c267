// Whether a [Groups] entry can be sent as the argument of GROUP: a command
// line's argument ends at its first blank, a server reads a control byte in
// its own way, and feedwatch.ini has no comments. Pure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "nntp/exchange.h"

namespace feedwatch {

// The longest name that fits the command line: "GROUP name\r\n".
inline constexpr std::size_t MAX_GROUP_NAME =
    COMMAND_BUFFER_SIZE - 1 - std::string_view("GROUP ").size() - std::string_view("\r\n").size();

// What makes the entry no group name that can be sent; empty when none.
std::string_view group_entry_fault(std::string_view entry);

// A [Groups] entry as the configuration gave it: its name as written, and
// what makes it no name that can be sent (empty when none), read once.
struct group_entry {
    std::string name;
    std::string_view fault;
};

group_entry read_group_entry(std::string_view text);

} // namespace feedwatch
