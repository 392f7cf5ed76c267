// The configuration reader over any file content.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "config/config.h"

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
    if (lists.host_list.size() > feedwatch::MAX_HOSTS ||
        lists.group_list.size() > feedwatch::MAX_GROUPS) {
        std::abort();
    }
    for (const auto* list : {&lists.host_list, &lists.group_list}) {
        for (const auto& entry : *list) {
            if (entry.size() < feedwatch::MIN_ENTRY_LENGTH ||
                entry.find_first_of("\r\n") != std::string::npos || entry.front() == ' ' ||
                entry.back() == ' ') {
                std::abort();
            }
        }
    }
    return 0;
}
