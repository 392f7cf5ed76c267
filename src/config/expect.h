// The --expect file: one rule a line, a word of what is expected, the host
// it is of and the rule's values; "#" begins a comment, blank lines are
// passed over.
//
//   not-carried news.leaf.example comp.lang.c [more groups]
//   lag news.slow.example 2h 6h
//   retention news.leaf.example 14d
//   skip news.down.example
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/expectations.h"
#include "model/survey_result.h"

namespace feedwatch {

// The rules read, and a fault for each line that is no rule, with the
// file's path as given and the line.
struct expect_reading {
    peer_expectations expectations;
    std::vector<config_fault> faults;
};

expect_reading read_expectations(std::string_view text, std::string_view path);

// The file's text, opened as an input is: a regular file only (a FIFO in its
// place does not stall the run), at most MAX_CONFIG_SIZE bytes. None, with
// errno, when it cannot be read whole.
std::optional<std::string> read_expect_file(const std::string& path);

} // namespace feedwatch
