// feedwatch.ini: a [Hosts] section of news servers and a [Groups] section of
// newsgroups, one entry a line.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/survey_result.h"
#include "nntp/group_entry.h"
#include "nntp/server_entry.h"

namespace feedwatch {

inline constexpr std::size_t MAX_HOSTS = 12;
inline constexpr std::size_t MAX_GROUPS = 5;
// What a run may raise them to, at a peering's scale.
inline constexpr std::size_t MAX_HOSTS_LIMIT = 256;
inline constexpr std::size_t MAX_GROUPS_LIMIT = 64;

// How many entries of each list a run takes; those beyond are told.
struct list_limits {
    std::size_t hosts = MAX_HOSTS;
    std::size_t groups = MAX_GROUPS;
};
// Shorter entries are taken for stray bytes, not names.
inline constexpr std::size_t MIN_ENTRY_LENGTH = 3;
// The reading's memory is bounded: no name is this long, and no list of 12
// servers and 5 groups needs a file this large.
inline constexpr std::size_t MAX_CONFIG_LINE = 4096;
inline constexpr std::size_t MAX_CONFIG_SIZE = 1024 * 1024;

// Every entry read once: each server entry with what it reads as (its
// address, or why it has none), each group entry with why it cannot be
// sent, if it cannot.
struct survey_lists {
    std::vector<host_entry> hosts;
    std::vector<group_entry> groups;
    // The lines not taken and the entries never used (a server entry that
    // cannot be read, a group entry that cannot be sent), in line order.
    std::vector<config_fault> notes;
};

// Reads the whole stream as text: CR bytes are dropped, a Ctrl-Z byte ends
// the file and a leading UTF-8 byte-order mark is skipped. None when the
// stream could not be read to its end (a directory, a read error, more than
// MAX_CONFIG_SIZE bytes, when errno is EFBIG): half a host list would
// silently drop servers from the report.
std::optional<survey_lists> read_config(std::FILE* config, list_limits limits = {});

} // namespace feedwatch
