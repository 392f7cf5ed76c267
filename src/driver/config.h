// feedwatch.ini: a [Hosts] section of news servers and a [Groups] section of
// newsgroups, one entry a line.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace feedwatch {

inline constexpr std::size_t MAX_HOSTS = 12;
inline constexpr std::size_t MAX_GROUPS = 5;
// Shorter entries are taken for stray bytes, not names.
inline constexpr std::size_t MIN_ENTRY_LENGTH = 3;

struct survey_lists {
    std::vector<std::string> host_list;
    std::vector<std::string> group_list;
};

// Reads the whole stream as text: CR bytes are dropped and a Ctrl-Z byte ends
// the file. None when the stream could not be read to its end (a directory, a
// read error): half a host list would silently drop servers from the report.
std::optional<survey_lists> read_config(std::FILE* config);

} // namespace feedwatch
