// The configuration reader over any file content.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/config.h"

// Reads the input as a configuration file under the default limits and aborts when the lists break
// a rule the reader keeps. No lists at all is an accepted result, as for an input over
// MAX_CONFIG_SIZE.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "r");
    const auto read = feedwatch::read_config(file);
    std::fclose(file);
    if (!read) {
        return 0;
    }
    const auto& lists = *read;
    if (lists.hosts.size() > feedwatch::MAX_HOSTS || lists.groups.size() > feedwatch::MAX_GROUPS) {
        std::abort();
    }
    // The length test comes first, so front and back never meet an empty string.
    const auto well_cut = [](const std::string& entry) {
        return entry.size() >= feedwatch::MIN_ENTRY_LENGTH &&
               entry.find_first_of("\r\n") == std::string::npos && entry.front() != ' ' &&
               entry.back() != ' ';
    };
    for (const auto& host : lists.hosts) {
        // A host must have either an entry or an error text; both or neither aborts.
        if (!well_cut(host.text) || host.reading.entry.has_value() == !host.reading.error.empty()) {
            std::abort();
        }
    }
    for (const auto& group : lists.groups) {
        if (!well_cut(group.name)) {
            std::abort();
        }
    }
    // Every server entry that cannot be read is told, once.
    const auto unread = std::count_if(lists.hosts.begin(), lists.hosts.end(),
                                      [](const auto& host) { return !host.reading.entry; });
    const auto told = std::count_if(lists.notes.begin(), lists.notes.end(), [](const auto& note) {
        return note.kind == feedwatch::config_fault_kind::malformed_entry;
    });
    // Hosts beyond the limit get an extra_host note and no place in the list, so they change
    // neither count.
    if (unread != told) {
        std::abort();
    }
    return 0;
}
